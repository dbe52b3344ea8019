// The bytes the router's shell builtins produce: what `echo` and `printf`
// hand to a single write() call.
#pragma once
#include <string>
#include <vector>

namespace sim {

// echo [-n] WORDS...: the words joined by one blank, then a newline unless
// -n came first. Backslashes are not interpreted (as echo without -e).
std::string echo_bytes(const std::vector<std::string> &args);

// printf FORMAT: the format with its escapes turned into bytes: \n \t \r \a
// \b \f \v \\ \" \' \xHH (one or two hex digits) and \NNN (one to three
// octal digits), and %% as one percent sign. A conversion such as %d has no
// argument to convert and is refused. Throws ScriptError.
std::string printf_bytes(const std::string &format);

} // namespace sim
