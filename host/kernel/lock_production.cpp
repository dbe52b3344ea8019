// The production spinlock, for the benchmarks: what a router's
// spin_lock_irqsave costs and nothing more. The interrupt flag is saved and
// disabled, one atomic fetch-and-add draws a ticket, and a plain release
// store passes the lock on: a ticket lock, as 2.6.36's MIPS spinlock is,
// fair to a CPU that waits (the checking lock is one too). Nothing is
// tracked: no owner, no recursion report, no statistics, no count of held
// locks, so the host's checks that rest on those (a transmit callback called
// under a lock, say) see nothing. Tests link the checking lock (lock.cpp);
// see host/CMakeLists.txt.
#include <atomic>

#include "host/kernel/context.h"
#include "host/kernel/lock.h"

namespace host {
namespace {

// A zeroed pair is an unlocked lock, as with the checking lock.
struct Ticket {
	std::atomic<uint32_t> next;    // the next ticket to hand out
	std::atomic<uint32_t> serving; // the ticket that holds the lock
};
static_assert(sizeof(Ticket) <= sizeof(spinlock_t));

Ticket *ticket(spinlock_t *l)
{
	return reinterpret_cast<Ticket *>(l->opaque);
}

} // namespace

const char *lock_kind()
{
	return "production";
}
bool lock_stats_kept()
{
	return false;
}
LockStats lock_stats(spinlock_t *)
{
	return {};
}
void lock_stats_reset(spinlock_t *) {}
void lockdep_reset() {}
void lockdep_forget(uintptr_t, uintptr_t) {}
size_t lockdep_dependencies()
{
	return 0;
}

bool lock_is_held(spinlock_t *lock)
{
	Ticket *t = ticket(lock);
	return t->next.load(std::memory_order_relaxed) !=
	       t->serving.load(std::memory_order_relaxed);
}

unsigned lock_waiters(spinlock_t *lock)
{
	Ticket *t = ticket(lock);
	uint32_t queued = t->next.load(std::memory_order_relaxed) -
			  t->serving.load(std::memory_order_relaxed);
	return queued ? queued - 1 : 0;
}

} // namespace host

extern "C" void __raw_spin_lock_init(spinlock_t *lock, const char *, lock_class_key *)
{
	host::Ticket *t = host::ticket(lock);
	t->next.store(0, std::memory_order_relaxed);
	t->serving.store(0, std::memory_order_relaxed);
}

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	host::CpuContext &c = host::cpu();
	unsigned long flags = c.irqs_disabled;
	host::Ticket *t = host::ticket(lock);

	c.irqs_disabled = true;
	const uint32_t mine = t->next.fetch_add(1, std::memory_order_relaxed);
	if (t->serving.load(std::memory_order_acquire) != mine)
		return host::spin_until_turn(t->serving, mine, flags);
	return flags;
}

extern "C" void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags)
{
	host::Ticket *t = host::ticket(lock);
	t->serving.store(t->serving.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	host::cpu().irqs_disabled = flags != 0;
}

// No owner is kept: a module built with its lock rules checked is not
// checked here (the production executables load the plain object).
extern "C" void lockdep_assert_held(spinlock_t *) {}
