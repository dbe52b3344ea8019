// The boundary where drivers call into the module, as the kernel's RCU sees
// it. A driver's hook call is a read-side section on its CPU (a thread),
// as a real transmit path runs with bottom halves off or under
// rcu_read_lock_bh; synchronize_net waits until every CPU that was inside a
// section when it started has left that section. Sections that begin later
// are not waited for: they read the hook after it was withdrawn.
//
// The section also records the function it called, so that the loader can
// check at unmap that no call is still inside the module.
//
// Not modelled: preemption within a section, and the batching of grace
// periods (each synchronize_net scans every CPU itself).
#pragma once
#include <cstdint>

#include "platform/kernel.h" // synchronize_net

namespace host {

void rcu_read_lock_bh();
void rcu_read_unlock_bh();

// The hook's value, read inside a section (rcu_dereference); records it as
// the function this CPU's section is calling.
void rcu_note_call(const void *fn);
template <class T> T rcu_dereference(T &hook)
{
	T v = __atomic_load_n(&hook, __ATOMIC_ACQUIRE);
	rcu_note_call(reinterpret_cast<const void *>(v));
	return v;
}

// One read-side section, for the length of a scope.
class RcuReadSection {
public:
	RcuReadSection() { rcu_read_lock_bh(); }
	~RcuReadSection() { rcu_read_unlock_bh(); }
	RcuReadSection(const RcuReadSection &) = delete;
	RcuReadSection &operator=(const RcuReadSection &) = delete;
};

// A driver's call through a hook variable: the load of the hook and the
// call are one read-side section. Returns `none` when the hook is null.
template <class R, class... P, class... A> R hook_call(R (*&hook)(P...), R none, A... args)
{
	RcuReadSection rs;
	R (*fn)(P...) = rcu_dereference(hook);
	return fn ? fn(args...) : none;
}

// Is a CPU inside a section whose call went into [lo, hi)?
bool rcu_calls_inside(uintptr_t lo, uintptr_t hi);
// Waits until no CPU is inside such a call.
void rcu_wait_calls_inside(uintptr_t lo, uintptr_t hi);
// Grace periods completed, those of them that had a section to wait for,
// and synchronize_net calls waiting now.
uint64_t rcu_grace_periods();
uint64_t rcu_grace_periods_waited();
unsigned rcu_waiters();
// CPUs inside a section now.
unsigned rcu_readers();
// Whether synchronize_net orders the readers with membarrier(2) (their
// entries plain stores) or each entry is a read-modify-write: the latter
// where the kernel lacks membarrier, or with VELMAR_HOST_NO_MEMBARRIER=1.
bool rcu_uses_membarrier();

} // namespace host
