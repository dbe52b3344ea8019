#include "host/kernel/lock.h"

#include <atomic>
#include <new>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"

namespace host {
namespace {

// Layout of a spinlock_t in the host: a ticket lock, fair as the router's
// (2.6.36's MIPS spinlock is one) and Linux's queued spinlock are, so that a
// CPU that releases and retakes a lock in a loop cannot starve another one
// spinning on it, such as the refill interrupt on the timer's CPU. A zeroed
// spinlock_t is an unlocked one, so the module's constant-initialised lock
// needs no init call.
struct HostSpinlock {
	std::atomic<uint32_t> next;    // the next ticket to hand out
	std::atomic<uint32_t> serving; // the ticket that holds the lock
	std::atomic<uintptr_t> owner;  // token of the holding thread, 0 if none
	uint64_t acquisitions;	       // written only by the holder
	uint64_t contended;
};
static_assert(sizeof(HostSpinlock) <= sizeof(spinlock_t));

HostSpinlock *hs(spinlock_t *l)
{
	return reinterpret_cast<HostSpinlock *>(l->opaque);
}

uintptr_t self_token()
{
	thread_local char token;
	return reinterpret_cast<uintptr_t>(&token);
}

} // namespace

const char *lock_kind()
{
	return "checking";
}
bool lock_stats_kept()
{
	return true;
}

LockStats lock_stats(spinlock_t *lock)
{
	return { hs(lock)->acquisitions, hs(lock)->contended };
}

void lock_stats_reset(spinlock_t *lock)
{
	hs(lock)->acquisitions = 0;
	hs(lock)->contended = 0;
}

bool lock_is_held(spinlock_t *lock)
{
	HostSpinlock *l = hs(lock);
	return l->next.load(std::memory_order_relaxed) !=
	       l->serving.load(std::memory_order_relaxed);
}

unsigned lock_waiters(spinlock_t *lock)
{
	HostSpinlock *l = hs(lock);
	uint32_t queued = l->next.load(std::memory_order_relaxed) -
			  l->serving.load(std::memory_order_relaxed);
	return queued ? queued - 1 : 0;
}

} // namespace host

using host::HostSpinlock;

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	host::CpuContext &c = host::cpu();
	unsigned long flags = c.irqs_disabled ? 1 : 0;
	HostSpinlock *l = host::hs(lock);
	uintptr_t me = host::self_token();

	c.irqs_disabled = true;
	if (l->owner.load(std::memory_order_relaxed) == me) {
		host::report("spinlock recursion: lock already held by this CPU");
		return flags | 2; // not taken; the matching unlock must not release it
	}
	const uint32_t ticket = l->next.fetch_add(1, std::memory_order_relaxed);
	if (l->serving.load(std::memory_order_acquire) != ticket) {
		host::spin_until_turn(l->serving, ticket, 0);
		l->contended++;
	}
	l->owner.store(me, std::memory_order_relaxed);
	l->acquisitions++;
	c.spinlocks_held++;
	return flags;
}

extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	host::CpuContext &c = host::cpu();
	HostSpinlock *l = host::hs(lock);

	if (!(flags & 2)) {
		if (l->owner.load(std::memory_order_relaxed) != host::self_token()) {
			host::report("spinlock unlock by a CPU that does not hold it");
		} else {
			l->owner.store(0, std::memory_order_relaxed);
			l->serving.store(l->serving.load(std::memory_order_relaxed) + 1,
					 std::memory_order_release);
			c.spinlocks_held--;
		}
	}
	c.irqs_disabled = (flags & 1) != 0;
}
