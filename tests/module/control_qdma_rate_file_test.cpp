// The QDMA rate file: the range 0..1000000 compared unsigned, the usage
// lines, the configuration of queue 40 an accepted write performs, and the
// read of the configured rate.
#include "module/control_fixture.h"

#include "host/kernel/skb.h"
#include "module/fifo_builder.h"
#include "host/soc/bus_timer2.h"
#include "platform/soc.h"
#include "support/print.h"

#include <algorithm>

using namespace velmar_test;

namespace {

// Adjacent literals join into one string of two lines, which a refused write must log exactly
// once.
const char *const kUsage = "echo ratelimit(kbps) > /proc/velmar/softqdma_ratelimit\n"
			   "Example:echo 100000 > /proc/velmar/softqdma_ratelimit\n";

class QdmaRate : public ControlTest {
protected:
	// Timer 2's run bit in the timer control register.
	static bool timer2_running() { return soc_read32(0xBFBF0100) & (1u << 2); }

	// Queue 40 limited at 500 kbps, in shaping, with n buffers queued.
	void shaping_with_backlog(int n)
	{
		// Sets up a queue whose fields are all nonzero, so a test can see which ones a write
		// resets. The drop count 9 must go to 0 on an accepted write, while q_in keeps its 21.
		q(40).rate = q(40).rate_limit = 500;
		q(40).token_max = 12800, q(40).q_token = 3, q(40).q_drop = 9, q(40).q_in = 21;
		shaping()[40] = 1;
		// The buffers come from the pool, whose freed count later tells whether the backlog was
		// dropped or kept.
		queue_pool_buffers(q(40), n);
	}
};

struct Refused {
	const char *name;
	std::string text;
};

// The unsigned comparison lets one upper limit refuse negative numbers as well: -1 becomes
// 4294967295 and the least s32 becomes 2147483648, both above 1000000.
const Refused kRefused[] = {
	{ "JustAboveMax", "1000001\n" },
	{ "MinusOne", "-1\n" },
	{ "IntMin", "-2147483648\n" },
	{ "IntMax", "2147483647\n" },
	{ "MinusOneLeadingZeros", "-0001\n" },
	{ "UintMaxAsNumber", "4294967295\n" }, // taken by the scan as -1
};

void PrintTo(const Refused &c, std::ostream *os)
{
	*os << c.name << ": " << quoted(c.text);
}

class QdmaRateRefused
	: public QdmaRate
	, public testing::WithParamInterface<Refused> {};

} // namespace

TEST_P(QdmaRateRefused, PrintsUsageAndChangesNothing)
{
	shaping_with_backlog(2);
	// The snapshot covers all 41 table entries, queue 40 included, so its tokens, counters and
	// list pointers must stay as they are.
	const ModuleState before = state();
	const std::string &text = GetParam().text;

	long r = host::proc_write(kQdmaRate, text);

	// A refused rate still consumes the whole text; only the usage lines in the log tell it from
	// an accepted one.
	EXPECT_EQ(r, static_cast<long>(text.size()));
	EXPECT_EQ(host::klog_read(), kUsage);
	EXPECT_TRUE(state() == before);
	// The snapshot compares the table's bytes, not the buffers it points to, so the pool has to
	// confirm that none was freed.
	EXPECT_EQ(host::skb_pool().counts().freed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, QdmaRateRefused, testing::ValuesIn(kRefused),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(QdmaRate, UsageCasesReturnTheirCounts)
{
	EXPECT_EQ(host::proc_write(kQdmaRate, "1000001\n"), 8);
	EXPECT_EQ(host::proc_write(kQdmaRate, "-1\n"), 3);
}

TEST_F(QdmaRate, ReadBeforeAnyWritePrintsZero)
{
	host::ProcRead r = host::proc_read(kQdmaRate);

	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.bytes, "");
	// The number is right-aligned in 10 columns: nine blanks and one digit here, four blanks
	// before 100000.
	EXPECT_EQ(host::klog_read(), "         0(kbps)\n");
}

TEST_F(QdmaRate, ReadShowsTheConfiguredRateNotTheEffectiveOne)
{
	q(40).rate = 100000;
	// Differs from rate, as a margin of 10 percent would make it, so printing the wrong field
	// would show. Reading twice also shows that a read changes nothing.
	q(40).rate_limit = 110000;

	host::proc_read(kQdmaRate);
	host::proc_read(kQdmaRate);

	EXPECT_EQ(host::klog_read(), "    100000(kbps)\n    100000(kbps)\n");
}

// Accepted writes configure queue 40 through the shared rate-application
// step of queue management.
using QdmaRateApplied = QdmaRate;

TEST_F(QdmaRateApplied, HundredMegabitsFillsTheBucket)
{
	shaping_with_backlog(3);

	long r = host::proc_write(kQdmaRate, "100000\n");

	EXPECT_EQ(r, 7);
	EXPECT_EQ(host::klog_read(), "");
	EXPECT_EQ(q(40).rate, 100000u);
	EXPECT_EQ(q(40).rate_limit, 100000u);
	// The depth is 8.8 times the rate: 100000 * 8.8 = 880000. The bucket also starts full, so
	// q_token equals it.
	EXPECT_EQ(q(40).token_max, 880000u);
	EXPECT_EQ(q(40).q_token, 880000u);
	// Rate times interval over 1000: 100000 kbps for 1000 us gives 100000.
	EXPECT_EQ(q(40).token_per_interval, 100000u);
	EXPECT_EQ(q(40).head, nullptr);
	EXPECT_EQ(q(40).q_len, 0u);
	EXPECT_EQ(q(40).q_drop, 0u);
	EXPECT_EQ(q(40).q_in, 21u);
	// With the backlog gone the queue must leave shaping as well.
	EXPECT_EQ(shaping()[40], 0u);
	EXPECT_TRUE(timer2_running());
	EXPECT_EQ(host::skb_pool().counts().freed, 3u);
	// Together with the freed count this shows that the three buffers were released, not merely
	// unlinked from the queue.
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u);

	host::proc_read(kQdmaRate);
	EXPECT_EQ(host::klog_read(), "    100000(kbps)\n");
}

TEST_F(QdmaRateApplied, MarginAppliesToTheEffectiveRateOnly)
{
	setting("rate_delta") = 10;

	ASSERT_EQ(host::proc_write(kQdmaRate, "100000\n"), 7);

	EXPECT_EQ(q(40).rate, 100000u);
	// 100000 plus 10 percent; the read below still reports the rate as written.
	EXPECT_EQ(q(40).rate_limit, 110000u);
	host::proc_read(kQdmaRate);
	EXPECT_EQ(host::klog_read(), "    100000(kbps)\n");
}

// The limit itself is accepted, while 1000001 is in the refused table.
TEST_F(QdmaRateApplied, MaximumIsTaken)
{
	long r = host::proc_write(kQdmaRate, "1000000\n");

	EXPECT_EQ(r, 8);
	EXPECT_EQ(host::klog_read(), "");
	EXPECT_EQ(q(40).rate, 1000000u);
	EXPECT_EQ(q(40).token_max, 8800000u);
}

TEST_F(QdmaRateApplied, SameRateAgainStillResetsTheQueue)
{
	// The helper already sets the rate to 500, so the write below changes no rate. It must still
	// empty the queue and refill the bucket rather than return early.
	shaping_with_backlog(2);

	ASSERT_EQ(host::proc_write(kQdmaRate, "500\n"), 4);

	EXPECT_EQ(q(40).rate, 500u);
	EXPECT_EQ(q(40).token_max, 12800u); // 500 * 8.8 = 4400, below the least depth
	EXPECT_EQ(q(40).q_token, 12800u);
	EXPECT_EQ(q(40).q_drop, 0u);
	EXPECT_EQ(q(40).q_len, 0u);
	EXPECT_EQ(shaping()[40], 0u);
	EXPECT_EQ(host::skb_pool().counts().freed, 2u);
}

TEST_F(QdmaRateApplied, ThirtyOneBytesTakenAndOrdinaryQueuesUntouched)
{
	// Gives an ordinary queue state of its own, so that a write which reset more than queue 40
	// would be noticed.
	q(3).rate = q(3).rate_limit = 800, q(3).q_token = 5;
	shaping()[3] = 1;
	const ModuleState before = state();
	// 24 blanks, 6 digits and a newline make 31 bytes, one below the file's limit of 32.
	const std::string text = std::string(24, ' ') + "100000\n";
	ASSERT_EQ(text.size(), 31u);

	long r = host::proc_write(kQdmaRate, text);

	EXPECT_EQ(r, 31);
	EXPECT_EQ(q(40).rate, 100000u);
	const ModuleState after = state();
	// Only the first 40 entries are compared, because entry 40 is meant to change and whole
	// snapshots would differ.
	const size_t ordinary = sizeof(PktRatelimitQueue) * 40;
	EXPECT_TRUE(std::equal(before.table.begin(), before.table.begin() + ordinary,
			       after.table.begin()));
	EXPECT_TRUE(std::equal(before.shaping.begin(), before.shaping.begin() + 40,
			       after.shaping.begin()));
	EXPECT_EQ(after.settings, before.settings);
}

namespace {
struct AsZero {
	const char *name;
	std::string text;
};
// Text without a number counts as rate 0, and so does an empty write: it returns 0 bytes but still
// configures the queue.
const AsZero kAsZero[] = {
	{ "Letters", "abc\n" },
	{ "Empty", "" },
	{ "Zero", "0\n" },
	{ "ThirtyOneBytes", std::string(30, ' ') + "0" },
};
void PrintTo(const AsZero &c, std::ostream *os)
{
	*os << c.name << ": " << quoted(c.text);
}
class QdmaRateAsZero
	: public QdmaRate
	, public testing::WithParamInterface<AsZero> {};
} // namespace

TEST_P(QdmaRateAsZero, UnlimitsAndDropsTheBacklog)
{
	shaping_with_backlog(2);
	const std::string &text = GetParam().text;

	long r = host::proc_write(kQdmaRate, text);

	EXPECT_EQ(r, static_cast<long>(text.size()));
	// The empty log separates these texts from refused ones, which print the usage.
	EXPECT_EQ(host::klog_read(), "");
	EXPECT_EQ(q(40).rate, 0u);
	EXPECT_EQ(q(40).rate_limit, 0u);
	// Rate 0 gives a depth of 0; the least depth of 12800 applies only to limited queues.
	EXPECT_EQ(q(40).token_max, 0u);
	EXPECT_EQ(q(40).q_len, 0u);
	EXPECT_EQ(shaping()[40], 0u);
	EXPECT_EQ(host::skb_pool().counts().freed, 2u);
}

INSTANTIATE_TEST_SUITE_P(Texts, QdmaRateAsZero, testing::ValuesIn(kAsZero),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(QdmaRateApplied, NonZeroRateStartsTheTimerWithTheCurrentInterval)
{
	ASSERT_FALSE(timer2_running());
	// Has to precede the rate write, which starts the timer with the interval then in force. The
	// text is 32 bytes long.
	ASSERT_EQ(host::proc_write(kConfig, "set q_update_token_interval 500\n"), 32);

	ASSERT_EQ(host::proc_write(kQdmaRate, "100000\n"), 7);

	EXPECT_TRUE(timer2_running());
	EXPECT_EQ(host::bus_timer2().load(), 58250u); // 233 MHz x 500 us / 2
	// Half the interval brings half the tokens: 100000 * 500 / 1000.
	EXPECT_EQ(q(40).token_per_interval, 50000u);
}

TEST_F(QdmaRateApplied, ZeroStopsTheTimerWhenNoQueueIsLimited)
{
	ASSERT_EQ(host::proc_write(kQdmaRate, "100000\n"), 7);
	ASSERT_TRUE(timer2_running());

	ASSERT_EQ(host::proc_write(kQdmaRate, "0\n"), 2);

	EXPECT_FALSE(timer2_running());
}

TEST_F(QdmaRateApplied, ZeroKeepsTheTimerWhileAnOrdinaryQueueIsLimited)
{
	ASSERT_EQ(host::proc_write(kQdmaRate, "100000\n"), 7);
	// Limits queue 39 directly in the table, so the next write must look at the other queues'
	// rates before it may stop the timer.
	q(39).rate = q(39).rate_limit = 800;

	ASSERT_EQ(host::proc_write(kQdmaRate, "0\n"), 2);

	EXPECT_TRUE(timer2_running());
	// Queue 40 is unlimited all the same; only the timer stays on for queue 39.
	EXPECT_EQ(q(40).token_max, 0u);
}

TEST_F(QdmaRate, RefusedWriteLeavesTheTimerAlone)
{
	ASSERT_FALSE(timer2_running());

	ASSERT_EQ(host::proc_write(kQdmaRate, "1000001\n"), 8);

	EXPECT_FALSE(timer2_running());
}
