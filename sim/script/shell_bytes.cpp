/*
 * Turns the arguments of the two builtins into the exact bytes they print. echo_bytes joins its
 * words and leaves backslashes alone, while printf_bytes walks its format once from left to right.
 * At each backslash the walk calls escape(), which appends the decoded bytes and returns the index
 * where the walk resumes. Nothing is kept between calls, and refused input throws ScriptError, so
 * the caller never gets partial output.
 */
#include "sim/script/shell_bytes.h"

#include "host/kernel/libk.h"
#include "sim/script/error.h"

namespace sim {
namespace {

bool octal_digit(char c)
{
	return c >= '0' && c <= '7';
}

char simple_escape(char c)
{
	switch (c) {
	case 'n': return '\n';
	case 't': return '\t';
	case 'r': return '\r';
	case 'a': return '\a';
	case 'b': return '\b';
	case 'f': return '\f';
	case 'v': return '\v';
	case '\\': return '\\';
	case '"': return '"';
	case '\'': return '\'';
	// 0 can mean "not a simple escape" because no letter above yields a NUL; \0 goes through the
	// octal branch of escape().
	default: return 0;
	}
}

// Decodes the escape at f[i] == '\\'; returns the index after it.
size_t escape(const std::string &f, size_t i, std::string &out)
{
	if (i + 1 >= f.size()) {
		out += '\\'; // a lone trailing backslash is printed as it is
		return i + 1;
	}
	char c = f[i + 1];
	if (char e = simple_escape(c)) {
		out += e;
		return i + 2;
	}
	if (c == 'x') {
		size_t j = i + 2;
		int v = 0, n = 0;
		// Stops after two digits, so \x414 gives 'A' followed by a plain '4'.
		for (; j < f.size() && n < 2 && host::hex_digit(f[j]) >= 0; j++, n++)
			v = v * 16 + host::hex_digit(f[j]);
		if (n == 0)
			throw ScriptError("printf: missing hex digits after \\x");
		out += static_cast<char>(v);
		return j;
	}
	if (octal_digit(c)) {
		size_t j = i + 1;
		int v = 0, n = 0;
		for (; j < f.size() && n < 3 && octal_digit(f[j]); j++, n++)
			v = v * 8 + (f[j] - '0');
		// Three octal digits reach 511, so the mask keeps the low byte: \777 gives 0xFF and \400
		// gives a NUL.
		out += static_cast<char>(v & 0xFF);
		return j;
	}
	// Unknown escapes stay as written, as printf(1) leaves them.
	out += '\\';
	out += c;
	return i + 2;
}

} // namespace

std::string echo_bytes(const std::vector<std::string> &args)
{
	size_t first = 0;
	bool newline = true;
	while (first < args.size() && args[first] == "-n") {
		newline = false;
		first++;
	}
	// A lone "-" or a word like "-x" is printed as text; only mixes of n, e and E, such as "-ne",
	// are refused.
	if (first < args.size() && args[first].size() > 1 && args[first][0] == '-' &&
	    args[first].find_first_not_of("neE", 1) == std::string::npos)
		throw ScriptError("echo: option " + args[first] +
				  " is not supported (use printf for escapes)");
	std::string out;
	for (size_t i = first; i < args.size(); i++) {
		if (i > first)
			out += ' ';
		out += args[i];
	}
	if (newline)
		out += '\n';
	return out;
}

std::string printf_bytes(const std::string &f)
{
	std::string out;
	size_t i = 0;
	while (i < f.size()) {
		char c = f[i];
		if (c == '\\') {
			i = escape(f, i, out);
		} else if (c == '%') {
			if (i + 1 < f.size() && f[i + 1] == '%') {
				out += '%';
				i += 2;
			} else {
				throw ScriptError(
					"printf: conversions such as '%" + f.substr(i + 1, 1) +
					"' are not supported (write %% for a percent sign)");
			}
		} else {
			out += c;
			i++;
		}
	}
	return out;
}

} // namespace sim
