#include "sim/script/runner.h"

#include <istream>
#include <ostream>
#include <string>

#include "sim/report/output_file.h"
#include "sim/script/error.h"
#include "sim/script/words.h"

namespace sim {
namespace {

const std::string kTooLong = "the line is longer than " + std::to_string(kLineMax) +
			     " bytes, the longest a script line may be";

// One line of `in` without its newline, read up to kLineMax + 1 bytes.
// Returns false at the end of the input; `too_long` when the line goes on
// past kLineMax (the rest is left unread).
bool read_line(std::istream &in, std::string &line, bool &too_long)
{
	line.clear();
	too_long = false;
	std::streambuf *sb = in.rdbuf();
	for (;;) {
		int c = sb->sbumpc();
		if (c == std::char_traits<char>::eof()) {
			in.setstate(std::ios::eofbit);
			return !line.empty();
		}
		if (c == '\n')
			return true;
		if (line.size() == kLineMax) {
			too_long = true;
			return true;
		}
		line.push_back(static_cast<char>(c));
	}
}

void print_error(Session &s, const std::string &name, unsigned lineno, const std::string &what,
		 std::ostream &err)
{
	s.out().flush();
	err << name << ":" << lineno << ": " << what << "\n";
	err.flush();
}

} // namespace

bool run_line(Session &s, const std::string &line, const std::string &name, unsigned lineno,
	      std::ostream &err)
{
	if (line.size() > kLineMax) {
		print_error(s, name, lineno, kTooLong, err);
		return false;
	}
	try {
		s.execute(line, name, lineno);
		return true;
	} catch (const ScriptError &e) {
		print_error(s, name, lineno, e.what(), err);
		return false;
	}
}

// The file a line will write and the command's name, or an empty path.
std::pair<std::string, std::string> output_of(const std::string &line)
{
	CommandLine cl;
	try {
		cl = split_line(line);
	} catch (const ScriptError &) {
		return {}; // the run reports it
	}
	const std::vector<std::string> &w = cl.words;
	if (w.size() >= 2 && w[0] == "plot")
		return { w[1], "plot" };
	if (w.size() == 3 && w[0] == "report" && w[1] == "--json")
		return { w[2], "report" };
	return {};
}

int check_outputs(const Session &s, std::istream &in, const std::string &name, std::ostream &err)
{
	std::string line;
	unsigned lineno = 0;
	bool too_long = false;
	while (read_line(in, line, too_long) && !too_long) {
		lineno++;
		const auto [path, what] = output_of(line);
		if (path.empty())
			continue;
		OutputFile probe;
		std::string why;
		if (!probe.open(s.file_path(path), &why)) {
			err << name << ":" << lineno << ": " << what << ": " << why << "\n";
			return kExitScriptError;
		}
		probe.discard();
	}
	return 0;
}

int run_script(Session &s, std::istream &in, const std::string &name, std::ostream &err)
{
	std::string line;
	unsigned lineno = 0;
	bool too_long = false;
	while (read_line(in, line, too_long)) {
		lineno++;
		if (too_long) {
			print_error(s, name, lineno, kTooLong, err);
			return kExitScriptError;
		}
		if (!run_line(s, line, name, lineno, err))
			return kExitScriptError;
	}
	return 0;
}

} // namespace sim
