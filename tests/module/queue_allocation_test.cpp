// Allocation and recycling of runs of ordinary queues: first fit, the
// unsigned end of a run, the messages and the trace, and what recycling a
// queue still in use does with its backlog.
#include "support/fixture.h"

#include <bitset>

#include "module/fifo_builder.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

int test_xmit(sk_buff *)
{
	return 0;
}

class QueueAllocation : public ModuleTest {
protected:
	int allocate(u32 count) { return fn<int(u32)>("allocatequeue")(count); }
	int recycle(u32 first, u32 count)
	{
		return fn<int(u32, u32)>("recyclequeue")(first, count);
	}
	int set_queue(u32 idx, u32 rate, ratelimit_xmit_t x)
	{
		return fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue")(idx, rate, x);
	}

	// Bit i: queue i is allocated, for all 41 queues.
	std::bitset<41> allocated()
	{
		std::bitset<41> b;
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++)
			b[i] = q(i).allocated != 0;
		return b;
	}

	// A queue that looks used in every field.
	void fill(unsigned idx)
	{
		PktRatelimitQueue &r = q(idx);
		r.allocated = 1;
		ASSERT_EQ(set_queue(idx, 100, test_xmit), 1);
		queue_pool_buffers(r, 2);
		r.q_drop = 3;
		r.q_in = 4;
		r.q_out = 5;
	}
};

enum class Op { Allocate, Recycle };

struct Step {
	Op op;
	u32 a, b; // count, or first and count
	int result;
	const char *log;       // kernel log of the step
	std::bitset<41> after; // allocated queues after the step
};

std::bitset<41> run(unsigned first, unsigned count)
{
	std::bitset<41> b;
	for (unsigned i = first; i < first + count; i++)
		b[i] = true;
	return b;
}

} // namespace

TEST_F(QueueAllocation, SequenceOfAllocationsAndRecyclings)
{
	const std::bitset<41> all = run(0, 40);
	const Step steps[] = {
		{ Op::Allocate, 4, 0, 0, "", run(0, 4) },
		{ Op::Allocate, 4, 0, 4, "", run(0, 8) },
		{ Op::Recycle, 0, 4, 0, "", run(4, 4) },
		{ Op::Allocate, 2, 0, 0, "", run(0, 2) | run(4, 4) },
		// queues 2 and 3 alone are too short a run
		{ Op::Allocate, 3, 0, 8, "", run(0, 2) | run(4, 7) },
		// an empty run is always free, even at an allocated queue
		{ Op::Allocate, 0, 0, 0, "", run(0, 2) | run(4, 7) },
		{ Op::Allocate, 41, 0, -1, "allocate 41 ratelimit queue fail\n",
		  run(0, 2) | run(4, 7) },
		{ Op::Allocate, 0xFFFFFFFFu, 0, -1, "allocate -1 ratelimit queue fail\n",
		  run(0, 2) | run(4, 7) },
		{ Op::Allocate, 29, 0, 11, "", run(0, 2) | run(4, 36) },
		{ Op::Allocate, 3, 0, -1, "allocate 3 ratelimit queue fail\n",
		  run(0, 2) | run(4, 36) },
		{ Op::Allocate, 2, 0, 2, "", all },
		{ Op::Allocate, 1, 0, -1, "allocate 1 ratelimit queue fail\n", all },
		{ Op::Recycle, 0, 40, 0, "", {} },
		{ Op::Allocate, 40, 0, 0, "", all },
		{ Op::Allocate, 1, 0, -1, "allocate 1 ratelimit queue fail\n", all },
		// 38 and 39 are recycled before 40 stops the walk
		{ Op::Recycle, 38, 4, -1, "error:recycle queue:40 fail\n", run(0, 38) },
		{ Op::Recycle, 40, 1, -1, "error:recycle queue:40 fail\n", run(0, 38) },
		{ Op::Recycle, 5, 0, 0, "", run(0, 38) },
		// first + count wraps past 4294967295: nothing to do
		{ Op::Recycle, 0xFFFFFFFFu, 2, 0, "", run(0, 38) },
		{ Op::Recycle, 1, 0xFFFFFFFFu, 0, "", run(0, 38) },
		{ Op::Allocate, 2, 0, 38, "", all },
		{ Op::Recycle, 39, 1, 0, "", run(0, 39) },
		{ Op::Allocate, 1, 0, 39, "", all },
	};

	for (size_t i = 0; i < std::size(steps); i++) {
		const Step &s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i + 1));

		int r = s.op == Op::Allocate ? allocate(s.a) : recycle(s.a, s.b);

		EXPECT_EQ(r, s.result);
		EXPECT_EQ(host::klog_read_clear(), s.log);
		EXPECT_EQ(allocated(), s.after);
	}
}

struct TraceCase {
	s32 level;
	const char *success_log; // allocating 4 at index 8
};

void PrintTo(const TraceCase &c, std::ostream *os)
{
	*os << "level " << c.level;
}

class AllocationTrace
	: public QueueAllocation
	, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(AllocationTrace, TraceFromLevelThreeFailuresAtEveryLevel)
{
	ASSERT_EQ(allocate(8), 0);
	setting("q_info_debug_level") = GetParam().level;

	EXPECT_EQ(allocate(4), 8);
	EXPECT_EQ(host::klog_read_clear(), GetParam().success_log);
	EXPECT_EQ(allocate(40), -1);
	EXPECT_EQ(host::klog_read_clear(), "allocate 40 ratelimit queue fail\n");
	EXPECT_EQ(recycle(39, 2), -1);
	EXPECT_EQ(host::klog_read_clear(), "error:recycle queue:40 fail\n");
}

INSTANTIATE_TEST_SUITE_P(Levels, AllocationTrace,
			 ::testing::Values(TraceCase{ 0, "" }, TraceCase{ 2, "" },
					   TraceCase{ 3, "from idx:8 allocate 4 queue\n" },
					   TraceCase{ 4, "from idx:8 allocate 4 queue\n" },
					   // compared as a signed number: -1 is below 3
					   TraceCase{ -1, "" }),
			 [](const ::testing::TestParamInfo<TraceCase> &i) {
				 return i.param.level < 0 ?
						"LevelMinus" + std::to_string(-i.param.level) :
						"Level" + std::to_string(i.param.level);
			 });

TEST_F(QueueAllocation, RecyclingAQueueInUseFreesItsBacklogAndZeroesTheRecord)
{
	fill(3);
	shaping()[3] = 1;
	ASSERT_EQ(host::skb_pool().counts().in_module, 2u);

	EXPECT_EQ(recycle(3, 1), 0);

	EXPECT_TRUE(record_is_zero(q(3)));
	EXPECT_EQ(host::skb_pool().counts().freed, 2u);
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u);
	EXPECT_EQ(shaping()[3], 1u) << "recycling leaves the shaping flag alone";
	EXPECT_EQ(host::klog_read(), "");
}

TEST_F(QueueAllocation, RecyclingStoppedAtQueueFortyKeepsWhatItZeroed)
{
	fill(37);
	fill(38);
	fill(39);
	q(40).rate = 7; // queue 40 is never part of a run
	q(40).q_in = 8;
	const PktRatelimitQueue q37 = q(37), q40 = q(40);

	EXPECT_EQ(recycle(38, 4), -1);

	EXPECT_TRUE(record_is_zero(q(38)));
	EXPECT_TRUE(record_is_zero(q(39)));
	EXPECT_EQ(std::memcmp(&q(37), &q37, sizeof q37), 0);
	EXPECT_EQ(std::memcmp(&q(40), &q40, sizeof q40), 0);
	EXPECT_EQ(host::skb_pool().counts().freed, 4u);
	EXPECT_EQ(host::klog_read(), "error:recycle queue:40 fail\n");
}

TEST_F(QueueAllocation, RecyclingOfQueueFortyOrNoQueueZeroesNothing)
{
	fill(5);
	q(40).rate = 7;
	const auto before = snapshot(table, shaping());

	EXPECT_EQ(recycle(40, 1), -1);
	EXPECT_EQ(recycle(5, 0), 0);
	EXPECT_EQ(recycle(0xFFFFFFF0u, 0x20), 0); // end wraps to 0x10

	EXPECT_EQ(snapshot(table, shaping()), before);
	EXPECT_EQ(host::klog_read(), "error:recycle queue:40 fail\n");
}

TEST_F(QueueAllocation, RecycledQueueRefusesARate)
{
	ASSERT_EQ(allocate(2), 0);
	ASSERT_EQ(recycle(0, 2), 0);

	EXPECT_EQ(set_queue(1, 100, test_xmit), 0);

	EXPECT_EQ(host::klog_read(), "queue_idx:1 is not allocated\n");
	EXPECT_TRUE(record_is_zero(q(1)));
}

TEST_F(QueueAllocation, RecyclingAFreeQueueZeroesItAgain)
{
	q(12).q_in = 9; // left over on a free queue

	EXPECT_EQ(recycle(12, 1), 0);

	EXPECT_TRUE(record_is_zero(q(12)));
}
