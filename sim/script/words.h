// Splitting one script line into words the way a POSIX shell does, for the
// part of the shell language the operator uses on the router: blanks
// separate words, single quotes keep everything, double quotes keep
// everything but \" \\ \$ and \`, a backslash outside quotes takes the next
// character as it is, '#' at the start of a word begins a comment, and one
// '>' (or '>>') sends a command's output to a file. Anything else a shell
// would treat specially ($, |, ;, &, <, backquotes) is refused rather than
// taken literally, so that a line never means something different here
// than on the router.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct Redirect {
	std::string target;  // the file name after '>'
	bool append = false; // '>>' (a proc file is written the same way)
};

struct CommandLine {
	std::vector<std::string> words; // the command and its arguments
	std::optional<Redirect> redirect;
	bool empty() const { return words.empty() && !redirect; }
};

// Throws ScriptError on a line a shell would read differently.
CommandLine split_line(const std::string &line);

} // namespace sim
