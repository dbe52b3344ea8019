#include "sim/script/runner.h"

#include <istream>
#include <ostream>

#include "sim/script/error.h"

namespace sim {

bool run_line(Session &s, const std::string &line, const std::string &name, unsigned lineno, std::ostream &err)
{
	try {
		s.execute(line, name, lineno);
		return true;
	} catch (const ScriptError &e) {
		s.out().flush();
		err << name << ":" << lineno << ": " << e.what() << "\n";
		err.flush();
		return false;
	}
}

int run_script(Session &s, std::istream &in, const std::string &name, std::ostream &err)
{
	std::string line;
	unsigned lineno = 0;
	while (std::getline(in, line)) {
		lineno++;
		if (!run_line(s, line, name, lineno, err))
			return kExitScriptError;
	}
	return 0;
}

} // namespace sim
