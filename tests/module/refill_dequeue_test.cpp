// Token refill and dequeue: the refill arithmetic, which queues are served,
// index and FIFO order, head-of-line blocking, the QDMA exit, the tasklet's
// schedule semantics, the drop of a head packet larger than its bucket and
// a batch that a reconfiguration overtakes.
#include "datapath_fixture.h"

#include <gmock/gmock.h>

#include "host/kernel/context.h"
#include "host/kernel/loader.h"
#include "host/kernel/log.h"
#include "host/kernel/tasklet.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

// ---- refill ----

struct RefillCase {
	const char *name;
	u32 token_max, per_interval, before, after; // bits
};

void PrintTo(const RefillCase &c, std::ostream *os)
{
	*os << c.name << ": depth " << c.token_max << ", per interval " << c.per_interval
	    << ", q_token " << c.before;
}
// BelowDepth adds up to 10 + 50 = 60, while 100 + 50 is cut to the depth of 120. In SumPast32Bits
// 0xFFFFFFF0 + 0x20 is 0x100000010, which wraps to 0x10 in a u32, so the refill has to cap at the
// depth without trusting a 32-bit sum.
const RefillCase kRefillCases[] = {
	{ "BelowDepth", 120, 50, 10, 60 },
	{ "CappedAtDepth", 120, 50, 100, 120 },
	{ "FullStaysFull", 120, 50, 120, 120 },
	{ "ReachesDepthExactly", 120, 50, 70, 120 },
	{ "SumPast32Bits", 0xFFFFFFFFu, 0x20, 0xFFFFFFF0u, 0xFFFFFFFFu },
};

class RefillTest
	: public DatapathTest
	, public ::testing::WithParamInterface<RefillCase> {};

TEST_P(RefillTest, OneInterrupt)
{
	const RefillCase &c = GetParam();
	limit(9, c.token_max, c.before, c.per_interval);

	tick();

	EXPECT_EQ(q(9).q_token, c.after);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Refill, RefillTest, ::testing::ValuesIn(kRefillCases),
			 [](const auto &i) { return std::string(i.param.name); });

// The packet is queued while the queue is limited, then the limit is taken away directly in the
// queue. One interrupt's 12000 bits would pay for the 1500 bytes, so the packet staying put shows
// that rate_limit gates both refill and service.
TEST_F(DatapathTest, QueueNotLimitedIsNeitherRefilledNorServed)
{
	limit(5, 32000000, 0, 12000);
	shape(5);
	ASSERT_EQ(send(5, 1500).result, 1);
	q(5).rate_limit = 0;

	tick(3);

	EXPECT_EQ(q(5).q_token, 0u);
	EXPECT_EQ(q(5).q_len, 1u);
	EXPECT_TRUE(handoffs.empty());
}

// The token fields are filled in by hand without limit(), so q_token would go from 5 to 15 if the
// refill looked at them alone. The interrupt still schedules the tasklet.
TEST_F(DatapathTest, InterruptWithNoLimitedQueueRunsAnEmptyTask)
{
	auto *tasklet = mod.sym<tasklet_struct>("pkt_dequeue_tasklet");
	q(5).q_token = 5;
	q(5).token_max = 100;
	q(5).token_per_interval = 10;
	const uint64_t runs = host::tasklet_runs(tasklet);

	tick();

	EXPECT_EQ(host::tasklet_runs(tasklet), runs + 1);
	EXPECT_EQ(q(5).q_token, 5u);
	EXPECT_TRUE(handoffs.empty());
}

// Scheduling a tasklet that is already pending adds no second run, but the refill is done in the
// interrupt itself, so 2 × 12000 = 24000 bits are waiting when it runs. They pay for two of the
// three 1500-byte packets.
TEST_F(DatapathTest, TwoInterruptsBeforeOneRunGiveOneRunSeeingBoth)
{
	auto *tasklet = mod.sym<tasklet_struct>("pkt_dequeue_tasklet");
	limit(5, 32000000, 0, 12000);
	shape(5);
	for (int i = 0; i < 3; i++)
		ASSERT_EQ(send(5, 1500).result, 1);
	const uint64_t runs = host::tasklet_runs(tasklet);

	// Both interrupts arrive while this CPU is in softirq context, so the
	// tasklet cannot run in between.
	host::cpu().softirq++;
	tick(2);
	host::cpu().softirq--;
	ASSERT_TRUE(host::tasklet_pending(tasklet));
	ASSERT_EQ(q(5).q_token, 24000u);
	int ran = host::run_softirqs();

	EXPECT_EQ(ran, 1);
	EXPECT_EQ(host::tasklet_runs(tasklet), runs + 1);
	EXPECT_EQ(wifi->stats(5).xmit, 2u);
	EXPECT_EQ(q(5).q_len, 1u);
	EXPECT_EQ(q(5).q_token, 0u);
}

// ---- serving the FIFOs ----

struct HeadCase {
	const char *name;
	u32 q_token;	   // bits when the task runs
	u64 sent;	   // packets handed on in that run
	u32 q_token_after; // bits
};

void PrintTo(const HeadCase &c, std::ostream *os)
{
	*os << c.name << ": q_token " << c.q_token;
}
// 2000 bytes cost 16000 bits and 100 bytes cost 800. At 15999 the small packet could be paid for,
// yet it must wait behind the head; at 16800 both go and nothing is left.
const HeadCase kHeadCases[] = {
	{ "OneBitShortSendsNothing", 15999, 0, 15999 },
	{ "ExactlyEnoughSendsTheHeadOnly", 16000, 1, 0 },
	{ "EnoughForBoth", 16800, 2, 0 },
};

class HeadOfLineTest
	: public DatapathTest
	, public ::testing::WithParamInterface<HeadCase> {};

// Two thousand bytes at the head, then one hundred.
TEST_P(HeadOfLineTest, BigThenSmall)
{
	const HeadCase &c = GetParam();
	limit(5, 32000000, 0);
	shape(5);
	ASSERT_EQ(send(5, 2000).result, 1);
	ASSERT_EQ(send(5, 100).result, 1);
	q(5).q_token = c.q_token;

	tick();

	EXPECT_EQ(wifi->stats(5).xmit, c.sent);
	EXPECT_EQ(q(5).q_token, c.q_token_after);
	EXPECT_EQ(q(5).q_len, 2 - c.sent);
	if (c.sent) {
		EXPECT_EQ(handoffs.at(0).len, 2000u);
	}
}

INSTANTIATE_TEST_SUITE_P(Dequeue, HeadOfLineTest, ::testing::ValuesIn(kHeadCases),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(DatapathTest, OneRunSendsWhatTheTokensPayForInFifoOrder)
{
	// q_out stays at 0 while this level is 0, so the count checked at the end needs it raised.
	setting("q_info_debug_level") = 1;
	limit(5, 32000000, 0);
	shape(5);
	for (u32 tag = 1; tag <= 3; tag++)
		ASSERT_EQ(send(5, 1000, tag).result, 1);
	q(5).q_token = 24000;

	tick();

	ASSERT_EQ(handoffs.size(), 3u);
	for (u32 i = 0; i < 3; i++)
		EXPECT_EQ(handoffs[i].mark, i + 1);
	EXPECT_EQ(q(5).q_token, 0u);
	EXPECT_EQ(q(5).q_out, 3u);
}

TEST_F(DatapathTest, LowerIndexIsServedFirst)
{
	// Queue 7 is also set up first, so neither set-up nor arrival order can explain queue 3
	// leaving first. Each bucket gets 3 × 500 × 8 = 12000 bits, enough to empty its FIFO in the
	// one run.
	for (unsigned idx : { 7u, 3u }) {
		limit(idx, 32000000, 0);
		shape(idx);
	}
	for (int i = 0; i < 3; i++) { // queue 7's packets arrive first
		ASSERT_EQ(send(7, 500).result, 1);
		ASSERT_EQ(send(3, 500).result, 1);
	}
	q(3).q_token = 12000;
	q(7).q_token = 12000;

	tick();

	ASSERT_EQ(handoffs.size(), 6u);
	for (size_t i = 0; i < handoffs.size(); i++)
		EXPECT_EQ(handoffs[i].queue, i < 3 ? 3u : 7u) << "hand-off " << i;
}

TEST_F(DatapathTest, DrainedFifoKeepsTailAndFlag)
{
	limit(5, 32000000, 0);
	shape(5);
	ASSERT_EQ(send(5, 100).result, 1);
	ASSERT_EQ(send(5, 100).result, 1);
	// Kept to compare the address alone: after the drain the tail still holds it although the
	// packet has been handed on, so head or q_len, not tail, tells whether the FIFO is empty.
	sk_buff *last = q(5).tail;
	q(5).q_token = 1600;

	tick();

	EXPECT_EQ(q(5).head, nullptr);
	EXPECT_EQ(q(5).q_len, 0u);
	EXPECT_EQ(q(5).tail, last);
	EXPECT_TRUE(shaping_flag(5));
}

struct QdmaExitCase {
	const char *name;
	bool hook;
	s32 level;
	u32 q_out; // after three interrupts
	u64 qdma_xmit;
	u64 freed;
};

void PrintTo(const QdmaExitCase &c, std::ostream *os)
{
	*os << c.name << ": qdma hook " << (c.hook ? "set" : "null") << ", level " << c.level;
}
// Each interrupt brings 12000 bits, the price of one 1500-byte packet, so three of the five leave
// in every case. Without a hook they are still dequeued, then freed, and q_out counts them at
// level 1 but not at level 0.
const QdmaExitCase kQdmaExitCases[] = {
	{ "HookTakesThem", true, 1, 3, 3, 0 },
	{ "NoHookFreesThemCounted", false, 1, 3, 0, 3 },
	{ "NoHookLevel0Uncounted", false, 0, 0, 0, 3 },
};

class QdmaExitTest
	: public DatapathTest
	, public ::testing::WithParamInterface<QdmaExitCase> {};

TEST_P(QdmaExitTest, OnePacketPerInterrupt)
{
	const QdmaExitCase &c = GetParam();
	setting("q_info_debug_level") = c.level;
	qdma->set_hook(c.hook);
	limit(40, 8800000, 0, 12000);
	shape(40);
	for (int i = 0; i < 5; i++)
		ASSERT_EQ(qdma->send(1500).result, 1);

	tick(3);

	EXPECT_EQ(q(40).q_len, 2u);
	EXPECT_EQ(q(40).q_out, c.q_out);
	EXPECT_EQ(qdma->stats().xmit, c.qdma_xmit);
	EXPECT_EQ(host::skb_pool().counts().freed, c.freed);
}

INSTANTIATE_TEST_SUITE_P(Dequeue, QdmaExitTest, ::testing::ValuesIn(kQdmaExitCases),
			 [](const auto &i) { return std::string(i.param.name); });

// The queue decides the exit, not the sender.
TEST_F(DatapathTest, WifiPacketsOnQueue40LeaveThroughTheQdmaHook)
{
	limit(40, 8800000, 0, 12000);
	shape(40);
	ASSERT_EQ(wifi->send(40, 1500).result, 1);

	tick();

	EXPECT_EQ(qdma->stats().xmit, 1u);
	ASSERT_EQ(handoffs.size(), 1u);
	EXPECT_EQ(handoffs[0].path, 0u);
}

// A head packet queued while the bucket was deep enough, left too large by a
// smaller bucket, is dropped so that the packets behind it flow.
TEST_F(DatapathTest, HeadLargerThanTheBucketIsDroppedAndTheRestFlows)
{
	setting("q_info_debug_level") = 1;
	limit(5, 32000000, 0);
	shape(5);
	ASSERT_EQ(send(5, 2000).result, 1);
	ASSERT_EQ(send(5, 100).result, 1);
	// The 2000-byte head needs 16000 bits, more than the new depth, so no number of refills could
	// pay for it.
	q(5).token_max = 12800;
	q(5).q_token = 12800;

	tick();

	EXPECT_EQ(q(5).q_drop, 1u);
	EXPECT_EQ(q(5).q_out, 1u);
	ASSERT_EQ(handoffs.size(), 1u);
	EXPECT_EQ(handoffs[0].len, 100u);
	// The drop costs no tokens: 12800 less 800 for the 100-byte packet.
	EXPECT_EQ(q(5).q_token, 12000u);
	EXPECT_EQ(host::skb_pool().counts().freed, 1u);
}

// A queue recycled while its last packet is on the way out has no callback
// left: the packet is freed rather than sent through a null pointer.
TEST_F(DatapathTest, MissingTransmitCallbackFrees)
{
	limit(5, 32000000, 0);
	shape(5);
	ASSERT_EQ(send(5, 100).result, 1);
	// Cleared after the send, so the packet is already queued; the 800 bits then pay for it and
	// the run reaches the missing callback.
	q(5).xmit = nullptr;
	q(5).q_token = 800;

	tick();

	EXPECT_EQ(q(5).q_len, 0u);
	EXPECT_EQ(host::skb_pool().counts().freed, 1u);
}

// A reconfiguration that overtakes a batch on its way out frees the rest of
// it, as it frees a backlog: no more leaves after it than the one packet
// whose hand-off had begun, and q_out counts only what was handed on.
struct OvertakeCase {
	const char *name;
	bool recycle; // and taken up again at once; else a new rate
	u32 q_out;    // recycling sets it to 0
};

void PrintTo(const OvertakeCase &c, std::ostream *os)
{
	*os << c.name;
}

const OvertakeCase kOvertakeCases[] = {
	{ "RateChange", false, 1 },
	{ "RecycledAndTakenAgain", true, 0 },
};

class OvertakenBatchTest
	: public DatapathTest
	, public ::testing::WithParamInterface<OvertakeCase> {};

TEST_P(OvertakenBatchTest, RestOfTheBatchIsFreedNotSent)
{
	const OvertakeCase &c = GetParam();
	setting("q_info_debug_level") = 1;
	ASSERT_EQ(wifi->allocate(1), 0);
	ASSERT_EQ(wifi->configure(0, 1000), 1);
	shape(0);
	for (u32 tag = 1; tag <= 4; tag++)
		ASSERT_EQ(send(0, 100, tag).result, 1);
	bool reconfigured = false;
	wifi->set_observer([&](const host::drivers::HandOff &h) {
		handoffs.push_back(h);
		if (reconfigured)
			return;
		reconfigured = true;
		if (c.recycle) {
			EXPECT_EQ(wifi->recycle(0, 1), 0);
			EXPECT_EQ(wifi->allocate(1), 0);
		}
		EXPECT_EQ(wifi->configure(0, 2000), 1);
	});

	tick();

	ASSERT_EQ(handoffs.size(), 1u);
	EXPECT_EQ(handoffs[0].mark, 1u);
	EXPECT_EQ(q(0).q_len, 0u);
	EXPECT_EQ(q(0).q_out, c.q_out);
	EXPECT_EQ(host::skb_pool().counts().freed, 3u);
}

INSTANTIATE_TEST_SUITE_P(Dequeue, OvertakenBatchTest, ::testing::ValuesIn(kOvertakeCases),
			 [](const auto &i) { return std::string(i.param.name); });

// One run's turn on a queue is bounded when it begins: the packets queued
// then plus one per byte's worth of its tokens. A sender that queues a new
// packet at each hand-off gets no more than that; packets that cost a byte
// or more are bounded by the tokens first, as without the bound.
struct TurnBoundCase {
	const char *name;
	u32 len;	  // bytes per packet
	size_t handed_on; // in the one run, of 2 queued and 800 bits of tokens
};

void PrintTo(const TurnBoundCase &c, std::ostream *os)
{
	*os << c.name;
}

const TurnBoundCase kTurnBoundCases[] = {
	{ "EmptyPacketsStopAtTheBound", 0, 2 + 800 / 8 },
	{ "PaidPacketsStopAtTheTokens", 1, 800 / 8 },
};

class TurnBoundTest
	: public DatapathTest
	, public ::testing::WithParamInterface<TurnBoundCase> {};

TEST_P(TurnBoundTest, ASenderKeepingTheFifoFullDoesNotProlongTheRun)
{
	const TurnBoundCase &c = GetParam();
	constexpr u32 kMostSent = 1000; // ends the sender, not the run
	limit(5, 800, 0);
	shape(5);
	for (u32 tag = 1; tag <= 2; tag++)
		ASSERT_EQ(send(5, c.len, tag).result, 1);
	q(5).q_token = 800;
	u32 sent = 0;
	wifi->set_observer([&](const host::drivers::HandOff &h) {
		handoffs.push_back(h);
		if (sent < kMostSent && send(5, c.len, 3 + sent).result == 1)
			sent++;
	});

	tick();

	EXPECT_EQ(handoffs.size(), c.handed_on);
	for (size_t i = 0; i < handoffs.size(); i++)
		EXPECT_EQ(handoffs[i].mark, i + 1) << "FIFO order";
	EXPECT_EQ(q(5).q_len, 2 + sent - handoffs.size());
}

INSTANTIATE_TEST_SUITE_P(Dequeue, TurnBoundTest, ::testing::ValuesIn(kTurnBoundCases),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(DatapathTest, InterruptHandlerSitsInFastInternalMemory)
{
	host::ElfInfo elf = host::elf_read(host::default_module_path());
	ASSERT_TRUE(elf.ok);

	EXPECT_THAT(elf.sections, ::testing::Contains(".imem_text"));
}

} // namespace
