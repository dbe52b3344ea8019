/*
 * Converts an SVG document to PNG by running rsvg-convert on scratch files. svg_to_png writes the
 * SVG to one file, has the child read it by name with its standard output going to a second file,
 * waits for it, and reads that file back. Both files are removed when the function returns or
 * throws.
 */
#include "sim/report/png.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/script/error.h"

extern char **environ;

namespace sim {
namespace {

// A file in TMPDIR (or /tmp) that exists for the object's lifetime.
class ScratchFile {
public:
	explicit ScratchFile(const char *stem)
	{
		const char *dir = std::getenv("TMPDIR");
		std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/ratelimit-sim-" +
				   stem + "-XXXXXX";
		// mkstemp writes the chosen name over the X's, so it needs a writable, NUL-terminated
		// copy.
		std::vector<char> buf(tmpl.begin(), tmpl.end());
		buf.push_back('\0');
		fd_ = mkstemp(buf.data());
		if (fd_ < 0)
			throw ScriptError(std::string("plot: cannot make a temporary file: ") +
					  std::strerror(errno));
		path_ = buf.data();
	}
	~ScratchFile()
	{
		close(fd_);
		unlink(path_.c_str());
	}
	ScratchFile(const ScratchFile &) = delete;
	ScratchFile &operator=(const ScratchFile &) = delete;

	int fd() const { return fd_; }
	const std::string &path() const { return path_; }

	void write_all(const std::string &bytes) const
	{
		// A write may take only part of the bytes, so the loop goes on from `done`; an interrupted
		// call is repeated.
		for (size_t done = 0; done < bytes.size();) {
			ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				throw ScriptError("plot: cannot write " + path_ + ": " +
						  std::strerror(errno));
			done += static_cast<size_t>(n);
		}
	}

	std::string read_all() const
	{
		std::string o;
		char buf[65536];
		// The child wrote through a duplicate of this descriptor, which shares its file offset.
		// Without going back to the start, the read would begin at the end and find nothing.
		lseek(fd_, 0, SEEK_SET);
		for (;;) {
			ssize_t n = ::read(fd_, buf, sizeof buf);
			if (n < 0 && errno == EINTR)
				continue;
			if (n <= 0)
				return o;
			o.append(buf, static_cast<size_t>(n));
		}
	}

private:
	int fd_ = -1;
	std::string path_;
};

} // namespace

// rsvg-convert, run directly (no shell), so the file names are never
// parsed: it reads the SVG file and writes the PNG to its standard output.
std::string svg_to_png(const std::string &svg)
{
	ScratchFile in("plot"), out("png");
	in.write_all(svg);
	const char *argv[] = { "rsvg-convert", "--format=png", in.path().c_str(), nullptr };
	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_adddup2(&fa, out.fd(), STDOUT_FILENO);
	pid_t pid;
	int rc = posix_spawnp(&pid, "rsvg-convert", &fa, nullptr, const_cast<char **>(argv),
			      environ);
	posix_spawn_file_actions_destroy(&fa);
	// posix_spawnp returns the error number itself. A system may instead report a program that
	// cannot be run as exit status 127, which the status check below catches.
	if (rc != 0)
		throw ScriptError(
			"plot: PNG needs rsvg-convert (Debian package librsvg2-bin); an .svg needs nothing");
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A converter killed by a signal counts as failed too.
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		throw ScriptError("plot: rsvg-convert could not convert the plot to PNG");
	return out.read_all();
}

} // namespace sim
