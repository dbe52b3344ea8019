// The production spinlock, for the benchmarks: what a router's
// spin_lock_irqsave costs and nothing more. The interrupt flag is saved and
// disabled, one compare-and-swap takes the word, and a plain release store
// gives it back. Nothing is tracked: no owner, no recursion report, no
// statistics, no count of held locks, so the host's checks that rest on
// those (a transmit callback called under a lock, say) see nothing. Tests
// link the checking lock (lock.cpp); see host/CMakeLists.txt.
#include <atomic>

#include "host/kernel/context.h"
#include "host/kernel/lock.h"

namespace host {
namespace {

// A zeroed word is an unlocked lock, as with the checking lock.
std::atomic<uint32_t> *word(spinlock_t *l) { return reinterpret_cast<std::atomic<uint32_t> *>(l->opaque); }

} // namespace

const char *lock_kind() { return "production"; }
bool lock_stats_kept() { return false; }
LockStats lock_stats(spinlock_t *) { return {}; }
void lock_stats_reset(spinlock_t *) {}
bool lock_is_held(spinlock_t *lock) { return word(lock)->load(std::memory_order_relaxed) != 0; }

} // namespace host

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	host::CpuContext &c = host::cpu();
	unsigned long flags = c.irqs_disabled;
	std::atomic<uint32_t> *w = host::word(lock);

	c.irqs_disabled = true;
	for (;;) {
		uint32_t expect = 0;
		if (w->compare_exchange_weak(expect, 1, std::memory_order_acquire, std::memory_order_relaxed))
			return flags;
		while (w->load(std::memory_order_relaxed))
			__builtin_ia32_pause();
	}
}

extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	host::word(lock)->store(0, std::memory_order_release);
	host::cpu().irqs_disabled = flags != 0;
}
