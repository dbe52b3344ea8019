// Files the tool writes for the operator: plots, JSON counters. A final
// symbolic link is never followed (O_NOFOLLOW): a link planted where the
// output goes cannot redirect the write to the file it points at. The file
// is created if need be and truncated only when its contents are written,
// so a command can open it first, find out early that it cannot, and write
// it once its work is done.
#pragma once
#include <string>

namespace sim {

class OutputFile {
public:
	OutputFile() = default;
	~OutputFile();
	OutputFile(const OutputFile &) = delete;
	OutputFile &operator=(const OutputFile &) = delete;

	// Opens `path` for writing; false with the reason in `err` ("cannot
	// write PATH: it is a symbolic link", "cannot write PATH: No such...",
	// "cannot write PATH: the name holds a NUL byte").
	bool open(const std::string &path, std::string *err);
	// Replaces the file's contents with `bytes` and closes it; false with
	// the reason in `err`.
	bool write(const std::string &bytes, std::string *err);
	// The work failed before the file was written: closes it, and removes
	// it when open() created it and it is still the file there, so that a
	// failed command leaves no empty file behind. A file that was there
	// before stays as it was.
	void discard();

private:
	std::string path_;
	int fd_ = -1;
	bool created_ = false; // open() made the file
};

// `path` as a message shows it: a NUL byte as \0.
std::string printable_name(const std::string &path);

// open and write in one; throws ScriptError "WHAT: reason" when it cannot.
void write_output_file(const std::string &path, const std::string &bytes, const std::string &what);

} // namespace sim
