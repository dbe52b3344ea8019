// The configuration command file: "set"/"get" on four settings, exact
// messages, the scan's reading of blanks and missing items, overlong tokens,
// and the refused refill intervals.
#include "module/control_fixture.h"

#include "host/machine/machine.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

// q_max_len, q_soft_qdma_max_len, q_update_token_interval, rate_delta
using Four = std::array<s32, 4>;
// Expected settings of each case that is refused or only reads, so those rows hold only if a test
// begins with exactly these values.
constexpr Four kDefaults = { 256, 5000, 1000, 0 };
// The complete log of a rejected command. Logs are compared whole, so a second message or any
// extra text fails the case.
const char *const kCmdError = "cmd error\n";

Four four(s32 a, s32 b, s32 c, s32 d)
{
	return { a, b, c, d };
}

// Fills a text with blanks up to n bytes. n must not be below the text's length: the subtraction
// is unsigned and would wrap to a huge count. "set q_max_len 512" has 17 characters, so 63 adds 46
// blanks.
std::string pad(std::string s, size_t n)
{
	return s.append(n - s.size(), ' ');
}

// One write together with everything it may show: the return value, the log and the four settings
// afterwards.
struct Command {
	const char *name;
	std::string text;
	std::string log;
	Four after;
	// The marker cannot clash with the one error expected here, -EINVAL. Rows whose length is
	// itself the point give the number instead.
	long result; // -1: the text's length
};

void PrintTo(const Command &c, std::ostream *os)
{
	*os << c.name << ": " << quoted(c.text);
}

// Each row starts from the defaults, so its settings show only what its own text did. A rejected
// command still returns its full length; only the 64-byte text gives an error code. The report of
// the interval begins with q_token_update_interval, which differs from the key, and the match is
// exact. Lengths are chosen at edges: 9 key letters plus 23 make a 32-character key, and "set "
// plus 59 make 63 bytes, the longest write taken.
const Command kCommands[] = {
	{ "SetQMaxLen", "set q_max_len 512\n", "", four(512, 5000, 1000, 0), 18 },
	{ "SetQdmaMaxLen", "set q_soft_qdma_max_len 100\n", "", four(256, 100, 1000, 0), -1 },
	{ "SetInterval", "set q_update_token_interval 500\n", "", four(256, 5000, 500, 0), -1 },
	{ "SetRateDeltaNegative", "set rate_delta -10\n", "", four(256, 5000, 1000, -10), -1 },
	{ "SetQMaxLenNegativeStored", "set q_max_len -1\n", "", four(-1, 5000, 1000, 0), -1 },
	{ "GetQMaxLen", "get q_max_len\n", "q_max_len:256\n", kDefaults, -1 },
	{ "GetQdmaMaxLen", "get q_soft_qdma_max_len\n", "q_soft_qdma_max_len:5000\n", kDefaults,
	  -1 },
	{ "GetInterval", "get q_update_token_interval\n", "q_token_update_interval:1000 us\n",
	  kDefaults, -1 },
	{ "GetRateDelta", "get rate_delta\n", "rate_delta:0%\n", kDefaults, -1 },
	{ "GetIgnoresValue", "get q_max_len 7\n", "q_max_len:256\n", kDefaults, -1 },
	{ "CapitalCommand", "SET q_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "CapitalGet", "Get q_max_len\n", kCmdError, kDefaults, -1 },
	{ "CapitalKey", "set Q_MAX_LEN 5\n", kCmdError, kDefaults, -1 },
	{ "KeyLetterMissing", "set q_max_le 5\n", kCmdError, kDefaults, -1 },
	{ "KeyLetterAdded", "set q_max_lens 5\n", kCmdError, kDefaults, -1 },
	{ "GetKeyLetterMissing", "get rate_delt\n", kCmdError, kDefaults, -1 },
	{ "GetKeyLetterAdded", "get rate_deltas\n", kCmdError, kDefaults, -1 },
	{ "GetWithoutKey", "get\n", kCmdError, kDefaults, -1 },
	{ "SetWithoutKey", "set\n", kCmdError, kDefaults, -1 },
	{ "UnknownCommand", "put q_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "CommandPrefixOnly", "se q_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "MissingValueStoresZero", "set q_max_len\n", "", four(0, 5000, 1000, 0), -1 },
	{ "LetterValueStoresZero", "set rate_delta abc\n", "", four(256, 5000, 1000, 0), -1 },
	{ "TextAfterValueIgnored", "set q_max_len 5 more words\n", "", four(5, 5000, 1000, 0), -1 },
	{ "DigitsThenLetters", "set q_max_len 12ab\n", "", four(12, 5000, 1000, 0), -1 },
	{ "BlanksAndTabs", "  \tset \t q_max_len\t\t 77 \n", "", four(77, 5000, 1000, 0), -1 },
	{ "NewlinesBetweenItems", "set\nq_soft_qdma_max_len\n9\n", "", four(256, 9, 1000, 0), -1 },
	{ "NoNewline", "get rate_delta", "rate_delta:0%\n", kDefaults, -1 },
	{ "EmptyWrite", "", kCmdError, kDefaults, 0 },
	{ "BlanksOnly", "   \n", kCmdError, kDefaults, 4 },
	{ "Bytes63Handled", pad("set q_max_len 512", 63), "", four(512, 5000, 1000, 0), 63 },
	{ "Bytes64Refused", pad("set q_max_len 512", 64), "", kDefaults, -EINVAL },
	// Tokens too long for their buffers are refused whole: neither the
	// truncated head nor the remainder is taken for an item.
	{ "CommandOf7Chars", "setsets q_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "CommandOf8Chars", "setxxxxx q_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "CommandGluedToKey", "setq_max_len 5\n", kCmdError, kDefaults, -1 },
	{ "KeyOf32StartingWithKey", "set q_max_len" + std::string(23, 'x') + " 5\n", kCmdError,
	  kDefaults, -1 },
	{ "KeyGluedToValue", "set " + std::string(31, 'k') + "5\n", kCmdError, kDefaults, -1 },
	{ "KeyOf59Chars", "set " + std::string(59, 'k'), kCmdError, kDefaults, 63 },
	{ "CommandOf63Chars", std::string(63, 'c'), kCmdError, kDefaults, 63 },
	{ "GetOverlongKey", "get rate_delta" + std::string(30, '%') + "\n", kCmdError, kDefaults,
	  -1 },
};

class ConfigCommand
	: public ControlTest
	, public testing::WithParamInterface<Command> {
protected:
	// Must list the settings in the order of Four, since the comparison goes by position.
	Four settings()
	{
		return { setting("q_max_len"), setting("q_soft_qdma_max_len"),
			 setting("q_update_token_interval"), setting("rate_delta") };
	}
};

} // namespace

TEST_P(ConfigCommand, HandlesOneWrite)
{
	const Command &c = GetParam();
	// The cast keeps the comparison signed, as results can be negative error codes.
	const long expected = c.result == -1 ? static_cast<long>(c.text.size()) : c.result;

	long r = host::proc_write(kConfig, c.text);

	EXPECT_EQ(r, expected);
	EXPECT_EQ(host::klog_read(), c.log);
	// Checked for rejected commands too, so one that logs the error but still stores a value
	// fails.
	EXPECT_EQ(settings(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Commands, ConfigCommand, testing::ValuesIn(kCommands),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(ControlTest, GetShowsWhatSetStored)
{
	// The literal counts are the text lengths with the newline, here 4 + 9 + 1 + 3 + 1 = 18.
	ASSERT_EQ(host::proc_write(kConfig, "set q_max_len 512\n"), 18);
	ASSERT_EQ(host::proc_write(kConfig, "set q_soft_qdma_max_len -2147483648\n"), 36);
	// The longest interval taken at the default 233 MHz; one more would be refused and the later
	// get would show the old value.
	ASSERT_EQ(host::proc_write(kConfig, "set q_update_token_interval 18433336\n"), 37);
	ASSERT_EQ(host::proc_write(kConfig, "set rate_delta -10\n"), 19);
	// Shows that no set logged anything, so the log read at the end holds only the four reports,
	// in the order of the loop.
	ASSERT_EQ(host::klog_read(), "");

	for (const char *key :
	     { "q_max_len", "q_soft_qdma_max_len", "q_update_token_interval", "rate_delta" })
		host::proc_write(kConfig, std::string("get ") + key + "\n");

	EXPECT_EQ(host::klog_read(), "q_max_len:512\n"
				     "q_soft_qdma_max_len:-2147483648\n"
				     "q_token_update_interval:18433336 us\n"
				     "rate_delta:-10%\n");
}

TEST_F(ControlTest, ConfigWriteChangesNothingButItsSetting)
{
	ModuleState expected = state();
	// Index 3 follows the order of kSettings. The rest of the snapshot stays as taken, so a stray
	// change to another setting, a shaping flag or the queue table breaks the equality.
	expected.settings[3] = 25; // rate_delta

	ASSERT_EQ(host::proc_write(kConfig, "set rate_delta 25\n"), 18);

	EXPECT_TRUE(state() == expected);
}

// An interval of 0 or less would stop every refill; the set is refused with
// one message and the old value stays.
TEST_F(ControlTest, NonPositiveIntervalRefused)
{
	// The last two texts hold no number and are read as 0, so they meet the same refusal as "0".
	for (const char *v : { "0", "-1", "-2147483648", "abc", "" }) {
		// Differs from the default of 1000, so a refusal that restored the default instead of
		// keeping the old value would be caught.
		setting("q_update_token_interval") = 700;
		std::string text = std::string("set q_update_token_interval ") + v + "\n";

		long r = host::proc_write(kConfig, text);
		// Cleared on each pass; otherwise the single-line check below would count earlier
		// messages.
		std::string log = host::klog_read_clear();

		EXPECT_EQ(r, static_cast<long>(text.size())) << v;
		EXPECT_EQ(setting("q_update_token_interval"), 700) << v;
		// The message prints the number as read, not the text: "abc" and the empty value appear as
		// 0, "-1" as itself.
		std::string shown = *v == 'a' || !*v ? "0" : v;
		// rfind with position 0 tests for a prefix. The upper bound is left out because it depends
		// on the bus clock; IntervalRange checks it.
		EXPECT_EQ(log.rfind("q_update_token_interval:" + shown + " out of range 1~", 0), 0u)
			<< log;
		EXPECT_EQ(log_lines(log).size(), 1u) << log;
		EXPECT_TRUE(log.ends_with(" us\n")) << log;
	}
}

// The lower edge of the range: 1 is stored silently, while 0 is refused above.
TEST_F(ControlTest, IntervalOfOneTaken)
{
	long r = host::proc_write(kConfig, "set q_update_token_interval 1\n");

	EXPECT_EQ(r, 30);
	EXPECT_EQ(setting("q_update_token_interval"), 1);
	EXPECT_EQ(host::klog_read(), "");
}

// The longest interval is the one whose timer load, bus clock (MHz) times
// interval, still fits 32 bits; an unknown clock (0) bounds nothing.
namespace {
struct IntervalBound {
	const char *name;
	host::ChipConfig chip;
	// The smaller of 0xFFFFFFFF / clock, rounded down, and the largest s32. At 32 MHz the quotient
	// is 134217727; at 1 MHz it is 4294967295, so the setting's own type is the limit.
	u32 max; // us
};
const IntervalBound kBounds[] = {
	{ "Default233MHz", host::kDefaultChip, 18433336 },    // 0xFFFFFFFF / 233
	{ "Code1At102MHz", { 1u << 16, 0, 0, 0 }, 42107522 }, // 0xFFFFFFFF / 102
	{ "Code6At32MHz", { 6u << 16, 1u << 31, 0, 0 }, 134217727 },
	{ "ClockOf1MHz", { 0, 0, 0, 0 }, 2147483647 }, // (0+1)*3/((0+1)*2) = 1
	{ "ClockOf0", { 0, 0, 1, 0 }, 2147483647 },    // (0+1)*3/((1+1)*2) = 0
};
void PrintTo(const IntervalBound &b, std::ostream *os)
{
	*os << b.name << ": " << chip_text(b.chip);
}
class IntervalRange
	: public ControlTest
	, public testing::WithParamInterface<IntervalBound> {};
} // namespace

TEST_P(IntervalRange, LongestTakenNextRefused)
{
	// The chip has to be chosen before the write, because the accepted range follows from its bus
	// clock.
	host::machine_reset(GetParam().chip);
	const u32 max = GetParam().max;
	const std::string at_max = "set q_update_token_interval " + std::to_string(max) + "\n";

	long r = host::proc_write(kConfig, at_max);

	EXPECT_EQ(r, static_cast<long>(at_max.size()));
	// Emptied here so that the later comparison sees the refusal alone.
	EXPECT_EQ(host::klog_read_clear(), "");
	EXPECT_EQ(setting("q_update_token_interval"), static_cast<s32>(max));

	if (max == 2147483647u)
		return; // no number beyond the setting's own range
	// Moves the setting away from the maximum, so the final check can tell the kept value from
	// both max and max + 1.
	setting("q_update_token_interval") = 1000;
	const std::string past = "set q_update_token_interval " + std::to_string(max + 1) + "\n";

	r = host::proc_write(kConfig, past);

	EXPECT_EQ(r, static_cast<long>(past.size()));
	EXPECT_EQ(host::klog_read(), "q_update_token_interval:" + std::to_string(max + 1) +
					     " out of range 1~" + std::to_string(max) + " us\n");
	EXPECT_EQ(setting("q_update_token_interval"), 1000);
}

// Zero is refused on every chip of the table, even with a clock of 0, where the message gives
// 2147483647 as the upper end.
TEST_P(IntervalRange, ZeroRefusedWithTheBound)
{
	host::machine_reset(GetParam().chip);

	ASSERT_EQ(host::proc_write(kConfig, "set q_update_token_interval 0\n"), 30);

	EXPECT_EQ(host::klog_read(), "q_update_token_interval:0 out of range 1~" +
					     std::to_string(GetParam().max) + " us\n");
	EXPECT_EQ(setting("q_update_token_interval"), 1000);
}

INSTANTIATE_TEST_SUITE_P(Chips, IntervalRange, testing::ValuesIn(kBounds),
			 [](const auto &i) { return std::string(i.param.name); });
