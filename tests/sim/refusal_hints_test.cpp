// A refused command prints what the router prints (a number); the reason
// goes to standard error as a note, and the kernel log stays the module's.
#include <gtest/gtest.h>

#include "sim_run.h"

namespace {

// Each row runs a short script in which the last command is refused, then compares standard output
// and standard error in full. A refusal isn't a script error: the status stays 0 and the reason
// appears only as a note. Two further tests look at the kernel log and at quiet mode, where the
// note must not show up.
struct RefusalCase {
	const char *name;
	const char *script;
	const char *out;  // standard output, exact
	const char *note; // standard error, exact
};

void PrintTo(const RefusalCase &c, std::ostream *os)
{
	*os << c.name;
}

class RefusalHint
	: public velmar_test::SimRunTest
	, public ::testing::WithParamInterface<RefusalCase> {};

// Exact comparison of both streams also catches a stray extra line, such as a note from one of the
// setup commands before the refused one.
TEST_P(RefusalHint, SaysWhyOnStandardErrorOnly)
{
	const RefusalCase &c = GetParam();

	std::string out = run(c.script);

	ASSERT_EQ(status, 0) << errors;
	EXPECT_EQ(out, c.out);
	EXPECT_EQ(errors, c.note);
}

// The numbers in the notes follow from the 40 Wi-Fi queues, 0 to 39. After an alloc of 38, 2 are
// free, so a run of 3 can't fit; a recycle of 2 from 39 covers 39..40, one past the end. The
// insmod and rmmod codes are negated Linux errno values: 17 is EEXIST, 19 ENODEV and 2 ENOENT.
INSTANTIATE_TEST_SUITE_P(
	Commands, RefusalHint,
	::testing::Values(
		RefusalCase{
			"RateBeforeAlloc", "insmod\nwifi rate 0 1000\n", "0\n",
			"t.rls:2: note: wifi rate: queue 0 is not allocated (wifi alloc COUNT first)\n" },
		RefusalCase{
			"RateOnTheQdmaQueue", "insmod\nwifi rate 40 100\n", "0\n",
			"t.rls:2: note: wifi rate: queue 40 is the QDMA queue; its rate is set with "
			"echo KBPS > /proc/velmar/softqdma_ratelimit\n" },
		RefusalCase{
			"RateOutOfRange", "insmod\nwifi rate 41 100\n", "0\n",
			"t.rls:2: note: wifi rate: queue 41 is out of range (Wi-Fi queues are 0 to 39)\n" },
		RefusalCase{ "RateWithoutTheModule", "wifi rate 0 100\n", "0\n",
			     "t.rls:1: note: wifi rate: the module is not loaded (insmod first)\n" },
		RefusalCase{
			"AllocMoreThanAreFree", "insmod\nwifi alloc 38\nwifi alloc 3\n", "0\n-1\n",
			"t.rls:3: note: wifi alloc: no run of 3 free queues among 0 to 39 (2 free, the "
			"longest run 2)\n" },
		RefusalCase{
			"RecyclePastTheLastQueue", "insmod\nwifi alloc 2\nwifi recycle 39 2\n",
			"0\n-1\n",
			"t.rls:3: note: wifi recycle: the run 39..40 reaches past queue 39 (the queues "
			"before it were freed)\n" },
		RefusalCase{ "InsmodTwice", "insmod\ninsmod\n", "insmod: error -17\n",
			     "t.rls:2: note: insmod: error -17 (already loaded; rmmod first)\n" },
		RefusalCase{
			"InsmodWithLine7Taken", "fault irq-busy\ninsmod\n", "insmod: error -19\n",
			"t.rls:2: note: insmod: error -19 (the module could not have interrupt line 7: "
			"fault irq-busy, or a line left taken)\n" },
		RefusalCase{ "RmmodNotLoaded", "rmmod\n", "rmmod: error -2\n",
			     "t.rls:1: note: rmmod: error -2 (not loaded)\n" }),
	[](const auto &info) { return std::string(info.param.name); });

class RefusalHintLog : public velmar_test::SimRunTest {};

TEST_F(RefusalHintLog, TheKernelLogHoldsOnlyTheModulesMessage)
{
	// dmesg -c prints the log and clears it, so the last dmesg shows just what the refused rate
	// command logged.
	std::string out = run("insmod\ndmesg -c\nwifi rate 0 1000\ndmesg\n");

	ASSERT_EQ(status, 0) << errors;
	// Three outputs in a row: the load message from dmesg -c, the 0 from wifi rate, then the
	// module's own line. A note in the log would break the match.
	EXPECT_EQ(out, "\nsoft_ratelimit_init\n0\nqueue_idx:0 is not allocated\n");
	EXPECT_NE(errors.find("note:"), std::string::npos);
}

// Quiet drops the explanation but not the result: the error -17 line is ordinary output and stays.
TEST_F(RefusalHintLog, QuietLeavesTheNoteOut)
{
	sim::Options quiet;
	quiet.quiet = true;

	std::string out = run("insmod\ninsmod\n", quiet);

	EXPECT_EQ(out, "insmod: error -17\n");
	EXPECT_EQ(errors, "");
}

} // namespace
