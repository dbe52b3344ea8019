// The execution context of the calling thread, as a CPU of the router would
// see it: hard interrupt, softirq, interrupts disabled, spinlocks held.
#pragma once

namespace host {

struct CpuContext {
	int hardirq = 0; // nesting depth of hard interrupt handlers
	int softirq = 0; // nesting depth of softirq (tasklet) execution
	bool irqs_disabled = false;
	int spinlocks_held = 0; // spinlocks this thread holds now
};

// The calling thread's context. Inline and in the initial-exec TLS model
// (the host is always in the executable), so that reaching it is one load
// from the thread pointer: the lock takes it twice per section.
inline CpuContext &cpu()
{
	[[gnu::tls_model("initial-exec")]] thread_local CpuContext ctx;
	return ctx;
}

inline bool in_hardirq()
{
	return cpu().hardirq > 0;
}
inline bool in_softirq()
{
	return cpu().softirq > 0;
}
inline bool in_interrupt()
{
	return in_hardirq() || in_softirq();
}
inline int spinlocks_held()
{
	return cpu().spinlocks_held;
}

} // namespace host
