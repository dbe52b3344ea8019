// A whole simulator session on a fresh host: a script in, standard output
// and standard error out.
#pragma once
#include <sstream>
#include <string>

#include "sim/script/runner.h"
#include "sim/script/session.h"
#include "support/fixture.h"

namespace velmar_test {

class SimRunTest : public HostTest {
protected:
	// Runs `script` as "t.rls" with `opt`; returns standard output.
	std::string run(const std::string &script, sim::Options opt = {})
	{
		std::ostringstream out, err;
		{
			sim::Session s(opt, out, err);
			std::istringstream in(script);
			status = sim::run_script(s, in, "t.rls", err);
		}
		errors = err.str();
		return out.str();
	}
	int status = -1;
	std::string errors; // standard error
};

} // namespace velmar_test
