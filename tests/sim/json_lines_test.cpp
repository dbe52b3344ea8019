// --json: standard output as JSON Lines, one object per command that printed
// something, so that jq and json.tool --json-lines read it; report --json
// FILE: one document in a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim_run.h"

namespace {

using nlohmann::json;

// Runs scripts with JSON output switched on and checks the result as parsed data. Captured
// standard output is split at newlines and each line is parsed alone, so a blank line or a second
// document on one line throws. The JsonLines tests feed it what run returns, then read status and
// errors, which the run has set. The ReportFile tests look at files in the fixture's directory
// instead, both written and refused ones.
std::vector<json> parse_lines(const std::string &out)
{
	std::vector<json> lines;
	std::istringstream in(out);
	std::string line;
	while (std::getline(in, line))
		lines.push_back(json::parse(line)); // throws on anything but one document
	return lines;
}

class JsonLines : public velmar_test::SimRunTest {
protected:
	sim::Options json_opt()
	{
		sim::Options o;
		o.json = true;
		// Quiet keeps notes off standard error, so a test can expect errors to be empty even when
		// a command is refused.
		o.quiet = true;
		return o;
	}
};

TEST_F(JsonLines, EveryLineIsOneObjectAndReportsAreObjects)
{
	// The first "dmesg -c" empties the kernel log, so the last one returns only what came later,
	// including the dump that the cat triggers.
	std::string out = run("insmod\n"
			      "dmesg -c\n"
			      "wifi alloc 1\n"
			      "wifi rate 0 1000\n"
			      "echo 1 > /proc/velmar/soft_ratelimit_q_info_debug\n"
			      "traffic wifi 0 2Mbps 1000\n"
			      "run 1s\n"
			      "report\n"
			      "cat /proc/velmar/soft_ratelimit_q_info\n"
			      "dmesg -c\n",
			      json_opt());

	ASSERT_EQ(status, 0) << errors;
	std::vector<json> lines;
	ASSERT_NO_THROW(lines = parse_lines(out)) << out;
	ASSERT_EQ(lines.size(), 5u) << out; // dmesg, alloc, rate, report, dmesg; cat prints nothing
	for (const json &l : lines) {
		ASSERT_TRUE(l.is_object()) << l;
		EXPECT_TRUE(l.contains("command")) << l;
		// On two bools, != is exclusive or: an object holds either output or report, not both and
		// not neither.
		EXPECT_TRUE(l.contains("output") != l.contains("report")) << l;
	}
	EXPECT_EQ(lines[0]["line"], 2);
	EXPECT_EQ(lines[0]["command"], "dmesg -c");
	EXPECT_EQ(lines[0]["output"], "\nsoft_ratelimit_init\n");
	EXPECT_EQ(lines[1]["output"], "0\n");
	EXPECT_EQ(lines[2]["output"], "1\n");
	const json &rep = lines[3]["report"];
	ASSERT_TRUE(rep.is_object()) << lines[3];
	EXPECT_DOUBLE_EQ(rep["to_s"].get<double>(), 1.0);
	ASSERT_EQ(rep["queues"].size(), 1u);
	EXPECT_EQ(rep["queues"][0]["rate_kbps"], 1000);
	EXPECT_DOUBLE_EQ(lines[3]["time_s"].get<double>(), 1.0);
	// The module's dump, as the kernel logged it, in one string.
	std::string dump = lines[4]["output"];
	EXPECT_NE(dump.find("q_len"), std::string::npos) << dump;
}

TEST_F(JsonLines, AnErrorGoesToStandardErrorAsText)
{
	// The bad verb stops the script, so the second skbs does not run and only one object is
	// expected.
	std::string out = run("skbs\nwifi frob\nskbs\n", json_opt());

	EXPECT_EQ(status, sim::kExitScriptError);
	std::vector<json> lines;
	ASSERT_NO_THROW(lines = parse_lines(out)) << out;
	ASSERT_EQ(lines.size(), 1u) << out;
	EXPECT_EQ(lines[0]["output"], "skb live 0 freed 0\n");
	EXPECT_EQ(errors, "t.rls:2: wifi: unknown verb 'frob' (alloc, recycle, rate, send)\n");
}

TEST_F(JsonLines, BytesThatAreNotUtf8KeepTheLineValid)
{
	std::string out = run("printf 'a\\xffb'\n", json_opt());

	ASSERT_EQ(status, 0) << errors;
	std::vector<json> lines;
	ASSERT_NO_THROW(lines = parse_lines(out)) << out;
	ASSERT_EQ(lines.size(), 1u);
	// The byte FF is replaced by U+FFFD, which is EF BF BD in UTF-8. The literal is split because
	// a hex escape takes every hex digit that follows, and the b would be read as part of it.
	EXPECT_EQ(lines[0]["output"], "a\xEF\xBF\xBD"
				      "b");
}

TEST_F(JsonLines, ARefusalCarriesItsReasonAsANote)
{
	std::string out = run("insmod\nwifi rate 0 1000\n", json_opt());

	// A refusal is not a script error: the status stays 0 and the command prints 0, where an
	// accepted rate prints 1.
	ASSERT_EQ(status, 0) << errors;
	std::vector<json> lines = parse_lines(out);
	ASSERT_EQ(lines.size(), 1u) << out;
	EXPECT_EQ(lines[0]["output"], "0\n");
	EXPECT_EQ(lines[0]["note"], "wifi rate: queue 0 is not allocated (wifi alloc COUNT first)");
	EXPECT_EQ(errors, "") << "--quiet keeps standard error quiet";
}

class ReportFile : public velmar_test::SimFilesTest {};

TEST_F(ReportFile, WritesOneDocumentAndNothingOnStandardOutput)
{
	std::string file = (dir / "r.json").string();
	sim::Options opt;
	opt.json = true;

	std::string out =
		run("insmod\ntraffic wifi 3 1Mbps 1000\nrun 1s\nreport --json " + file + "\n", opt);

	ASSERT_EQ(status, 0) << errors;
	EXPECT_EQ(out, "");
	EXPECT_EQ(errors, "report: wrote " + file + "\n");
	std::ifstream in(file);
	json j = json::parse(in); // one document: anything after it throws
	ASSERT_EQ(j["queues"].size(), 1u);
	EXPECT_EQ(j["queues"][0]["label"], "wifi 3");
	// 1 Mbps is 1,000,000 bits a second and a 1000-byte packet is 8000 bits, which makes 125
	// packets in the one second run.
	EXPECT_EQ(j["queues"][0]["offered_packets"], 125);
}

TEST_F(ReportFile, RefusesToFollowASymbolicLink)
{
	std::filesystem::path target = dir / "kept", link = dir / "link.json";
	// The temporary stream closes at the end of this statement, so the text is in the file before
	// the script runs.
	std::ofstream(target) << "kept\n";
	std::filesystem::create_symlink(target, link);

	run("report --json " + link.string() + "\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors,
		  "t.rls:1: report: cannot write " + link.string() + ": it is a symbolic link\n");
	std::ifstream in(target);
	std::string kept;
	std::getline(in, kept);
	EXPECT_EQ(kept, "kept");
}

// The system takes a file name up to its first NUL: a name holding one
// would quietly become another file.
TEST_F(ReportFile, ANameWithANulByteIsRefusedAndNoFileIsWritten)
{
	const std::string cut = (dir / "out").string();
	for (const std::string cmd : { "report --json", "plot" }) {
		// The NUL is appended as a one-character string, since a plain literal would end at it
		// when converted to std::string.
		run("insmod\n" + cmd + " " + cut + std::string(1, '\0') + ".svg\n");

		EXPECT_EQ(status, sim::kExitScriptError) << cmd;
		// The prefix is the command's first word: "report --json" is cut at the blank, while
		// "plot" has none, so find returns npos and substr keeps it whole. The message shows the
		// NUL as a backslash and a zero.
		EXPECT_EQ(errors, "t.rls:2: " + cmd.substr(0, cmd.find(' ')) + ": cannot write " +
					  cut + "\\0.svg: the name holds a NUL byte\n");
		EXPECT_FALSE(std::filesystem::exists(cut)) << cmd;
	}
}

} // namespace
