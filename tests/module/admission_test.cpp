// Packet admission: the token test and shaping, the FIFO limits, the
// out-of-range index, CAR policing and its marks, the traces and counters,
// and packets too large for their bucket.
#include "datapath_fixture.h"

#include "host/kernel/log.h"
#include "support/print.h"

using namespace velmar_test;
using host::drivers::SendOutcome;

namespace {

// The way in and the queue are kept apart because two ways in share queue 40: index 40 on the
// ordinary entry, and kQdma. A test sets up and checks state by `queue`, but sends by `entry`.
struct Entry {
	const char *name;
	unsigned entry; // queue index on the ordinary entry, or kQdma
	unsigned queue; // the queue it lands on
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type it prints. Without it a failing case would be shown as raw bytes.
void PrintTo(const Entry &c, std::ostream *os)
{
	*os << c.name << ": entry " << c.entry << ", queue " << c.queue;
}
const Entry kEntries[] = {
	{ "Wifi5", 5, 5 },
	{ "Wifi40", 40, 40 },
	{ "Qdma", kQdma, 40 },
};

// ---- token test and shaping ----

struct TokenCase {
	const char *name;
	u32 q_token;  // bits before the packet
	bool shaping; // flag before the packet
	// 0 hands the packet back to the caller; 1 means it has been taken, whether queued, sent or
	// freed.
	int result;
	u32 q_token_after; // bits
	bool shaping_after;
	u32 q_len_after;
};

void PrintTo(const TokenCase &c, std::ostream *os)
{
	*os << c.name << ": q_token " << c.q_token << ", shaping " << c.shaping;
}
// The test compares bits: 1500 bytes need 1500 * 8 = 12000. With 12000 tokens the packet passes
// and leaves 0. With 11999 it is queued, the tokens stay as they were and the flag goes up. Once
// the flag is up, even 50000 tokens do not let a new packet past the FIFO.
const TokenCase kTokenCases[] = {
	{ "ExactlyEnoughPasses", 12000, false, 0, 0, false, 0 },
	{ "OneBitShortStartsShaping", 11999, false, 1, 11999, true, 1 },
	{ "ShapingQueuesUncharged", 50000, true, 1, 50000, true, 1 },
};

// The parameter comes in through WithParamInterface, not TestWithParam, because DatapathTest is
// itself a plain fixture that the TEST_F cases here use directly.
class TokenTest
	: public DatapathTest
	, public ::testing::WithParamInterface<std::tuple<Entry, TokenCase>> {};

TEST_P(TokenTest, FifteenHundredBytePacket)
{
	const auto &[e, c] = GetParam();
	limit(e.queue, 32000000, c.q_token);
	shaping()[e.queue] = c.shaping;

	auto r = send(e.entry, 1500);

	EXPECT_EQ(r.result, c.result);
	EXPECT_EQ(r.outcome, c.result ? SendOutcome::Queued : SendOutcome::Passed);
	EXPECT_EQ(q(e.queue).q_token, c.q_token_after);
	EXPECT_EQ(shaping_flag(e.queue), c.shaping_after);
	EXPECT_EQ(q(e.queue).q_len, c.q_len_after);
}

// Combine runs each token case through each entry, nine tests in all. The names must be unique and
// hold just letters, digits and underscores, hence the joined form such as
// Wifi5_ExactlyEnoughPasses.
INSTANTIATE_TEST_SUITE_P(Admission, TokenTest,
			 ::testing::Combine(::testing::ValuesIn(kEntries),
					    ::testing::ValuesIn(kTokenCases)),
			 [](const auto &i) {
				 return std::string(std::get<0>(i.param).name) + "_" +
					std::get<1>(i.param).name;
			 });

// The tick adds 12000 to the 11999 tokens held and the queued packet takes 12000, so 11999 are
// left and the FIFO is empty. The next packet needs a mere 800 bits and is still queued uncharged,
// because an empty FIFO does not clear the flag.
TEST_F(DatapathTest, ShapingFlagSticksAfterTheFifoDrains)
{
	limit(5, 32000000, 11999, 12000);
	ASSERT_EQ(send(5, 1500).result, 1);

	tick(); // refill to 23999, the queued packet goes
	ASSERT_EQ(wifi->stats(5).xmit, 1u);
	auto r = send(5, 100); // 800 bits would be covered

	EXPECT_EQ(r.outcome, SendOutcome::Queued);
	EXPECT_EQ(q(5).q_token, 11999u);
	EXPECT_TRUE(shaping_flag(5));
}

// ---- queues that are not limited ----

class NotLimitedTest
	: public DatapathTest
	, public ::testing::WithParamInterface<std::tuple<Entry, bool>> {};

TEST_P(NotLimitedTest, PassesUntouched)
{
	const auto &[e, car] = GetParam();
	setting("qos_car_enable") = car;
	// 777 bits are also far too few for 1500 bytes, so a token test made by mistake would queue or
	// mark the packet instead of passing it.
	q(e.queue).q_token = 777; // stale tokens must not be charged

	// The mark carries 0xA in bits 4 to 7, the field CAR rewrites to 1 or 3, so any marking here
	// would show.
	auto r = send(e.entry, 1500, 0xA5);

	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.mark, 0xA5u);
	EXPECT_FALSE(r.mark_changed);
	EXPECT_EQ(q(e.queue).q_token, 777u);
	EXPECT_EQ(q(e.queue).q_len, 0u);
	EXPECT_FALSE(shaping_flag(e.queue));
}

INSTANTIATE_TEST_SUITE_P(Admission, NotLimitedTest,
			 ::testing::Combine(::testing::ValuesIn(kEntries), ::testing::Bool()),
			 [](const auto &i) {
				 return std::string(std::get<0>(i.param).name) +
					(std::get<1>(i.param) ? "_Car" : "_Shaping");
			 });

// ---- index out of range ----

struct RangeCase {
	const char *name;
	// Unsigned, so that -1 arrives as 0xFFFFFFFF and has to be refused like 41, the first index
	// past the end. The trace prints the same value as signed.
	u32 idx;
	s32 level;
	const char *log;
};

void PrintTo(const RangeCase &c, std::ostream *os)
{
	*os << c.name << ": idx " << c.idx << ", level " << c.level;
}
// The error is logged at level 0 too, while the index trace needs level 3 and comes before the
// range check. The whole log is compared, so an extra line fails the case as well.
const RangeCase kRangeCases[] = {
	{ "Idx41", 41, 0, "error,the queue idx is out of range form 0~40\n" },
	{ "Idx41Trace", 41, 3, "queueidx:41\nerror,the queue idx is out of range form 0~40\n" },
	{ "MinusOne", 0xFFFFFFFFu, 0, "error,the queue idx is out of range form 0~40\n" },
	{ "MinusOneTrace", 0xFFFFFFFFu, 3,
	  "queueidx:-1\nerror,the queue idx is out of range form 0~40\n" },
};

class RangeTest
	: public DatapathTest
	, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, HandedBackWithTheMessage)
{
	const RangeCase &c = GetParam();
	setting("q_info_debug_level") = c.level;

	auto r = send(c.idx, 1500);

	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.outcome, SendOutcome::Passed);
	EXPECT_EQ(host::klog_read(), c.log);
	// The harness counts under the index as it was sent, even one that names no queue.
	EXPECT_EQ(wifi->stats(c.idx).passed, 1u);
}

INSTANTIATE_TEST_SUITE_P(Admission, RangeTest, ::testing::ValuesIn(kRangeCases),
			 [](const auto &i) { return std::string(i.param.name); });

// ---- FIFO limits ----

struct LimitCase {
	const char *name;
	unsigned entry;
	// Queue 40 does not use this setting: its cases put 0 here and still hold 5000 packets.
	s32 q_max_len; // setting for queues 0..39
	u32 queued;    // packets already on the FIFO
	s32 level;
	SendOutcome outcome;
	u32 q_len_after;
	u32 q_drop_after;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
	*os << c.name << ": entry " << c.entry << ", q_max_len " << c.q_max_len << ", queued "
	    << c.queued << ", level " << c.level << " -> " << outcome_text(c.outcome);
}
// The length is checked before the append: at 255 of 256 the packet goes in and makes 256, at 256
// it is freed. A limit of 0 therefore refuses a packet even on an empty FIFO. A drop is counted at
// a nonzero level and goes uncounted at level 0.
const LimitCase kLimitCases[] = {
	{ "OneBelow256Appends", 5, 256, 255, 1, SendOutcome::Queued, 256, 0 },
	{ "At256DropsCounted", 5, 256, 256, 1, SendOutcome::Freed, 256, 1 },
	{ "At256DropsUncountedAtLevel0", 5, 256, 256, 0, SendOutcome::Freed, 256, 0 },
	{ "Zero", 5, 0, 0, 2, SendOutcome::Freed, 0, 1 },
	{ "QdmaOneBelow5000Appends", kQdma, 0, 4999, 1, SendOutcome::Queued, 5000, 0 },
	{ "QdmaAt5000Drops", kQdma, 0, 5000, 1, SendOutcome::Freed, 5000, 1 },
	{ "Wifi40UsesTheQdmaLimit", 40, 0, 4999, 1, SendOutcome::Queued, 5000, 0 },
};

class FifoLimitTest
	: public DatapathTest
	, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FifoLimitTest, AppendOrDrop)
{
	const LimitCase &c = GetParam();
	const unsigned queue = c.entry == kQdma ? 40 : c.entry;
	// No tokens and a raised shaping flag send each packet to the FIFO, so the length limit alone
	// decides its fate.
	limit(queue, 32000000, 0);
	shape(queue);
	// The fill runs before the case's settings are made. It thus meets the fixture's own length
	// limit, and it is not counted, which is why q_in below is 1 and not 256.
	for (u32 i = 0; i < c.queued; i++)
		ASSERT_EQ(send(c.entry, 64).outcome, SendOutcome::Queued);
	setting("q_max_len") = c.q_max_len;
	setting("q_info_debug_level") = c.level;

	auto r = send(c.entry, 64);

	EXPECT_EQ(r.result, 1);
	EXPECT_EQ(r.outcome, c.outcome);
	EXPECT_EQ(q(queue).q_len, c.q_len_after);
	EXPECT_EQ(q(queue).q_drop, c.q_drop_after);
	EXPECT_EQ(q(queue).q_in, c.level && c.outcome == SendOutcome::Queued ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Admission, FifoLimitTest, ::testing::ValuesIn(kLimitCases),
			 [](const auto &i) { return std::string(i.param.name); });

// After a drain the head is null but the tail still points at a packet that has left. An append
// must therefore judge emptiness by the head; going by the tail would link the new packet behind
// the departed one and leave it unreachable from the queue.
TEST_F(DatapathTest, AppendAfterDrainMakesANewHead)
{
	limit(5, 32000000, 0, 800);
	shape(5);
	ASSERT_EQ(send(5, 100).result, 1);
	tick();
	ASSERT_EQ(q(5).head, nullptr);
	ASSERT_NE(q(5).tail, nullptr); // still names the packet just sent

	ASSERT_EQ(send(5, 64).result, 1);

	EXPECT_NE(q(5).head, nullptr);
	EXPECT_EQ(q(5).head, q(5).tail);
	EXPECT_EQ(q(5).head->next, nullptr);
	EXPECT_EQ(q(5).q_len, 1u);
}

// ---- CAR policing ----

struct CarCase {
	const char *name;
	u32 q_token;
	u32 mark_in;
	int result;
	u32 mark_out;
	u32 q_token_after;
};

void PrintTo(const CarCase &c, std::ostream *os)
{
	*os << c.name << ": q_token " << c.q_token << ", mark " << hex(c.mark_in) << " -> "
	    << c.result << ":" << hex(c.mark_out);
}
// Policing charges 24 bytes more per packet than shaping does: (1500 + 24) * 8 = 12192 bits. The
// verdict replaces bits 4 to 7 of the mark, with 3 for conforming and 1 for short, and keeps the
// rest: 0xABCD0FCF becomes 0xABCD0F3F or 0xABCD0F1F. A short packet is not charged.
const CarCase kCarCases[] = {
	{ "ConformingExactly", 12192, 0, 1, 0x30, 0 },
	{ "OneBitShort", 12191, 0, 0, 0x10, 12191 },
	{ "ConformingKeepsOtherBits", 20000, 0xABCD0FCF, 1, 0xABCD0F3F, 20000 - 12192 },
	{ "ShortKeepsOtherBits", 0, 0xABCD0FCF, 0, 0xABCD0F1F, 0 },
};

class CarTest
	: public DatapathTest
	, public ::testing::WithParamInterface<CarCase> {};

TEST_P(CarTest, PolicesFifteenHundredBytes)
{
	const CarCase &c = GetParam();
	setting("qos_car_enable") = 1;
	setting("q_info_debug_level") = 1;
	limit(5, 32000000, c.q_token);

	auto r = send(5, 1500, c.mark_in);

	EXPECT_EQ(r.result, c.result);
	// Under CAR a conforming packet is transmitted at once and a short one goes back to the
	// caller, so neither touches the FIFO or its counters, even at level 1.
	EXPECT_EQ(r.outcome, c.result ? SendOutcome::Sent : SendOutcome::Passed);
	EXPECT_EQ(r.mark, c.mark_out);
	EXPECT_EQ(q(5).q_token, c.q_token_after);
	EXPECT_EQ(wifi->stats(5).xmit, c.result ? 1u : 0u);
	EXPECT_FALSE(shaping_flag(5));
	EXPECT_EQ(q(5).q_len, 0u);
	EXPECT_EQ(q(5).q_in, 0u);
	EXPECT_EQ(q(5).q_drop, 0u);
}

INSTANTIATE_TEST_SUITE_P(Admission, CarTest, ::testing::ValuesIn(kCarCases),
			 [](const auto &i) { return std::string(i.param.name); });

// The packet is queued while CAR is off and leaves after it is switched on. One refill of 12000
// bits is enough, so the drain charges the bare 1500 bytes and not the 12192 bits of policing.
TEST_F(DatapathTest, CarLeavesQueuedPacketsToTheTask)
{
	limit(5, 32000000, 0, 12000);
	shape(5);
	ASSERT_EQ(send(5, 1500).result, 1);
	setting("qos_car_enable") = 1;

	tick();

	EXPECT_EQ(wifi->stats(5).xmit, 1u);
	EXPECT_EQ(q(5).q_len, 0u);
	EXPECT_TRUE(shaping_flag(5)); // acts again once CAR is off
}

// Queue 40 has no transmit callback: a conforming packet leaves through the
// QDMA dequeue hook, queue 40's own exit, and is freed when that is unset.
struct Car40Case {
	const char *name;
	bool hook;
	u32 q_token;
	int result;
	u32 mark;
	u64 qdma_xmit;
	u64 freed;
};

void PrintTo(const Car40Case &c, std::ostream *os)
{
	*os << c.name << ": qdma hook " << (c.hook ? "set" : "null") << ", q_token " << c.q_token;
}
// A conforming packet gives result 1 with or without the hook, as the caller has lost it either
// way. A short one is handed back before the hook matters.
const Car40Case kCar40Cases[] = {
	{ "ConformingToDequeueHook", true, 12192, 1, 0x30, 1, 0 },
	{ "ConformingFreedWithoutHook", false, 12192, 1, 0x30, 0, 1 },
	{ "ShortHandedBack", true, 12191, 0, 0x10, 0, 0 },
};

class Car40Test
	: public DatapathTest
	, public ::testing::WithParamInterface<Car40Case> {};

TEST_P(Car40Test, OrdinaryEntry)
{
	const Car40Case &c = GetParam();
	setting("qos_car_enable") = 1;
	qdma->set_hook(c.hook);
	limit(40, 8800000, c.q_token);

	auto r = send(40, 1500);

	EXPECT_EQ(r.result, c.result);
	EXPECT_EQ(r.outcome, !c.result ? SendOutcome::Passed :
			     c.hook    ? SendOutcome::Sent :
					 SendOutcome::Freed);
	EXPECT_EQ(qdma->stats().xmit, c.qdma_xmit);
	EXPECT_EQ(host::skb_pool().counts().freed, c.freed);
	// A freed packet is left out: the mark is compared where the packet was handed back or reached
	// the hook.
	if (c.result == 0 || c.hook) {
		EXPECT_EQ(r.mark, c.mark);
	}
	// The mark recorded at the handoff shows that it was set before the hook got the packet, not
	// after.
	if (c.qdma_xmit) {
		EXPECT_EQ(handoffs.at(0).mark, c.mark);
	}
}

INSTANTIATE_TEST_SUITE_P(Admission, Car40Test, ::testing::ValuesIn(kCar40Cases),
			 [](const auto &i) { return std::string(i.param.name); });

// The QDMA entry does not police. One bit short of 12000, the packet is queued with its mark
// untouched, where the ordinary entry would hand it back marked.
TEST_F(DatapathTest, QdmaEntryShapesInCarMode)
{
	setting("qos_car_enable") = 1;
	limit(40, 8800000, 11999);

	auto r = qdma->send(1500);

	EXPECT_EQ(r.outcome, SendOutcome::Queued);
	EXPECT_FALSE(r.mark_changed);
	EXPECT_TRUE(shaping_flag(40));
	EXPECT_EQ(q(40).q_token, 11999u);
	EXPECT_EQ(q(40).q_len, 1u);
}

// ---- traces and counters by level ----

struct LevelCase {
	const char *name;
	s32 level;
	const char *log; // a packet that passes, then one that is queued, on queue 5
	u32 q_in;
};

void PrintTo(const LevelCase &c, std::ostream *os)
{
	*os << c.name << ": level " << c.level;
}
// Counting needs a nonzero level, so -5 counts, while tracing compares the level as signed and
// stays quiet. The first packet spends all 12000 tokens and passes uncounted; the second finds
// none and is queued, so q_in is 1.
const LevelCase kLevelCases[] = {
	{ "Level0", 0, "", 0 },
	{ "Level2", 2, "", 1 },
	{ "Level3", 3, "queueidx:5\nhas enough tokens\nqueueidx:5\nenqueue:5\n", 1 },
	{ "NegativeIsQuietButCounts", -5, "", 1 },
};

class LevelTest
	: public DatapathTest
	, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, TracesAndCounters)
{
	const LevelCase &c = GetParam();
	setting("q_info_debug_level") = c.level;
	limit(5, 32000000, 12000);

	ASSERT_EQ(send(5, 1500).result, 0);
	ASSERT_EQ(send(5, 1500).result, 1);

	EXPECT_EQ(host::klog_read(), c.log);
	EXPECT_EQ(q(5).q_in, c.q_in);
}

INSTANTIATE_TEST_SUITE_P(Admission, LevelTest, ::testing::ValuesIn(kLevelCases),
			 [](const auto &i) { return std::string(i.param.name); });

// At level 3, what each entry and mode traces: the QDMA entry has no
// "queueidx" of its own, CAR policing traces nothing past it.
struct EntryTraceCase {
	const char *name;
	unsigned entry; // queue index on the ordinary entry, or kQdma
	unsigned queue;
	s32 car;
	const char *log; // a packet that fits exactly, then one that does not
};

void PrintTo(const EntryTraceCase &c, std::ostream *os)
{
	*os << c.name << ": entry " << c.entry << ", queue " << c.queue << ", qos_car " << c.car;
}
const EntryTraceCase kEntryTraceCases[] = {
	{ "Wifi40Shaping", 40, 40, 0, "queueidx:40\nhas enough tokens\nqueueidx:40\nenqueue:40\n" },
	{ "QdmaEntry", kQdma, 40, 0, "has enough tokens\nenqueue:40\n" },
	{ "QdmaEntryInCarMode", kQdma, 40, 1, "has enough tokens\nenqueue:40\n" },
	{ "Wifi5Car", 5, 5, 1, "queueidx:5\nqueueidx:5\n" },
};

class EntryTraceTest
	: public DatapathTest
	, public ::testing::WithParamInterface<EntryTraceCase> {};

TEST_P(EntryTraceTest, TracesAtLevelThree)
{
	const EntryTraceCase &c = GetParam();
	// Policing turns the results round: the packet that fits is sent and gives 1, the one that
	// does not is handed back with 0. Shaping gives 0 and then 1. The tokens fit one packet
	// exactly in either mode, with the extra 24 bytes added for policing.
	const bool policed = c.car && c.entry != kQdma;
	setting("q_info_debug_level") = 3;
	setting("qos_car_enable") = c.car;
	limit(c.queue, 32000000, policed ? (1500 + 24) * 8 : 1500 * 8);

	ASSERT_EQ(send(c.entry, 1500).result, policed ? 1 : 0);
	ASSERT_EQ(send(c.entry, 1500).result, policed ? 0 : 1);

	EXPECT_EQ(host::klog_read(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Admission, EntryTraceTest, ::testing::ValuesIn(kEntryTraceCases),
			 [](const auto &i) { return std::string(i.param.name); });

// ---- packets larger than the whole bucket ----

struct OversizeCase {
	const char *name;
	u32 len; // bytes, on a 12800-bit bucket
	s32 level;
	SendOutcome outcome;
	u32 q_drop;
};

void PrintTo(const OversizeCase &c, std::ostream *os)
{
	*os << c.name << ": len " << c.len << ", level " << c.level << " -> "
	    << outcome_text(c.outcome);
}
// The bucket holds 12800 / 8 = 1600 bytes. A packet of 1601 needs 12808 bits, more than the tokens
// can ever reach, so at the head of the FIFO it would block those behind it for good.
const OversizeCase kOversizeCases[] = {
	{ "FitsExactly", 1600, 1, SendOutcome::Queued, 0 },
	{ "OneByteTooLarge", 1601, 1, SendOutcome::Freed, 1 },
	{ "TooLargeUncountedAtLevel0", 9000, 0, SendOutcome::Freed, 0 },
};

class OversizeTest
	: public DatapathTest
	, public ::testing::WithParamInterface<OversizeCase> {};

// Dropped at append, so the queue flows on.
TEST_P(OversizeTest, DroppedAtAppend)
{
	const OversizeCase &c = GetParam();
	setting("q_info_debug_level") = c.level;
	limit(5, 12800, 0, 12800);
	shape(5);

	auto r = send(5, c.len);
	ASSERT_EQ(send(5, 100).outcome, SendOutcome::Queued);
	// Two ticks are needed when the first packet fits: its 1600 bytes use up the whole first
	// refill, and the 100-byte packet behind it goes on the second. When the first was dropped,
	// the small one is the single transmit.
	tick(2);

	EXPECT_EQ(r.result, 1);
	EXPECT_EQ(r.outcome, c.outcome);
	EXPECT_EQ(q(5).q_drop, c.q_drop);
	EXPECT_EQ(wifi->stats(5).xmit, c.outcome == SendOutcome::Queued ? 2u : 1u);
	EXPECT_EQ(q(5).q_len, 0u);
	EXPECT_EQ(host::klog_read(), "");
}

INSTANTIATE_TEST_SUITE_P(Admission, OversizeTest, ::testing::ValuesIn(kOversizeCases),
			 [](const auto &i) { return std::string(i.param.name); });

} // namespace
