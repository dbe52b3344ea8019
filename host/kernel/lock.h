// Spinlocks: real mutual exclusion between the host's CPU threads. The
// checking lock (lock.cpp) tracks its owner: recursive locking and unlocking
// a lock one does not hold are reported (host::report) instead of hanging or
// corrupting the lock, and so is a lock taken before spin_lock_init set it
// up. The production lock (lock_production.cpp) does
// only what a router's lock does.
#pragma once
#include <atomic>
#include <cstddef>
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

// The lock order, learned as lockdep learns it (checking lock only): each
// lock taken while others are held records "held before taken" for each of
// them; taking a lock whose order is already known the other way round (one
// held lock reachable from it) is reported as a possible circular locking
// dependency, before the lock is waited for, so an inversion is caught on
// the first run of the path without the deadlock having to happen. Each
// lock is its own class, as a statically allocated lock is to lockdep.
// Forgotten at kernel_reset() and, for a module's locks, at its unload.
void lockdep_reset();
void lockdep_forget(uintptr_t lo, uintptr_t hi); // locks in [lo, hi)
size_t lockdep_dependencies();			 // order pairs learned so far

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
