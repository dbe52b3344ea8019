// A whole simulator session on a fresh host: a script in, standard output
// and standard error out.
#pragma once
#include <filesystem>
#include <sstream>
#include <string>

#include <unistd.h>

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

// A session with a fresh directory of its own for the files a test writes
// and reads, removed again after the test.
class SimFilesTest : public SimRunTest {
protected:
	void SetUp() override
	{
		SimRunTest::SetUp();
		const auto *t = ::testing::UnitTest::GetInstance()->current_test_info();
		dir = std::filesystem::temp_directory_path() /
		      (std::string(t->test_suite_name()) + "-" + std::to_string(getpid()) + "-" +
		       t->name());
		std::filesystem::remove_all(dir);
		std::filesystem::create_directories(dir);
	}
	void TearDown() override
	{
		std::filesystem::remove_all(dir);
		SimRunTest::TearDown();
	}
	std::filesystem::path dir;
};

} // namespace velmar_test
