// What Tab offers at the prompt, word by word.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "sim/script/completion.h"
#include "sim/script/words.h"
#include "sim_run.h"

namespace {

// Checks the words and the file flag that completion returns for a partly typed command line. Each
// row of the table becomes one test: Completes splits the earlier words, calls complete_word in a
// session that has executed insmod, and compares both results. CompletesFromTheHelp looks up the
// offered words in the text that the help command prints, and ConstantShape compares the reports
// of a script with and without one of those words.
struct CompletionCase {
	const char *name;
	const char *before; // the line before the word under the cursor
	const char *text;   // that word so far
	// Whole vectors are compared, so order counts: after "wifi" the letter r must give recycle
	// before rate.
	std::vector<std::string> words;
	// True where a file name is expected, as after "plot"; those rows leave words empty. A row
	// with no words and false here expects nothing to be offered.
	bool files;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing row by its name
// instead of the bytes of the struct.
void PrintTo(const CompletionCase &c, std::ostream *os)
{
	*os << c.name;
}

class Completes
	: public velmar_test::SimRunTest
	, public ::testing::WithParamInterface<CompletionCase> {};

TEST_P(Completes, OffersWhatFitsThere)
{
	const CompletionCase &c = GetParam();
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	s.execute("insmod"); // the control files exist
	std::vector<std::string> before;
	std::istringstream words(c.before);
	// Extraction skips blanks and yields no empty word, so an empty line gives an empty vector.
	for (std::string w; words >> w;)
		before.push_back(w);

	sim::Completion got = sim::complete_word(s, before, c.text);

	EXPECT_EQ(got.words, c.words);
	EXPECT_EQ(got.files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
	Words, Completes,
	::testing::Values(
		CompletionCase{ "CommandName", "", "tr", { "traffic" }, false },
		CompletionCase{ "Verb", "wifi", "r", { "recycle", "rate" }, false },
		CompletionCase{ "EchoCommand", "echo", "", { "set", "get" }, false },
		CompletionCase{ "ConfigKeyAfterSet",
				"echo set",
				"q_",
				{ "q_max_len", "q_soft_qdma_max_len", "q_update_token_interval" },
				false },
		CompletionCase{ "ConfigKeyAfterGet", "echo get", "ra", { "rate_delta" }, false },
		CompletionCase{ "NoKeyAfterTheValue", "echo set rate_delta", "", {}, false },
		CompletionCase{ "ControlFileAfterRedirect",
				"echo set rate_delta 5 >",
				"/proc/velmar/soft_ratelimit_c",
				{ "/proc/velmar/soft_ratelimit_config" },
				false },
		CompletionCase{ "ShapeOfAWifiSource",
				"traffic wifi 0 2Mbps 1500",
				"",
				{ "constant", "poisson", "onoff" },
				false },
		CompletionCase{ "ShapeOfAQdmaSource",
				"traffic qdma 2Mbps 1500",
				"on",
				{ "onoff" },
				false },
		CompletionCase{ "CaptureInsteadOfARate", "traffic wifi 3", "p", { "pcap" }, false },
		CompletionCase{ "CaptureFile", "traffic qdma pcap", "", {}, true },
		CompletionCase{ "CaptureFileFromRoot", "traffic wifi 0 pcap", "/tm", {}, true },
		CompletionCase{ "CaptureOptions",
				"traffic wifi 0 pcap f.pcap",
				"",
				{ "loop", "speed" },
				false },
		CompletionCase{ "CaptureOptionNotTwice",
				"traffic wifi 0 pcap f.pcap loop",
				"",
				{ "speed" },
				false },
		CompletionCase{ "NothingForTheSpeed",
				"traffic wifi 0 pcap f.pcap speed",
				"",
				{},
				false },
		CompletionCase{ "PlotFile", "plot", "", {}, true },
		CompletionCase{ "PlotForm",
				"plot a.svg",
				"",
				{ "throughput", "delay", "backlog" },
				false },
		CompletionCase{ "NothingForOnOffTimes",
				"traffic qdma 2Mbps 1500 onoff",
				"",
				{},
				false },
		CompletionCase{ "HookState", "qdma hook", "", { "on", "off" }, false },
		CompletionCase{ "DmesgOption", "dmesg", "", { "-c" }, false },
		CompletionCase{ "ChipRegisters",
				"chip 4 select 0x0",
				"",
				{ "clkcfg", "busdiv" },
				false },
		CompletionCase{ "NoCountBeforeTheLength", "wifi send 0", "", {}, false },
		CompletionCase{ "ReportOption", "report", "", { "--json" }, false },
		CompletionCase{ "ReportFile", "report --json", "", {}, true }),
	[](const auto &info) { return std::string(info.param.name); });

// What Tab offers comes from the usage lines of the help: each word it
// offers where a choice is made is in the help, and is taken.
class CompletesFromTheHelp : public velmar_test::SimRunTest {};

TEST_F(CompletesFromTheHelp, EachChoiceIsInTheHelp)
{
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	s.execute("help");
	const std::string help = out.str();
	for (const char *line : { "traffic wifi 0 2Mbps 1500", "traffic qdma pcap f.pcap",
				  "plot f.svg", "report", "qdma hook", "dmesg", "wifi" }) {
		std::vector<std::string> before;
		std::istringstream words(line);
		for (std::string w; words >> w;)
			before.push_back(w);
		for (const std::string &w : sim::complete_word(s, before, "").words) {
			bool found = false;
			// Only a whole word counts. In "constant" the match for "on" has a letter before it,
			// so the search moves one character on and tries again. A match at the very end of the
			// help can still pass, because indexing a std::string at its size yields a NUL. The
			// casts keep negative char values out of isalnum.
			for (size_t at = help.find(w); at != std::string::npos && !found;
			     at = help.find(w, at + 1))
				found = (at == 0 ||
					 !std::isalnum(static_cast<unsigned char>(help[at - 1]))) &&
					!std::isalnum(
						static_cast<unsigned char>(help[at + w.size()]));
			EXPECT_TRUE(found)
				<< "'" << w << "' after '" << line << "' is not in the help";
		}
	}
}

class ConstantShape : public velmar_test::SimRunTest {};

TEST_F(ConstantShape, IsTakenAndIsTheDefault)
{
	const std::string setup = "insmod\nwifi alloc 1\nwifi rate 0 1000\n";
	std::string plain = run(setup + "traffic wifi 0 2Mbps 1500\nrun 100ms\nreport\n");
	// Both scripts must succeed before their texts are compared: two runs stopped by the same
	// error could print equal output and pass.
	ASSERT_EQ(status, 0) << errors;
	std::string named = run(setup + "traffic wifi 0 2Mbps 1500 constant\nrun 100ms\nreport\n");
	ASSERT_EQ(status, 0) << errors;
	EXPECT_EQ(named, plain);
}

} // namespace
