// The one error a script command reports: a message for the operator. The
// runner puts the script name and line in front of it. A word it quotes
// may hold a NUL byte, which what() would end the message at: each is
// shown as \0 instead.
#pragma once
#include <stdexcept>
#include <string>

namespace sim {

class ScriptError : public std::runtime_error {
public:
	explicit ScriptError(const std::string &what)
		: std::runtime_error(without_nul(what))
	{
	}

private:
	static std::string without_nul(const std::string &s)
	{
		std::string o;
		o.reserve(s.size());
		for (char c : s)
			c == '\0' ? o.append("\\0") : o.append(1, c);
		return o;
	}
};

} // namespace sim
