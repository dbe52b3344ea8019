// The files a script writes: relative paths are taken from the script's
// directory, and each is checked before the script runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "sim/script/runner.h"
#include "sim/script/session.h"
#include "sim_run.h"

namespace {

namespace fs = std::filesystem;

// One script and the verdict expected of it; an empty error means that nothing at all may reach
// standard error.
struct OutputCase {
	const char *name;
	const char *script;
	int status;
	const char *error; // standard error after "t.rls:", DIR standing for the script's directory
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
	*os << c.name;
}

class ScriptOutputs
	: public velmar_test::SimFilesTest
	, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ScriptOutputs, AreCheckedBeforeTheRun)
{
	const OutputCase &c = GetParam();
	// The link dangles, as elsewhere.json is never made. A check that opened the path through the
	// link for writing would create that file, and the listing at the end would show it.
	fs::create_symlink(dir / "elsewhere.json", dir / "link.json");
	sim::Options opt;
	opt.base_dir = dir.string();
	std::ostringstream out, err;
	sim::Session s(opt, out, err);
	std::istringstream in(c.script);

	const int status = sim::check_outputs(s, in, "t.rls", err);

	EXPECT_EQ(status, c.status);
	std::string want = c.error;
	// Only the first DIR is replaced, so a case may name the directory once; the absolute path
	// case holds none and is compared as written.
	if (auto at = want.find("DIR"); at != std::string::npos)
		want.replace(at, 3, dir.string());
	EXPECT_EQ(err.str(), want.empty() ? "" : "t.rls:" + want + "\n");
	EXPECT_EQ(out.str(), "") << "the check runs nothing";
	// A script that had run, such as one with "run 13s", would have moved the virtual clock off
	// zero.
	EXPECT_EQ(s.now_ps(), 0u);
	// Nothing is left behind: the directory holds the link alone.
	std::vector<std::string> left;
	for (const auto &e : fs::directory_iterator(dir))
		left.push_back(e.path().filename().string());
	EXPECT_EQ(left, std::vector<std::string>{ "link.json" });
}

// The last field of each case is matched exactly, and its name becomes part of the test's name, so
// names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
	Scripts, ScriptOutputs,
	::testing::Values(
		OutputCase{ "AllWritable", "insmod\nrun 1s\nplot a.svg\nreport --json r.json\n", 0,
			    "" },
		OutputCase{ "PlotInAMissingDirectory", "insmod\nrun 13s\nplot nodir/a.svg delay\n",
			    2, "3: plot: cannot write DIR/nodir/a.svg: No such file or directory" },
		OutputCase{ "ReportThroughALink", "run 1s\nreport --json link.json\n", 2,
			    "2: report: cannot write DIR/link.json: it is a symbolic link" },
		OutputCase{
			"AbsolutePathAsItStands", "plot /nonexistent-dir/a.svg\n", 2,
			"1: plot: cannot write /nonexistent-dir/a.svg: No such file or directory" },
		OutputCase{ "ReportToStandardOutputIsNoFile", "report --json\nreport\n", 0, "" },
		OutputCase{ "BadLinesLeftToTheRun", "plot 'a.svg\nplot b.svg\n", 0, "" }),
	[](const auto &info) { return std::string(info.param.name); });

class ScriptOutputPaths : public velmar_test::SimFilesTest {};

TEST_F(ScriptOutputPaths, AreTakenFromTheScriptsDirectory)
{
	sim::Options opt;
	opt.base_dir = dir.string();
	opt.quiet = true;

	// The session is destroyed before run returns, and status and errors are set by then for the
	// checks below.
	run("insmod\nwifi alloc 1\nrun 10ms\nplot a.svg\nreport --json r.json\n", opt);

	ASSERT_EQ(status, 0) << errors;
	EXPECT_TRUE(fs::is_regular_file(dir / "a.svg"));
	EXPECT_TRUE(fs::is_regular_file(dir / "r.json"));
	// A bare name resolves against the process's working directory, so an a.svg already lying
	// there fails this too.
	EXPECT_FALSE(fs::exists("a.svg")) << "written where the test runs, not beside the script";
	EXPECT_FALSE(fs::exists("r.json"));
}

} // namespace
