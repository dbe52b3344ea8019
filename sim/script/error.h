// The one error a script command reports: a message for the operator. The
// runner puts the script name and line in front of it.
#pragma once
#include <stdexcept>
#include <string>

namespace sim {

class ScriptError : public std::runtime_error {
public:
	explicit ScriptError(const std::string &what)
		: std::runtime_error(what)
	{
	}
};

} // namespace sim
