// Resetting queue records: emptying a FIFO, sizing and filling a bucket.
#include "support/fixture.h"

#include "host/kernel/skb.h"
#include "module/fifo_builder.h"
#include "support/print.h"

#include <algorithm>
#include <cstring>

using namespace velmar_test;

namespace {

// Prepares single queue records by hand, runs the module's init or clear routine on them and reads
// the fields back. Clear frees the chained buffers and leaves the counters alone. Init drops the
// chain without freeing it, zeroes q_drop and derives the bucket from rate_limit and the
// q_update_token_interval setting. Both inputs must therefore be in place before init runs, and a
// queue that still holds buffers has to be cleared first or they are lost.
class QueueReset : public ModuleTest {
protected:
	void init(u32 idx) { fn<void(u32)>("pktRateLimitGlobalInitQueue")(idx); }
	int clear(u32 idx) { return fn<int(u32)>("pktRateLimitQueueClear")(idx); }
};

struct BucketCase {
	u32 rate_limit;	    // kbps
	u32 depth_ordinary; // bits, queues 0..39
	u32 depth_qdma;	    // bits, queue 40
	u32 per_interval;   // bits at 1000 us
};

void PrintTo(const BucketCase &c, std::ostream *os)
{
	*os << "rate_limit " << c.rate_limit << " kbps";
}

class BucketSizing
	: public QueueReset
	, public ::testing::WithParamInterface<BucketCase> {};

} // namespace

TEST_P(BucketSizing, DepthIsBoundedAndTheBucketStartsFull)
{
	const BucketCase &c = GetParam();
	// 0 and 39 are the ends of the ordinary range and share one depth; 40 has a formula of its
	// own.
	for (u32 idx : { 0u, 39u, 40u }) {
		q(idx).rate_limit = c.rate_limit;
		// Matches no expected depth, so a full bucket can only come from init.
		q(idx).q_token = 5;

		init(idx);

		u32 depth = idx == SOFT_QDMA_QUEUE_IDX ? c.depth_qdma : c.depth_ordinary;
		EXPECT_EQ(q(idx).token_max, depth) << "queue " << idx;
		EXPECT_EQ(q(idx).q_token, depth) << "queue " << idx;
		EXPECT_EQ(q(idx).token_per_interval, c.per_interval) << "queue " << idx;
	}
}

// Ordinary depth is rate * 1024 held between 12800 and 32000000: 13 gives 13312, and 31250 lands
// exactly on the upper bound. Queue 40 gets 8.8 bits per kbps, truncated, between 12800 and
// 8800000: 31251 gives 275008.8, stored as 275008. Rate 0 is exempt from the lower bound and gets
// depth 0.
INSTANTIATE_TEST_SUITE_P(
	RateTable, BucketSizing,
	::testing::Values(BucketCase{ 0, 0, 0, 0 }, BucketCase{ 1, 12800, 12800, 1 },
			  BucketCase{ 12, 12800, 12800, 12 }, BucketCase{ 13, 13312, 12800, 13 },
			  BucketCase{ 1455, 1489920, 12804, 1455 },
			  BucketCase{ 31250, 32000000, 275000, 31250 },
			  BucketCase{ 31251, 32000000, 275008, 31251 },
			  BucketCase{ 100000, 32000000, 880000, 100000 },
			  BucketCase{ 1000000, 32000000, 8800000, 1000000 },
			  BucketCase{ 1000001, 32000000, 8800000, 1000001 },
			  BucketCase{ 2000000, 32000000, 8800000, 2000000 },
			  BucketCase{ 5000000, 32000000, 8800000, 5000000 },
			  BucketCase{ 0xFFFFFFFFu, 32000000, 8800000, 0xFFFFFFFFu }),
	[](const ::testing::TestParamInfo<BucketCase> &i) {
		return "Rate" + std::to_string(i.param.rate_limit);
	});

TEST_F(QueueReset, LeastDepthIsExactly12800)
{
	// 12800 bits is reached by rate 12.5: rates 12 and 13 fall on either side.
	q(0).rate_limit = 12;
	init(0);
	EXPECT_EQ(q(0).token_max, 12800u);
	q(0).rate_limit = 13;
	init(0);
	EXPECT_EQ(q(0).token_max, 13312u);
}

TEST_F(QueueReset, RefillFollowsTheIntervalInSixtyFourBits)
{
	setting("q_update_token_interval") = 500;
	q(2).rate_limit = 5000000; // 5000000 * 500 passes 32 bits before the division
	init(2);
	EXPECT_EQ(q(2).token_per_interval, 2500000u);

	setting("q_update_token_interval") = 1001;
	q(2).rate_limit = 999;
	init(2);
	EXPECT_EQ(q(2).token_per_interval, 999u); // 999999 / 1000, truncated
}

TEST_F(QueueReset, RefillThatWouldPass32BitsSaturates)
{
	// 4294967295 * 2000000 / 1000 is about 8.59e12; cut to its low 32 bits it would be an
	// unrelated, smaller refill.
	setting("q_update_token_interval") = 2000000;
	q(2).rate_limit = 0xFFFFFFFFu;
	init(2);
	EXPECT_EQ(q(2).token_per_interval, 0xFFFFFFFFu);
}

TEST_F(QueueReset, InitResetsChainAndDropsButKeepsCountersAndParameters)
{
	auto xmit = reinterpret_cast<ratelimit_xmit_t>(0x1234);
	q(7) = PktRatelimitQueue{};
	// Not a real buffer: init has to overwrite the chain without following it.
	q(7).head = q(7).tail = reinterpret_cast<sk_buff *>(0x10);
	q(7).q_len = 4;
	q(7).q_drop = 9;
	q(7).q_in = 11;
	q(7).q_out = 7;
	q(7).rate_limit = 10;
	q(7).rate = 9;
	q(7).xmit = xmit;
	q(7).allocated = 1;

	init(7);

	EXPECT_EQ(q(7).head, nullptr);
	EXPECT_EQ(q(7).tail, nullptr);
	EXPECT_EQ(q(7).q_len, 0u);
	EXPECT_EQ(q(7).q_drop, 0u);
	EXPECT_EQ(q(7).q_in, 11u);
	EXPECT_EQ(q(7).q_out, 7u);
	EXPECT_EQ(q(7).rate_limit, 10u);
	EXPECT_EQ(q(7).rate, 9u);
	EXPECT_EQ(q(7).xmit, xmit);
	EXPECT_EQ(q(7).allocated, 1u);
	EXPECT_EQ(q(7).token_max, 12800u);
	EXPECT_EQ(q(7).q_token, 12800u);
	// Comes from rate_limit 10, not rate 9. The depth cannot tell them apart, since both are
	// raised to 12800.
	EXPECT_EQ(q(7).token_per_interval, 10u);
}

TEST_F(QueueReset, ClearOfAnEmptyQueueOnlyResetsTail)
{
	q(4).tail = reinterpret_cast<sk_buff *>(0x10); // stale, as the dequeue task leaves it

	EXPECT_EQ(clear(4), 0);

	EXPECT_EQ(q(4).tail, nullptr);
	EXPECT_EQ(q(4).q_len, 0u);
	EXPECT_EQ(host::skb_pool().counts().freed, 0u);
}

TEST_F(QueueReset, ClearFreesEveryBufferWithoutCountingIt)
{
	queue_pool_buffers(q(40), 3);
	q(40).q_drop = 2;
	q(40).q_out = 5;

	EXPECT_EQ(clear(40), 0);

	EXPECT_EQ(host::skb_pool().counts().freed, 3u);
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u);
	EXPECT_EQ(q(40).q_len, 0u);
	EXPECT_EQ(q(40).head, nullptr);
	EXPECT_EQ(q(40).tail, nullptr);
	// Wiped packets count neither as dropped nor as sent; zeroing q_drop is left to init.
	EXPECT_EQ(q(40).q_drop, 2u);
	EXPECT_EQ(q(40).q_out, 5u);
}

TEST_F(QueueReset, InitAllOnAZeroedTableLeavesEveryFieldZero)
{
	std::memset(table, 0, sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE);

	fn<void()>("pktRateLimitGlobalInitAll")();

	const unsigned char *b = reinterpret_cast<const unsigned char *>(table);
	// Holds because rate_limit 0 gives depth 0. Raising it to the 12800 minimum would leave
	// token_max and q_token non-zero.
	EXPECT_TRUE(std::all_of(b, b + sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE,
				[](unsigned char x) { return x == 0; }));
}
