// The production spinlock that the benchmarks link: mutual exclusion between
// CPU threads, and the interrupt flag saved, disabled and restored, nested
// sections included. Nothing else is tracked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/lock.h"
#include "platform/kernel.h"

namespace {

// Shared by the tests below, so each test has to leave both released.
spinlock_t outer_lock, inner_lock;

// Guards the tests below: with another lock linked, their results would say nothing about the
// production one.
TEST(ProductionLock, IsTheOneLinked)
{
	EXPECT_STREQ(host::lock_kind(), "production");
	EXPECT_FALSE(host::lock_stats_kept());
}

TEST(ProductionLock, SavesDisablesAndRestoresTheInterruptFlag)
{
	unsigned long outer, inner;
	ASSERT_FALSE(host::cpu().irqs_disabled);

	spin_lock_irqsave(&outer_lock, outer);
	EXPECT_TRUE(host::cpu().irqs_disabled);
	EXPECT_TRUE(host::lock_is_held(&outer_lock));
	// Saves the flag as already disabled, so the matching restore must leave interrupts off until
	// the outer section ends.
	spin_lock_irqsave(&inner_lock, inner);
	spin_unlock_irqrestore(&inner_lock, inner);
	EXPECT_TRUE(host::cpu().irqs_disabled)
		<< "the inner section restored the outer one's state";
	EXPECT_FALSE(host::lock_is_held(&inner_lock));
	spin_unlock_irqrestore(&outer_lock, outer);

	EXPECT_FALSE(host::cpu().irqs_disabled);
	EXPECT_FALSE(host::lock_is_held(&outer_lock));
}

TEST(ProductionLock, IsTakenInTurn)
{
	std::atomic<bool> waiter_had_it{ false };
	unsigned long flags;
	spin_lock_irqsave(&outer_lock, flags);
	std::thread waiter([&] {
		unsigned long f;
		spin_lock_irqsave(&outer_lock, f);
		waiter_had_it = true;
		spin_unlock_irqrestore(&outer_lock, f);
	});
	// The release must not come before the waiter is queued, or this thread could rightly take the
	// lock again first and the check below would fail by chance.
	while (host::lock_waiters(&outer_lock) == 0)
		std::this_thread::yield();
	spin_unlock_irqrestore(&outer_lock, flags);
	spin_lock_irqsave(&outer_lock, flags);
	EXPECT_TRUE(waiter_had_it) << "the releasing CPU took the lock back first";
	spin_unlock_irqrestore(&outer_lock, flags);
	// The waiter holds references to locals of this test, so it must end before they do.
	waiter.join();
}

TEST(ProductionLock, ExcludesOtherThreads)
{
	constexpr unsigned kThreads = 4;
	constexpr unsigned kRounds = 200000;
	uint64_t counter = 0; // plain: only the lock keeps the increments whole
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < kThreads; t++)
		threads.emplace_back([&] {
			for (unsigned i = 0; i < kRounds; i++) {
				unsigned long flags;
				spin_lock_irqsave(&outer_lock, flags);
				uint64_t v = counter;
				// A compiler barrier that keeps the load and the store apart instead of merged
				// into one addition. Without exclusion two threads could both read 7 and both
				// store 8, losing an increment, and the total would fall short of 4 × 200000 =
				// 800000.
				asm volatile("" ::: "memory");
				counter = v + 1;
				spin_unlock_irqrestore(&outer_lock, flags);
			}
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(counter, uint64_t{ kThreads } * kRounds);
	EXPECT_FALSE(host::lock_is_held(&outer_lock));
}

} // namespace
