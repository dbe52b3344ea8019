// The production spinlock that the benchmarks link: mutual exclusion between
// CPU threads, and the interrupt flag saved, disabled and restored, nested
// sections included. Nothing else is tracked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/lock.h"
#include "platform/kernel.h"
#include "support/concurrency.h"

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

// As many threads as there are processors (more would only convoy behind
// a ticket holder that is not running) race for the lock until each has
// had it often enough; a thread that finds another inside, or increments
// lost from the plain counter, mean the lock let two in.
TEST(ProductionLock, ExcludesOtherThreads)
{
	const unsigned threads_n = velmar_test::racing_threads(4);
	const velmar_test::Rounds rounds(2000, 200000, std::chrono::milliseconds(300));
	uint64_t counter = 0; // plain: only the lock keeps the increments whole
	std::atomic<unsigned> inside{ 0 }, ready{ 0 };
	std::atomic<uint64_t> overlaps{ 0 }, total{ 0 };
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < threads_n; t++)
		threads.emplace_back([&] {
			ready++;
			while (ready.load() < threads_n)
				std::this_thread::yield();
			uint64_t i = 0;
			for (; rounds.more(i); i++) {
				unsigned long flags;
				spin_lock_irqsave(&outer_lock, flags);
				if (inside.fetch_add(1, std::memory_order_relaxed) != 0)
					overlaps.fetch_add(1, std::memory_order_relaxed);
				uint64_t v = counter;
				asm volatile("" ::: "memory");
				counter = v + 1;
				inside.fetch_sub(1, std::memory_order_relaxed);
				spin_unlock_irqrestore(&outer_lock, flags);
			}
			total += i;
		});
	for (std::thread &t : threads)
		t.join();
	EXPECT_EQ(overlaps.load(), 0u) << "a thread found another inside the section";
	EXPECT_EQ(counter, total.load()) << threads_n << " threads";
	EXPECT_FALSE(host::lock_is_held(&outer_lock));
}

} // namespace
