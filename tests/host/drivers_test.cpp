// The host's Wi-Fi and QDMA drivers against stand-in module entries: what
// each answer does to a packet's owner, the faults the drivers catch, and
// what they count and report per hand-off.
#include <gtest/gtest.h>

#include <vector>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/context.h"
#include "host/kernel/skb.h"
#include "host/machine/machine.h"
#include "platform/hooks.h"
#include "support/fixture.h"
#include "support/print.h"

using namespace velmar_test;
using host::drivers::QdmaDriver;
using host::drivers::SendOutcome;
using host::drivers::WifiDriver;

namespace {

// What the stand-in entry does with the packet during the call.
enum class Act {
	KeepAnswer0,
	QueueAnswer1,
	XmitAnswer1,
	FreeAnswer1,
	XmitAnswer0,
	FreeAnswer0,
	MarkAnswer0
};

// Global, as is held, because fake_entry is a plain function with no access to the fixture. SetUp
// clears held but leaves act, so a test that sends through fake_entry sets act first.
Act act;
std::vector<sk_buff *> held; // packets the stand-in "queued"

// The answer tells the driver who owns the packet: 0 leaves it with the driver, 1 says the entry
// took it. XmitAnswer0 and FreeAnswer0 break this on purpose: they give the packet away and still
// answer 0.
int fake_entry(sk_buff *skb, u32 idx)
{
	switch (act) {
	case Act::KeepAnswer0: return 0;
	case Act::MarkAnswer0: skb->mark |= 0x10; return 0;
	case Act::QueueAnswer1: held.push_back(skb); return 1;
	case Act::XmitAnswer1: WifiDriver::xmit_for(idx)(skb); return 1;
	case Act::XmitAnswer0: WifiDriver::xmit_for(idx)(skb); return 0;
	case Act::FreeAnswer1: dev_kfree_skb_any(skb); return 1;
	case Act::FreeAnswer0: dev_kfree_skb_any(skb); return 0;
	}
	return 0;
}

class DriverTest : public HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		held.clear();
		soft_ratelimit_enqueue_hook = fake_entry;
		wifi = std::make_unique<WifiDriver>([this] { return now; });
		wifi->set_observer(
			[this](const host::drivers::HandOff &h) { handoffs.push_back(h); });
	}
	void TearDown() override
	{
		// handoffs is declared after wifi and so destroyed before it; resetting here ends the
		// driver while the vector its observer fills still stands.
		wifi.reset();
		HostTest::TearDown();
	}

	uint64_t now = 0; // ps
	std::unique_ptr<WifiDriver> wifi;
	std::vector<host::drivers::HandOff> handoffs;
};

struct OwnerCase {
	// Becomes part of the test's name, so it must be unique and made of letters and digits, as
	// GoogleTest requires.
	const char *name;
	Act act;
	SendOutcome outcome;
	bool mark_changed;
	// passed counts packets the driver sent itself, xmit those handed to its callback; live_after
	// is what the pool still holds right after send. Both violations expect passed 0: despite the
	// answer 0, the driver must not send a packet it no longer owns.
	u64 passed, xmit, live_after;
	const char *violation; // nullptr when none is expected
};

void PrintTo(const OwnerCase &c, std::ostream *os)
{
	*os << c.name << " -> " << outcome_text(c.outcome);
}
const OwnerCase kOwnerCases[] = {
	{ "KeptIsSentByTheDriver", Act::KeepAnswer0, SendOutcome::Passed, false, 1, 0, 0, nullptr },
	{ "KeptWithNewMark", Act::MarkAnswer0, SendOutcome::Passed, true, 1, 0, 0, nullptr },
	{ "Queued", Act::QueueAnswer1, SendOutcome::Queued, false, 0, 0, 1, nullptr },
	{ "SentDuringTheCall", Act::XmitAnswer1, SendOutcome::Sent, false, 0, 1, 0, nullptr },
	{ "FreedDuringTheCall", Act::FreeAnswer1, SendOutcome::Freed, false, 0, 0, 0, nullptr },
	{ "SentYetAnswered0", Act::XmitAnswer0, SendOutcome::Violation, false, 0, 1, 0,
	  "answered 0" },
	{ "FreedYetAnswered0", Act::FreeAnswer0, SendOutcome::Violation, false, 0, 0, 0,
	  "answered 0" },
};

class OwnerTest
	: public DriverTest
	, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(OwnerTest, AnswerSettlesThePacket)
{
	const OwnerCase &c = GetParam();
	act = c.act;

	auto r = wifi->send(3, 100);

	EXPECT_EQ(r.outcome, c.outcome);
	EXPECT_EQ(r.mark_changed, c.mark_changed);
	EXPECT_EQ(wifi->stats(3).sent, 1u);
	EXPECT_EQ(wifi->stats(3).passed, c.passed);
	EXPECT_EQ(wifi->stats(3).xmit, c.xmit);
	EXPECT_EQ(host::skb_pool().counts().live, c.live_after);
	if (c.violation) {
		expect_violation(c.violation);
	}
	// Only the Queued case has anything held; handing it on brings the live count from 1 to 0, so
	// the check below holds for every case.
	for (sk_buff *s : held) { // as the module would: hand on later
		WifiDriver::xmit_for(3)(s);
	}
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, OwnerTest, ::testing::ValuesIn(kOwnerCases),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(DriverTest, HandOffUnderASpinlockIsReported)
{
	act = Act::QueueAnswer1;
	ASSERT_EQ(wifi->send(3, 100).outcome, SendOutcome::Queued);
	spinlock_t lock = {};
	unsigned long flags;
	spin_lock_init(&lock);

	spin_lock_irqsave(&lock, flags);
	// The packet was queued with no lock held, so the violation expected below must come from this
	// call, made inside the locked section.
	WifiDriver::xmit_for(3)(held.at(0));
	spin_unlock_irqrestore(&lock, flags);

	expect_violation("spinlock held");
}

TEST_F(DriverTest, PacketOnTheWrongQueuesCallbackIsReported)
{
	act = Act::QueueAnswer1;
	ASSERT_EQ(wifi->send(3, 100).outcome, SendOutcome::Queued);

	WifiDriver::xmit_for(4)(held.at(0));

	expect_violation("sent on queue 3");
}

TEST_F(DriverTest, SecondHandOffOfOnePacketIsReported)
{
	act = Act::QueueAnswer1;
	ASSERT_EQ(wifi->send(3, 100).outcome, SendOutcome::Queued);
	sk_buff *skb = held.at(0);
	WifiDriver::xmit_for(3)(skb);

	WifiDriver::xmit_for(3)(skb);

	expect_violation("does not hold");
}

TEST_F(DriverTest, CountsBytesMarksAndHandOffTimes)
{
	act = Act::QueueAnswer1;
	now = 1000;
	wifi->send(3, 100, 0x30);
	wifi->send(3, 200, 0x10);
	act = Act::KeepAnswer0;
	wifi->send(3, 50);

	now = 5000;
	WifiDriver::xmit_for(3)(held.at(0));
	now = 7000;
	WifiDriver::xmit_for(3)(held.at(1));

	auto s = wifi->stats(3);
	EXPECT_EQ(s.xmit, 2u);
	EXPECT_EQ(s.xmit_bytes, 300u);
	// Mark 0x30 counts in slot 3 and 0x10 in slot 1: the mark divided by 16.
	EXPECT_EQ(s.xmit_marks[3], 1u);
	EXPECT_EQ(s.xmit_marks[1], 1u);
	EXPECT_EQ(s.passed_bytes, 50u);
	EXPECT_EQ(s.first_xmit_ps, 5000u);
	EXPECT_EQ(s.last_xmit_ps, 7000u);
	// Reports come in the order packets leave: the third packet, passed at once at 1000, precedes
	// the two queued ones, out at 5000 and 7000. It does not count for first_xmit_ps, which is
	// 5000.
	ASSERT_EQ(handoffs.size(), 3u);
	EXPECT_EQ(handoffs[0].exit, host::drivers::Exit::Passed);
	EXPECT_EQ(handoffs[1].sent_ps, 1000u);
	EXPECT_EQ(handoffs[1].out_ps, 5000u);
	EXPECT_EQ(handoffs[2].len, 200u);
	EXPECT_EQ(handoffs[2].mark, 0x10u);
}

TEST_F(DriverTest, NoModuleMeansTheDriverSendsItself)
{
	soft_ratelimit_enqueue_hook = nullptr;

	auto r = wifi->send(3, 100);

	EXPECT_EQ(r.outcome, SendOutcome::Passed);
	EXPECT_EQ(wifi->stats(3).passed, 1u);
	EXPECT_EQ(wifi->allocate(1), -1);
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

TEST_F(DriverTest, WithoutAClockTheDriversReadTheMachine)
{
	soft_qdma_ratelimit_enqueue_hook = nullptr;
	QdmaDriver qdma;
	std::vector<host::drivers::HandOff> seen;
	qdma.set_observer([&](const host::drivers::HandOff &h) { seen.push_back(h); });
	// The fixture's now stays 0, so a stamp of 5 ms shows the machine's time was read; with no
	// hook the packet passes at once and is reported within send.
	host::machine().run_until(5 * host::kPsPerMs);

	qdma.send(64);

	ASSERT_EQ(seen.size(), 1u);
	EXPECT_EQ(seen[0].sent_ps, 5 * host::kPsPerMs);
}

int qdma_queue(sk_buff *skb)
{
	held.push_back(skb);
	return 1;
}

TEST_F(DriverTest, QdmaDriverOwnsItsDequeueHook)
{
	soft_qdma_ratelimit_enqueue_hook = qdma_queue;
	{
		QdmaDriver qdma;
		ASSERT_TRUE(qdma.hook_on());
		ASSERT_EQ(qdma.send(64).outcome, SendOutcome::Queued);

		soft_qdma_ratelimit_dequeue_hook(held.at(0));

		EXPECT_EQ(qdma.stats().xmit, 1u);
		EXPECT_EQ(qdma.stats().xmit_bytes, 64u);
		qdma.set_hook(false);
		EXPECT_EQ(soft_qdma_ratelimit_dequeue_hook, nullptr);
		// On again, so that the null seen after the block is the destructor's doing and not left
		// over from set_hook(false).
		qdma.set_hook(true);
	}
	EXPECT_EQ(soft_qdma_ratelimit_dequeue_hook, nullptr);
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

} // namespace
