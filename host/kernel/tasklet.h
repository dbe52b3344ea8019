// Tasklets with the kernel's guarantees: scheduling a scheduled tasklet does
// nothing, one tasklet never runs on two CPUs at once, and a kill waits for a
// run that is pending or under way and prevents later ones.
#pragma once
#include <cstdint>

struct tasklet_struct;

namespace host {

// Runs the pending high-priority tasklets on this thread, in softirq context.
// Returns the number of tasklet bodies run.
int run_softirqs();
// What irq exit does with pending tasklets: runs them here (virtual mode), or,
// once a waker is set, wakes the softirq thread that runs them (threaded mode,
// as ksoftirqd). tasklet_hi_schedule outside interrupt context wakes it too.
void softirq_at_irq_exit();
void softirq_set_waker(void (*wake)()); // nullptr: back to running at irq exit
bool softirq_pending();
bool tasklet_pending(const tasklet_struct *t);
uint64_t tasklet_runs(const tasklet_struct *t);
// Is any pending tasklet's object or function inside [lo, hi)?
bool tasklets_pending_in(uintptr_t lo, uintptr_t hi);
// Calls `fn` on the killing thread each time a tasklet_kill has returned
// (nullptr: none), so that a test can place an event, an interrupt say,
// right after a kill and before whatever its caller does next: where only
// the order of those steps decides what the event meets, it then meets the
// same on every run. Cleared by tasklet_reset().
void tasklet_set_after_kill(void (*fn)(tasklet_struct *t));
void tasklet_reset();

} // namespace host
