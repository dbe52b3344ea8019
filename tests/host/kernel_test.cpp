// The host's kernel stand-ins: each catches what a real kernel would punish.
#include "support/fixture.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/host.h"
#include "host/kernel/irq.h"
#include "host/kernel/lock.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "host/kernel/uaccess.h"
#include "platform/kernel.h"

using namespace velmar_test;

namespace {

spinlock_t test_lock;
tasklet_struct test_tasklet;
int tasklet_body_runs;
int irq_seen_hardirq;
int irq_handler_calls;

void count_run(unsigned long)
{
	tasklet_body_runs++;
}

// Notes the context from inside the call, the one moment it can be seen, then schedules the
// tasklet so that a case can tell whether its body ran by the time the raise returned.
irqreturn_t test_isr(int, void *)
{
	irq_handler_calls++;
	irq_seen_hardirq = host::in_hardirq() && host::cpu().irqs_disabled;
	tasklet_hi_schedule(&test_tasklet);
	return IRQ_HANDLED;
}

class Kernel : public HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		test_lock = spinlock_t{};
		spin_lock_init(&test_lock);
		test_tasklet = tasklet_struct{};
		tasklet_init(&test_tasklet, count_run, 0);
		tasklet_body_runs = irq_seen_hardirq = irq_handler_calls = 0;
	}
};

} // namespace

TEST_F(Kernel, SpinlockTracksHolderAndRestoresInterruptState)
{
	unsigned long flags;
	EXPECT_FALSE(host::cpu().irqs_disabled);

	// flags receives the interrupt state from before the lock, enabled here, and the unlock
	// restores that state instead of simply enabling interrupts.
	spin_lock_irqsave(&test_lock, flags);
	EXPECT_EQ(host::spinlocks_held(), 1);
	EXPECT_TRUE(host::cpu().irqs_disabled);
	EXPECT_TRUE(host::lock_is_held(&test_lock));
	spin_unlock_irqrestore(&test_lock, flags);

	EXPECT_EQ(host::spinlocks_held(), 0);
	EXPECT_FALSE(host::cpu().irqs_disabled);
	EXPECT_FALSE(host::lock_is_held(&test_lock));
	EXPECT_EQ(host::lock_stats(&test_lock).acquisitions, 1u);
}

TEST_F(Kernel, RecursiveLockingIsReportedNotAHang)
{
	// Two variables, because a nested save into the same one would overwrite the state that the
	// outer unlock has to restore.
	unsigned long outer, inner;
	spin_lock_irqsave(&test_lock, outer);

	// The holder asks for its own lock. A real spinlock would spin here forever; this call
	// returns, so the case can go on to look for the report.
	spin_lock_irqsave(&test_lock, inner);
	spin_unlock_irqrestore(&test_lock, inner);

	EXPECT_TRUE(host::lock_is_held(&test_lock)); // the inner unlock did not release it
	spin_unlock_irqrestore(&test_lock, outer);
	EXPECT_FALSE(host::lock_is_held(&test_lock));
	expect_violation("spinlock recursion");
}

// The lock order, learned as lockdep learns it: nested acquisitions record
// "held before taken"; an acquisition against a recorded order, directly or
// through a third lock, is reported on its first run, before any deadlock.
struct OrderCase {
	const char *name;
	std::vector<std::pair<int, int>> nestings; // (held, then taken), in turn
	bool inversion;				   // the last nesting inverts the order
};

void PrintTo(const OrderCase &c, std::ostream *os)
{
	*os << c.name;
}

spinlock_t order_locks[3];

class LockOrder
	: public HostTest
	, public ::testing::WithParamInterface<OrderCase> {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		for (spinlock_t &l : order_locks) {
			l = spinlock_t{};
			spin_lock_init(&l);
		}
	}
};

// An inversion is reported as a circular dependency.
TEST_P(LockOrder, InversionIsACycle)
{
	for (auto [outer, inner] : GetParam().nestings) {
		unsigned long f1, f2;
		spin_lock_irqsave(&order_locks[outer], f1);
		spin_lock_irqsave(&order_locks[inner], f2);
		spin_unlock_irqrestore(&order_locks[inner], f2);
		spin_unlock_irqrestore(&order_locks[outer], f1);
	}

	if (GetParam().inversion) {
		expect_violation("possible circular locking dependency detected");
		ASSERT_EQ(host::violations().size(), 1u);
		EXPECT_NE(host::violations()[0].find("order_locks"), std::string::npos)
			<< "the report names the locks: " << host::violations()[0];
	} else {
		EXPECT_TRUE(host::violations().empty()) << host::violations().front();
	}
	EXPECT_EQ(host::spinlocks_held(), 0);
}

INSTANTIATE_TEST_SUITE_P(
	Orders, LockOrder,
	::testing::Values(
		OrderCase{ "SameOrderTwice", { { 0, 1 }, { 0, 1 } }, false },
		OrderCase{ "Inverted", { { 0, 1 }, { 1, 0 } }, true },
		OrderCase{ "InvertedThroughAThird", { { 0, 1 }, { 1, 2 }, { 2, 0 } }, true },
		OrderCase{ "ChainKeptInOrder", { { 0, 1 }, { 1, 2 }, { 0, 2 } }, false },
		OrderCase{ "TwoUnrelatedPairs", { { 0, 1 }, { 2, 1 } }, false }),
	[](const ::testing::TestParamInfo<OrderCase> &i) { return i.param.name; });

TEST_F(HostTest, TheLearnedOrderIsForgottenAtReset)
{
	unsigned long f1, f2;
	for (spinlock_t &l : order_locks)
		spin_lock_init(&l);
	spin_lock_irqsave(&order_locks[0], f1);
	spin_lock_irqsave(&order_locks[1], f2);
	spin_unlock_irqrestore(&order_locks[1], f2);
	spin_unlock_irqrestore(&order_locks[0], f1);
	ASSERT_EQ(host::lockdep_dependencies(), 1u);

	host::kernel_reset();
	spin_lock_irqsave(&order_locks[1], f1);
	spin_lock_irqsave(&order_locks[0], f2);
	spin_unlock_irqrestore(&order_locks[0], f2);
	spin_unlock_irqrestore(&order_locks[1], f1);

	EXPECT_TRUE(host::violations().empty()) << host::violations().front();
	EXPECT_EQ(host::lockdep_dependencies(), 1u);
}

// As under a kernel's lock debugging, a zeroed lock is not an initialised
// one: taking it before spin_lock_init is reported.
TEST_F(Kernel, LockTakenBeforeItsInitIsReported)
{
	spinlock_t fresh = {};
	unsigned long flags;

	spin_lock_irqsave(&fresh, flags);
	spin_unlock_irqrestore(&fresh, flags);
	expect_violation("spinlock bad magic");
	const size_t reported = host::violations().size();

	spin_lock_init(&fresh);
	spin_lock_irqsave(&fresh, flags);
	EXPECT_TRUE(host::lock_is_held(&fresh));
	spin_unlock_irqrestore(&fresh, flags);
	EXPECT_EQ(host::violations().size(), reported);
}

// A lock rule ("caller holds ..."), as a module built with its rules checked
// calls it: held by this CPU it passes; free, or held by another CPU, it is
// reported, naming the lock.
extern "C" void(lockdep_assert_held)(spinlock_t *lock);

TEST_F(Kernel, ALockRuleHoldsOnlyForTheCpuHoldingTheLock)
{
	unsigned long flags;
	spin_lock_irqsave(&test_lock, flags);
	(lockdep_assert_held)(&test_lock);
	spin_unlock_irqrestore(&test_lock, flags);
	EXPECT_EQ(host::violations().size(), 0u) << "held by this CPU";

	(lockdep_assert_held)(&test_lock);
	ASSERT_EQ(host::violations().size(), 1u) << "free";
	EXPECT_EQ(host::violations()[0].rfind("lockdep_assert_held: ", 0), 0u)
		<< host::violations()[0];

	std::atomic<int> step{ 0 };
	std::thread other([&] {
		unsigned long f;
		spin_lock_irqsave(&test_lock, f);
		step = 1;
		while (step.load() != 2)
			std::this_thread::yield();
		spin_unlock_irqrestore(&test_lock, f);
	});
	while (step.load() != 1)
		std::this_thread::yield();
	(lockdep_assert_held)(&test_lock);
	step = 2;
	other.join();
	EXPECT_EQ(host::violations().size(), 2u) << "held by another CPU";
	expect_violation("not held by this CPU");
}

// A CPU that releases a lock and takes it again at once does not overtake
// one that was already spinning for it, as the refill interrupt spins on a
// queue's lock while that queue's sender loops.
TEST_F(Kernel, SpinlockIsTakenInTurn)
{
	std::atomic<bool> waiter_had_it{ false };
	unsigned long flags;
	spin_lock_irqsave(&test_lock, flags);
	std::thread waiter([&] {
		unsigned long f;
		spin_lock_irqsave(&test_lock, f);
		waiter_had_it = true;
		spin_unlock_irqrestore(&test_lock, f);
	});
	// Goes on only once the other thread is counted as spinning. Without this wait, this thread
	// could release and retake the lock before the waiter had asked for it, and the order would
	// prove nothing.
	while (host::lock_waiters(&test_lock) == 0)
		std::this_thread::yield();
	spin_unlock_irqrestore(&test_lock, flags);
	spin_lock_irqsave(&test_lock, flags);
	// Read while this thread holds the lock again. The waiter sets the flag inside its own hold,
	// so true means that its turn came in between.
	EXPECT_TRUE(waiter_had_it) << "the releasing CPU took the lock back first";
	spin_unlock_irqrestore(&test_lock, flags);
	// Joined after the last unlock: had the waiter been overtaken, it would still be spinning, and
	// a join under the lock would hang.
	waiter.join();
}

TEST_F(Kernel, IrqLineRequestFreeAndFaults)
{
	EXPECT_EQ(request_threaded_irq(7, test_isr, nullptr, 0, "a", nullptr), 0);
	EXPECT_EQ(request_threaded_irq(7, test_isr, nullptr, 0, "b", nullptr), -EBUSY);
	free_irq(7, nullptr);
	// The line is free again at this point, so the refusal that follows comes from the injected
	// fault and not from an earlier holder.
	host::irq_fault_busy(7);
	EXPECT_EQ(request_threaded_irq(7, test_isr, nullptr, 0, "a", nullptr), -EBUSY);

	// The failed request left no handler behind, so this raise counts as unhandled.
	host::irq_raise(7);
	EXPECT_EQ(host::irq_unhandled(7), 1u);
}

TEST_F(Kernel, RaisedLineRunsHandlerInHardIrqThenTheTaskletAtIrqExit)
{
	ASSERT_EQ(request_threaded_irq(7, test_isr, nullptr, 0, "t", nullptr), 0);

	host::irq_raise(7);

	EXPECT_EQ(irq_handler_calls, 1);
	EXPECT_EQ(irq_seen_hardirq, 1);
	// No run_softirqs call was made: the raise itself ran the tasklet on its way out.
	EXPECT_EQ(tasklet_body_runs, 1);
	EXPECT_FALSE(host::in_interrupt());
	free_irq(7, nullptr);
}

TEST_F(Kernel, SchedulingAScheduledTaskletDoesNothing)
{
	tasklet_hi_schedule(&test_tasklet);
	tasklet_hi_schedule(&test_tasklet);
	EXPECT_TRUE(host::tasklet_pending(&test_tasklet));

	// The result is the number of tasklets run: two schedules before a run fold into one, and the
	// second call finds nothing left.
	EXPECT_EQ(host::run_softirqs(), 1);
	EXPECT_EQ(tasklet_body_runs, 1);
	EXPECT_EQ(host::run_softirqs(), 0);
}

TEST_F(Kernel, KillLetsAPendingRunFinishAndLeavesNothingScheduled)
{
	tasklet_hi_schedule(&test_tasklet);

	// The pending run takes place before this returns, so the body has run once although the case
	// has not yet called run_softirqs.
	tasklet_kill(&test_tasklet);

	EXPECT_EQ(tasklet_body_runs, 1);
	EXPECT_FALSE(host::tasklet_pending(&test_tasklet));
	EXPECT_EQ(host::run_softirqs(), 0);
}

TEST_F(Kernel, ProcEntriesFollowTheKernelsConventions)
{
	proc_dir_entry *ro = create_proc_entry("velmar/ro", 0, nullptr);
	proc_dir_entry *wo = create_proc_entry("velmar/wo", 0, nullptr);
	ASSERT_TRUE(ro && wo);
	EXPECT_EQ(create_proc_entry("velmar/ro", 0, nullptr), nullptr); // already there
	EXPECT_EQ(create_proc_entry("nodir/x", 0, nullptr), nullptr);	// no such directory
	ro->read_proc = [](char *page, char **, off_t, int, int *, void *) {
		page[0] = 'x';
		return 1;
	};

	// The entry was created with mode 0, which yields a regular file (0100000) readable by all
	// (0444).
	EXPECT_EQ(host::proc_mode("velmar/ro"), 0100444u);
	EXPECT_EQ(host::proc_read("velmar/ro").bytes, "x");
	EXPECT_EQ(host::proc_write("velmar/ro", "1\n"), -EIO); // no write handler
	EXPECT_EQ(host::proc_read("velmar/wo").bytes, "");     // no read handler: empty
	EXPECT_EQ(host::proc_write("velmar/none", "1"), host::kProcNoFile);
	remove_proc_entry("velmar/ro", nullptr);
	remove_proc_entry("velmar/wo", nullptr);
	EXPECT_FALSE(host::proc_exists("velmar/ro"));
}

TEST_F(Kernel, CopyFromUserChecksTheRangeAndZeroesWhatItCouldNotCopy)
{
	uint64_t a = host::user_map("hello");
	char buf[8];

	// Filled with 'z' so that bytes set to zero by a copy can be told from bytes it never touched.
	std::memset(buf, 'z', sizeof(buf));
	// The result is the number of bytes not copied, so 0 means success.
	EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void *>(a), 5), 0u);
	EXPECT_EQ(std::string(buf, 5), "hello");

	std::memset(buf, 'z', sizeof(buf));
	// The mapping holds the five bytes of "hello". From offset 3 just "lo" remains, so 2 of the 4
	// bytes are copied, 2 are reported missing, and those 2 are zeroed in the buffer.
	EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void *>(a + 3), 4),
		  2u); // runs past the mapping
	EXPECT_EQ(std::string(buf, 4), std::string("lo\0\0", 4));

	EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void *>(uintptr_t(0x90000000)), 4),
		  4u); // kernel space
	EXPECT_EQ(copy_from_user(buf, nullptr, 4), 4u);

	host::user_fault_next_copy();
	EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void *>(a), 5), 5u);
	EXPECT_EQ(copy_from_user(buf, reinterpret_cast<const void *>(a), 5),
		  0u); // the fault was one-shot
}

TEST_F(Kernel, SkbPoolAccountsForEveryBufferAndCatchesADoubleFree)
{
	host::SkbPool &pool = host::skb_pool();
	sk_buff *a = pool.alloc(60, 0x7);
	sk_buff *b = pool.alloc(1500);
	EXPECT_EQ(a->len, 60u);
	EXPECT_EQ(a->mark, 0x7u);
	EXPECT_EQ(pool.counts().live, 2u);

	// A new buffer belongs to the caller. It has to be handed to the module before the module's
	// free is legitimate; b stays with the caller and goes back through release, which is why
	// freed ends at 1 and not 2.
	ASSERT_TRUE(pool.transition(a, host::SkbOwner::Caller, host::SkbOwner::Module, "test"));
	dev_kfree_skb_any(a);
	pool.release(b);
	EXPECT_EQ(pool.counts().live, 0u);
	EXPECT_EQ(pool.counts().freed, 1u);

	dev_kfree_skb_any(a);
	EXPECT_EQ(pool.counts().errors, 1u);
	expect_violation("double free");
}

// The free observer hears of every buffer the module frees, once, with the
// owner it had: in the entry's call, or queued. A refused free is not one.
static std::vector<std::pair<uint64_t, host::SkbOwner>> frees_seen;

// Takes no context argument, hence the log at file scope, which the case clears before use.
static void note_free(const host::HostSkb &h, host::SkbOwner was)
{
	frees_seen.emplace_back(h.id, was);
}

TEST_F(Kernel, SkbPoolTellsItsFreeObserverTheOwnerAFreedBufferHad)
{
	host::SkbPool &pool = host::skb_pool();
	frees_seen.clear();
	pool.set_free_observer(&note_free);
	sk_buff *in_call = pool.alloc(60);
	sk_buff *queued = pool.alloc(60);
	ASSERT_TRUE(
		pool.transition(in_call, host::SkbOwner::Caller, host::SkbOwner::InCall, "test"));
	ASSERT_TRUE(
		pool.transition(queued, host::SkbOwner::Caller, host::SkbOwner::Module, "test"));
	// Ids are read while the buffers are still held, not from buffers already given back.
	const uint64_t in_call_id = host::host_skb(in_call)->id,
		       queued_id = host::host_skb(queued)->id;

	dev_kfree_skb_any(in_call);
	dev_kfree_skb_any(queued);
	dev_kfree_skb_any(queued); // a double free: refused, not told
	// Detached before the size assertion, which leaves the test at once when it fails and would
	// otherwise leave the observer in place.
	pool.set_free_observer(nullptr);

	ASSERT_EQ(frees_seen.size(), 2u);
	EXPECT_EQ(frees_seen[0], std::make_pair(in_call_id, host::SkbOwner::InCall));
	EXPECT_EQ(frees_seen[1], std::make_pair(queued_id, host::SkbOwner::Module));
	expect_violation("double free");
}
