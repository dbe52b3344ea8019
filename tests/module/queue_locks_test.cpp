// One lock per queue: every lock section on a queue takes that queue's lock
// and no other. With queue 6's lock held, work on queue 5 runs as if nothing
// were held; with queue 5's own lock held, the same work meets it (the host
// reports the recursion instead of hanging).
#include "datapath_fixture.h"

#include "host/kernel/lock.h"
#include "host/kernel/log.h"

using namespace velmar_test;
using host::drivers::SendOutcome;

namespace {

constexpr unsigned kQueue = 5;	   // the queue the operation works on
constexpr unsigned kNeighbour = 6; // its neighbour in the table and in memory

enum class Op {
	Charge,
	StartShaping,
	Append,
	CarExceed,
	Refill,
	Dequeue,
	Clear,
	Init,
	SetRate,
	Recycle
};

struct LockCase {
	const char *name;
	Op op;
};

void PrintTo(const LockCase &c, std::ostream *os)
{
	*os << c.name;
}

const LockCase kLockCases[] = {
	{ "Charge", Op::Charge },   { "StartShaping", Op::StartShaping },
	{ "Append", Op::Append },   { "CarExceed", Op::CarExceed },
	{ "Refill", Op::Refill },   { "Dequeue", Op::Dequeue },
	{ "Clear", Op::Clear },	    { "Init", Op::Init },
	{ "SetRate", Op::SetRate }, { "Recycle", Op::Recycle },
};

class QueueLocks
	: public DatapathTest
	, public ::testing::WithParamInterface<LockCase> {
protected:
	void SetUp() override
	{
		DatapathTest::SetUp();
		ASSERT_EQ(fn<int(u32)>("allocatequeue")(8), 0);
		const Op op = GetParam().op;
		limit(kQueue, 32000000, op == Op::Charge ? 32000000 : 0, 1000);
		if (op == Op::Append)
			shape(kQueue);
		if (op == Op::CarExceed)
			setting("qos_car_enable") = 1;
		if (op == Op::Dequeue || op == Op::Clear) {
			shape(kQueue);
			ASSERT_EQ(send(kQueue, 1500).outcome, SendOutcome::Queued);
		}
		host::klog_clear();
	}

	spinlock_t *lock_of(unsigned idx)
	{
		return &mod.sym<pkt_queue_lock>("pktRatelimitLock")[idx].lock;
	}

	// Runs the operation on kQueue and checks what it did to the record.
	void run_and_check()
	{
		PktRatelimitQueue &r = q(kQueue);
		switch (GetParam().op) {
		case Op::Charge:
			EXPECT_EQ(send(kQueue, 1500).outcome, SendOutcome::Passed);
			EXPECT_EQ(r.q_token, 32000000u - 12000u);
			break;
		case Op::StartShaping:
			EXPECT_EQ(send(kQueue, 1500).outcome, SendOutcome::Queued);
			EXPECT_TRUE(shaping_flag(kQueue));
			EXPECT_EQ(r.q_len, 1u);
			break;
		case Op::Append:
			EXPECT_EQ(send(kQueue, 1500).outcome, SendOutcome::Queued);
			EXPECT_EQ(r.q_len, 1u);
			break;
		case Op::CarExceed:
			EXPECT_TRUE(send(kQueue, 1500).mark_changed);
			EXPECT_EQ(r.q_token, 0u);
			break;
		case Op::Refill:
			fn<void(PktRatelimitQueue *)>("updateQueueTokensIsr")(&r);
			EXPECT_EQ(r.q_token, 1000u);
			break;
		case Op::Dequeue: // too few tokens: the head stays
			fn<void(unsigned long)>("pkt_dequeue_task")(0);
			EXPECT_EQ(r.q_len, 1u);
			break;
		case Op::Clear:
			fn<int(u32)>("pktRateLimitQueueClear")(kQueue);
			EXPECT_EQ(r.q_len, 0u);
			break;
		case Op::Init:
			fn<void(u32)>("pktRateLimitGlobalInitQueue")(kQueue);
			EXPECT_EQ(r.q_token, r.token_max);
			break;
		case Op::SetRate:
			EXPECT_EQ(fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue")(
					  kQueue, 2000,
					  host::drivers::WifiDriver::xmit_for(kQueue)),
				  1);
			EXPECT_EQ(r.token_max, 2000u * 1024u);
			break;
		case Op::Recycle:
			EXPECT_EQ(fn<int(u32, u32)>("recyclequeue")(kQueue, 1), 0);
			EXPECT_EQ(r.rate_limit, 0u);
			break;
		}
	}

	void run_holding(unsigned held)
	{
		unsigned long flags;
		spin_lock_irqsave(lock_of(held), flags);
		run_and_check();
		spin_unlock_irqrestore(lock_of(held), flags);
	}
};

} // namespace

TEST_P(QueueLocks, NeighboursLockDoesNotStopIt)
{
	run_holding(kNeighbour);
	EXPECT_TRUE(host::violations().empty()) << host::violations().front();
}

TEST_P(QueueLocks, OwnLockIsTheOneItTakes)
{
	run_holding(kQueue);
	expect_violation("spinlock recursion");
}

// The module's order, configuration lock first, is what the host learns
// from the module's own paths; a path that took a queue's lock and then
// the configuration lock would be reported the first time it ran.
TEST_F(DatapathTest, TheModulesLockOrderIsLearnedAndAnInversionReported)
{
	ASSERT_EQ(fn<int(u32)>("allocatequeue")(1), 0);
	ASSERT_EQ(fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue")(
			  0, 2000, host::drivers::WifiDriver::xmit_for(0)),
		  1);
	ASSERT_GE(host::lockdep_dependencies(), 2u) << "config lock before queue 0 and the timer's";
	ASSERT_TRUE(host::violations().empty()) << host::violations().front();
	spinlock_t *queue0 = &mod.sym<pkt_queue_lock>("pktRatelimitLock")[0].lock;

	unsigned long flags;
	spin_lock_irqsave(queue0, flags);
	EXPECT_EQ(fn<int(u32)>("allocatequeue")(1), 1); // takes ratelimit_config_lock
	spin_unlock_irqrestore(queue0, flags);

	expect_violation("possible circular locking dependency detected: ratelimit_config_lock "
			 "taken while holding pktRatelimitLock");
}

INSTANTIATE_TEST_SUITE_P(Ops, QueueLocks, ::testing::ValuesIn(kLockCases),
			 [](const auto &info) { return std::string(info.param.name); });
