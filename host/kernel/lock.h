// Spinlocks: real mutual exclusion between the host's CPU threads. The
// checking lock (lock.cpp) tracks its owner: recursive locking and unlocking
// a lock one does not hold are reported (host::report) instead of hanging or
// corrupting the lock. The production lock (lock_production.cpp) does
// only what a router's lock does.
#pragma once
#include <cstdint>

#include <sched.h>

#include "platform/kernel.h"

namespace host {

struct LockStats {
	uint64_t acquisitions = 0; // successful lock operations
	uint64_t contended = 0;    // of those, how many had to wait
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

// One turn of a CPU spinning for a lock. A router's CPU spins with
// preemption off, but a host CPU is a thread the system may preempt: when the
// holder, or a ticket ahead of this one, has lost its processor, spinning on
// only burns the time slice it needs. So after a short spin the waiter gives
// its processor away; an uncontended lock never gets here.
inline void cpu_relax_or_yield(unsigned spins)
{
	if (spins < 1024)
		__builtin_ia32_pause();
	else
		sched_yield();
}

} // namespace host
