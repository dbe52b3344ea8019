// Rate configuration of ordinary queues: refusals, the effective rate with
// the margin, the bucket afterwards, and what a configuration does to a
// queue's backlog, counters and shaping flag.
#include "support/fixture.h"

#include <climits>

#include "host/kernel/proc.h"
#include "module/fifo_builder.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

// Never called in these tests; only its address matters, as the value compared with the queue's
// xmit field.
int test_xmit(sk_buff *)
{
	return 0;
}
// A second address, so that a replaced callback can be told from one left over from the first
// configuration.
int other_xmit(sk_buff *)
{
	return 0;
}

class RateConfig : public ModuleTest {
protected:
	// Returns 1 when the configuration is accepted and 0 when it is refused, not a negative error
	// code.
	int set_queue(u32 idx, u32 rate, ratelimit_xmit_t x)
	{
		return fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue")(idx, rate, x);
	}
	// Queue 40's configuration, which takes the step rate configuration
	// shares with the QDMA rate file.
	void write_qdma_rate(const std::string &text)
	{
		// A proc write returns the number of bytes it took, so the full length means the rate was
		// accepted. A failed ASSERT leaves only this helper; the calling test goes on.
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", text), long(text.size()));
	}
	// Expects the run to start at index 0, so queues 0 to count - 1 become allocated. The log is
	// cleared so that later comparisons see only what the configuration prints.
	void allocate_first(u32 count)
	{
		ASSERT_EQ(fn<int(u32)>("allocatequeue")(count), 0);
		host::klog_clear();
	}
};

struct Refusal {
	const char *name;
	u32 idx;
	u32 rate;
	bool with_xmit;
	const char *log;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
	*os << c.name << ": idx " << c.idx << ", rate " << c.rate
	    << (c.with_xmit ? "" : ", no callback");
}

class SetQueueRefusal
	: public RateConfig
	, public ::testing::WithParamInterface<Refusal> {};

} // namespace

// Refused with its message, and nothing changes.
TEST_P(SetQueueRefusal, SaysWhyAndChangesNothing)
{
	const Refusal &c = GetParam();
	allocate_first(2);
	// Only queues 0 and 1 are allocated. Non-zero values here make a refusal that wipes queue 5
	// show up in the snapshot.
	q(5).q_in = 7; // a free queue with something to keep
	shaping()[5] = 1;
	const auto before = snapshot(table, shaping());

	int r = set_queue(c.idx, c.rate, c.with_xmit ? test_xmit : nullptr);

	EXPECT_EQ(r, 0);
	EXPECT_EQ(host::klog_read(), c.log);
	EXPECT_EQ(snapshot(table, shaping()), before);
}

// The cases fix the order of the checks: range, then allocation, then callback. FreeQueueNoXmit
// breaks two rules and must report the allocation. Index 40 is within range but still refused as
// not allocated, and rate 1 is the smallest rate that needs a callback.
INSTANTIATE_TEST_SUITE_P(
	Refusals, SetQueueRefusal,
	::testing::Values(
		Refusal{ "Index41", 41, 100, true, "error queue_idx:41 is out of range\n" },
		Refusal{ "IndexMinus1", 0xFFFFFFFFu, 100, true,
			 "error queue_idx:-1 is out of range\n" },
		Refusal{ "QdmaQueue", 40, 100, true, "queue_idx:40 is not allocated\n" },
		Refusal{ "FreeQueue", 5, 100, true, "queue_idx:5 is not allocated\n" },
		Refusal{ "FreeQueueRate0", 5, 0, true, "queue_idx:5 is not allocated\n" },
		Refusal{ "FreeQueueNoXmit", 5, 100, false, "queue_idx:5 is not allocated\n" },
		Refusal{ "LimitedWithoutXmit", 1, 100, false, "queue_idx:1 xmit is null\n" },
		Refusal{ "Rate1WithoutXmit", 0, 1, false, "queue_idx:0 xmit is null\n" }),
	[](const ::testing::TestParamInfo<Refusal> &i) { return i.param.name; });

TEST_F(RateConfig, UnlimitedQueueNeedsNoCallback)
{
	allocate_first(1);
	// Installs a callback first, so the null xmit below shows that it was overwritten and not
	// merely never set.
	ASSERT_EQ(set_queue(0, 100, test_xmit), 1);

	EXPECT_EQ(set_queue(0, 0, nullptr), 1);

	EXPECT_EQ(q(0).rate_limit, 0u);
	EXPECT_EQ(q(0).xmit, nullptr);
	EXPECT_EQ(host::klog_read(), "");
}

struct MarginCase {
	const char *name;
	u32 rate;	// kbps
	s32 delta;	// percent
	u32 rate_limit; // kbps
};

void PrintTo(const MarginCase &c, std::ostream *os)
{
	*os << c.name << ": rate " << c.rate << " kbps, rate_delta " << c.delta << "%";
}

class Margin
	: public RateConfig
	, public ::testing::WithParamInterface<MarginCase> {};

// The effective rate is a signed, truncated percentage, within range.
TEST_P(Margin, SignedTruncatedPercent)
{
	const MarginCase &c = GetParam();
	allocate_first(1);
	// Must come before set_queue, which works out rate_limit during the call.
	setting("rate_delta") = c.delta;

	ASSERT_EQ(set_queue(0, c.rate, test_xmit), 1);

	EXPECT_EQ(q(0).rate_limit, c.rate_limit);
	// The requested rate is stored unchanged; the margin shows only in rate_limit.
	EXPECT_EQ(q(0).rate, c.rate);
}

// The margin is truncated before it is added: 999 at -10% gives -99.9, cut to -99, so 900, where
// truncating 899.1 would give 899. A non-zero rate never drops below 1, because 0 means unlimited:
// 100 at -100% would be 0 and becomes 1. At the top, 1431655765 x 3 is exactly 4294967295, while
// 2147483648 x 2 is one more and is held at 4294967295.
INSTANTIATE_TEST_SUITE_P(
	Margins, Margin,
	::testing::Values(MarginCase{ "NoMargin", 10, 0, 10 },
			  MarginCase{ "Truncated", 999, 10, 1098 },
			  MarginCase{ "TenPercent", 100000, 10, 110000 },
			  // 5000000 * 1000 does not fit 32 bits; the result does
			  MarginCase{ "WideProduct", 5000000, 1000, 55000000 },
			  MarginCase{ "NegativeTruncatedTowardZero", 999, -10, 900 },
			  MarginCase{ "NegativeSmallRate", 1, -50, 1 },
			  MarginCase{ "MinusHundredStaysLimited", 100, -100, 1 },
			  MarginCase{ "MinusNinetyNine", 100, -99, 1 },
			  MarginCase{ "MinusNinetyEight", 100, -98, 2 },
			  MarginCase{ "BelowMinusHundredStaysLimited", 100, -250, 1 },
			  MarginCase{ "MostNegativeMargin", 0xFFFFFFFFu, INT_MIN, 1 },
			  MarginCase{ "LargestInRange", 2147483647u, 100, 4294967294u },
			  MarginCase{ "ExactlyTheTop", 1431655765u, 200, 0xFFFFFFFFu },
			  MarginCase{ "OneAboveRange", 2147483648u, 100, 0xFFFFFFFFu },
			  MarginCase{ "FarAboveRange", 0xFFFFFFFFu, INT_MAX, 0xFFFFFFFFu },
			  MarginCase{ "RateZeroPositive", 0, 10, 0 },
			  MarginCase{ "RateZeroNegative", 0, -100, 0 }),
	[](const ::testing::TestParamInfo<MarginCase> &i) { return i.param.name; });

struct BucketCase {
	const char *name;
	u32 rate;
	s32 delta;
	u32 rate_limit, token_max, per_interval;
};

void PrintTo(const BucketCase &c, std::ostream *os)
{
	*os << c.name << ": rate " << c.rate << " kbps, rate_delta " << c.delta << "%";
}

class BucketAfterConfig
	: public RateConfig
	, public ::testing::WithParamInterface<BucketCase> {};

// The bucket is sized from the effective rate, and starts full.
TEST_P(BucketAfterConfig, SizedFromEffectiveRate)
{
	const BucketCase &c = GetParam();
	allocate_first(1);
	setting("rate_delta") = c.delta;
	// Neither empty nor full, so the check of q_token below proves that configuring set it, even
	// for rate 0.
	q(0).q_token = 3;

	ASSERT_EQ(set_queue(0, c.rate, test_xmit), 1);

	EXPECT_EQ(q(0).rate, c.rate);
	EXPECT_EQ(q(0).rate_limit, c.rate_limit);
	EXPECT_EQ(q(0).token_max, c.token_max);
	EXPECT_EQ(q(0).q_token, c.token_max);
	EXPECT_EQ(q(0).token_per_interval, c.per_interval);
	EXPECT_EQ(q(0).xmit, test_xmit);
}

// Rate 10 would give 10 x 1024 = 10240 bits but gets the minimum of 12800. An effective 110000
// gets 32000000, not 110000 x 1024 = 112640000. Rate 0 stays 0 in every field, without the
// minimum.
INSTANTIATE_TEST_SUITE_P(
	Buckets, BucketAfterConfig,
	::testing::Values(BucketCase{ "Rate10", 10, 0, 10, 12800, 10 },
			  BucketCase{ "Rate100000Margin10", 100000, 10, 110000, 32000000, 110000 },
			  BucketCase{ "Rate0", 0, 10, 0, 0, 0 }),
	[](const ::testing::TestParamInfo<BucketCase> &i) { return i.param.name; });

TEST_F(RateConfig, RefillAmountFollowsTheIntervalAtConfiguration)
{
	allocate_first(1);
	setting("q_update_token_interval") = 500;

	ASSERT_EQ(set_queue(0, 10000, test_xmit), 1);

	// 10000 kbps is 10 bits per microsecond, so 500 us bring 5000 bits.
	EXPECT_EQ(q(0).token_per_interval, 5000u);
}

struct ReconfigCase {
	const char *name;
	u32 first_rate, second_rate;
	u32 token_max; // after the second configuration
};

void PrintTo(const ReconfigCase &c, std::ostream *os)
{
	*os << c.name << ": rate " << c.first_rate << " then " << c.second_rate << " kbps";
}

class Reconfigure
	: public RateConfig
	, public ::testing::WithParamInterface<ReconfigCase> {};

// A rate change frees the backlog, refills and resets the bucket, keeps
// the counters and clears the shaping state.
TEST_P(Reconfigure, FreesRefillsKeepsCounters)
{
	const ReconfigCase &c = GetParam();
	allocate_first(1);
	ASSERT_EQ(set_queue(0, c.first_rate, test_xmit), 1);
	// The backlog and the values below are set after the first configuration, which would
	// otherwise have reset some of them before the call under test.
	queue_pool_buffers(q(0), 3);
	q(0).q_token = 0;
	q(0).q_drop = 5;
	q(0).q_in = 9;
	q(0).q_out = 4;
	shaping()[0] = 1;
	shaping()[1] = 1; // another queue's flag

	EXPECT_EQ(set_queue(0, c.second_rate, other_xmit), 1);

	EXPECT_EQ(host::skb_pool().counts().freed, 3u);
	// Together with the freed count, this shows the buffers were released and not just unlinked
	// from the queue.
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u);
	EXPECT_EQ(q(0).head, nullptr);
	EXPECT_EQ(q(0).tail, nullptr);
	EXPECT_EQ(q(0).q_len, 0u);
	// Unlike q_in and q_out, the drop count does not survive a configuration.
	EXPECT_EQ(q(0).q_drop, 0u);
	EXPECT_EQ(q(0).q_in, 9u);
	EXPECT_EQ(q(0).q_out, 4u);
	EXPECT_EQ(q(0).token_max, c.token_max);
	EXPECT_EQ(q(0).q_token, c.token_max);
	EXPECT_EQ(q(0).xmit, other_xmit);
	EXPECT_EQ(shaping()[0], 0u);
	EXPECT_EQ(shaping()[1], 1u);
	EXPECT_EQ(host::klog_read(), "");
}

// SameRate shows that repeating a rate is not a shortcut: the backlog is still freed and the
// bucket refilled. The depths are 1024 bits per kbps, so 200 gives 204800.
INSTANTIATE_TEST_SUITE_P(Rates, Reconfigure,
			 ::testing::Values(ReconfigCase{ "SameRate", 100, 100, 102400 },
					   ReconfigCase{ "ToUnlimited", 100, 0, 0 },
					   ReconfigCase{ "ToHigherRate", 100, 200, 204800 }),
			 [](const ::testing::TestParamInfo<ReconfigCase> &i) {
				 return i.param.name;
			 });

// Nothing is allocated first: the proc file configures queue 40 although pkt_ratelimit_set_queue
// refuses that index, and allocated is still 0 afterwards. A limited rate without a callback is
// accepted here too.
TEST_F(RateConfig, QdmaQueueThroughTheSharedStepHasNoXmit)
{
	setting("rate_delta") = 10;
	queue_pool_buffers(q(40), 2);
	shaping()[40] = 1;

	write_qdma_rate("100000\n");

	EXPECT_EQ(q(40).xmit, nullptr);
	EXPECT_EQ(q(40).rate, 100000u);
	EXPECT_EQ(q(40).rate_limit, 110000u);
	// Sized from the effective rate: 110000 x 8.8 = 968000, where the requested 100000 would give
	// 880000.
	EXPECT_EQ(q(40).token_max, 968000u); // 8.8 bits per kbps
	EXPECT_EQ(q(40).q_token, 968000u);
	EXPECT_EQ(host::skb_pool().counts().freed, 2u);
	EXPECT_EQ(shaping()[40], 0u);
	EXPECT_EQ(q(40).allocated, 0u);
}
