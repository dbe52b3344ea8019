// Spinlocks: real mutual exclusion between the host's CPU threads, with owner
// tracking. Recursive locking and unlocking a lock one does not hold are
// reported (host::report) instead of hanging or corrupting the lock.
#pragma once
#include <cstdint>

#include "platform/kernel.h"

namespace host {

struct LockStats {
	uint64_t acquisitions = 0; // successful lock operations
	uint64_t contended = 0;    // of those, how many had to wait
};

LockStats lock_stats(spinlock_t *lock);
void lock_stats_reset(spinlock_t *lock);
bool lock_is_held(spinlock_t *lock);

} // namespace host
