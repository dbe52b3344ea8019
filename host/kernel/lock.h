// Spinlocks: real mutual exclusion between the host's CPU threads. The
// checking lock (lock.cpp) tracks its owner: recursive locking and unlocking
// a lock one does not hold are reported (host::report) instead of hanging or
// corrupting the lock. The production lock (lock_production.cpp) does
// only what a router's lock does.
#pragma once
#include <atomic>
#include <cstdint>

#include <sched.h>

#include "platform/kernel.h"

namespace host {

struct LockStats {
	uint64_t acquisitions = 0; // successful lock operations
	uint64_t contended = 0;	   // of those, how many had to wait
};

// Which lock the executable links: "checking" (every test) or "production"
// (benchmarks: no owner, recursion or statistics; lock_stats() is all 0).
const char *lock_kind();
bool lock_stats_kept();

LockStats lock_stats(spinlock_t *lock);
void lock_stats_reset(spinlock_t *lock);
bool lock_is_held(spinlock_t *lock);
// CPUs spinning for the lock now (waiting behind its holder).
unsigned lock_waiters(spinlock_t *lock);

// Spins until `serving` reaches `ticket`, then returns `ret`. A router's CPU
// spins with preemption off, but a host CPU is a thread the system may
// preempt: when the holder, or a ticket ahead of this one, has lost its
// processor, spinning on only burns the time slice it needs. So after a short
// spin the waiter gives its processor away. Out of line and reached by a tail
// call, so that the uncontended lock stays a leaf with no frame to set up.
[[gnu::noinline, gnu::cold]] inline unsigned long
spin_until_turn(const std::atomic<uint32_t> &serving, uint32_t ticket, unsigned long ret)
{
	for (unsigned spins = 0; serving.load(std::memory_order_acquire) != ticket; spins++) {
		if (spins < 1024)
			__builtin_ia32_pause();
		else
			sched_yield();
	}
	return ret;
}

} // namespace host
