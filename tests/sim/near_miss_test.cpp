// What an error suggests the operator meant: a name one or two edits away.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/script/numbers.h"
#include "sim_run.h"

namespace {

// Checks which known name is suggested for a mistyped word. Each table row passes a word and its
// candidate names straight to near_miss and compares the answer, while ProcNearMiss runs a script
// and expects the suggestion inside the error text for a missing control file.
struct NearCase {
	const char *name;
	std::string word;
	std::vector<std::string> names;
	const char *meant; // "" for no suggestion
};

void PrintTo(const NearCase &c, std::ostream *os)
{
	*os << c.name;
}

class NearMiss : public ::testing::TestWithParam<NearCase> {};

TEST_P(NearMiss, SuggestsTheLikeliestName)
{
	const NearCase &c = GetParam();
	EXPECT_EQ(sim::near_miss(c.word, c.names), c.meant);
}

const std::vector<std::string> kConsole = { "cat",   "echo",  "printf", "dmesg", "stats", "rate",
					    "watch", "sleep", "quit",	"exit",	 "help" };

// Ties and limits are fixed here. "rat" is one edit from both cat and rate, and the longer name
// wins. "watchh" is one edit from watch but two from match. The 65-letter word is one edit from
// its candidate, yet its length alone rules out a suggestion.
INSTANTIATE_TEST_SUITE_P(
	Words, NearMiss,
	::testing::Values(NearCase{ "LetterMissingPrefersTheLonger", "rat", kConsole, "rate" },
			  NearCase{ "NeighboursSwapped", "wtach", kConsole, "watch" },
			  NearCase{ "TwoEditsInALongWord", "stts", kConsole, "stats" },
			  NearCase{ "ShortWordOneEditOnly", "rx", kConsole, "" },
			  NearCase{ "NothingNear", "foo", kConsole, "" },
			  NearCase{ "NearestWins", "watchh", { "match", "watch" }, "watch" },
			  NearCase{ "ProcFile",
				    "velmar/soft_ratelimit_qos_ca",
				    { "velmar/soft_ratelimit_config",
				      "velmar/soft_ratelimit_qos_car" },
				    "velmar/soft_ratelimit_qos_car" },
			  NearCase{ "PastTheLongestWord",
				    std::string(65, 'a'),
				    { std::string(64, 'a') },
				    "" }),
	[](const auto &info) { return std::string(info.param.name); });

class ProcNearMiss : public velmar_test::SimRunTest {};

TEST_F(ProcNearMiss, AMissingControlFileNamesTheNearOne)
{
	run("insmod\necho 1 > /proc/velmar/soft_ratelimit_qos_ca\n");

	EXPECT_EQ(status, 2);
	// The suggestion carries the full /proc path, so the operator can type it back as shown.
	EXPECT_EQ(errors, "t.rls:2: echo: /proc/velmar/soft_ratelimit_qos_ca: No such file or "
			  "directory (did you mean /proc/velmar/soft_ratelimit_qos_car?)\n");
}

} // namespace
