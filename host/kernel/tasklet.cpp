/*
 * Queues tasklets on one mutex-guarded list and runs them in batches, with two atomic state bits
 * deciding who may queue a tasklet and who may run it. Scheduling sets kSched and appends the
 * tasklet only if the bit was clear; run_softirqs takes the whole list, claims kRun, clears kSched
 * and calls the body. tasklet_kill takes kSched itself to shut out new schedules, then waits for
 * kRun to clear. tasklet_init must come first, as it sets up the state the others read.
 */
#include "host/kernel/tasklet.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"
#include "platform/kernel.h"

namespace host {
namespace {

// One plain run takes the state through 1 (queued), 3 (claimed), 2 (in its body) and 0; a schedule
// from within the body makes it 3, then 1 on return.
constexpr unsigned long kSched = 1; // on the pending list, not yet started
constexpr unsigned long kRun = 2;   // running on some CPU

struct HostTasklet {
	std::atomic<unsigned long> state;
	void (*func)(unsigned long);
	unsigned long data;
	std::atomic<uint64_t> runs;
};
static_assert(sizeof(HostTasklet) <= sizeof(tasklet_struct));

HostTasklet *ht(tasklet_struct *t)
{
	return reinterpret_cast<HostTasklet *>(t->opaque);
}
const HostTasklet *ht(const tasklet_struct *t)
{
	return reinterpret_cast<const HostTasklet *>(t->opaque);
}

std::mutex mu;
std::vector<tasklet_struct *> pending; // high-priority list, in schedule order
std::atomic<void (*)()> waker{ nullptr };
std::atomic<void (*)(tasklet_struct *)> after_kill{ nullptr };

} // namespace

int run_softirqs()
{
	int ran = 0;
	for (;;) {
		std::vector<tasklet_struct *> batch;
		{
			std::lock_guard<std::mutex> g(mu);
			// Bodies run from the batch without mu, which tasklet_hi_schedule takes when a body
			// schedules something.
			batch.swap(pending);
		}
		if (batch.empty())
			return ran;
		CpuContext &c = cpu();
		c.softirq++;
		for (tasklet_struct *t : batch) {
			HostTasklet *h = ht(t);
			if (h->state.fetch_or(kRun) & kRun) {
				// Running on another CPU: leave it for a later pass.
				std::lock_guard<std::mutex> g(mu);
				pending.push_back(t);
				continue;
			}
			// Cleared before the body runs, so that a schedule made during it queues another run
			// instead of being dropped.
			h->state.fetch_and(~kSched);
			h->runs++;
			h->func(h->data);
			ran++;
			if (c.spinlocks_held)
				report("tasklet returned with a spinlock held");
			h->state.fetch_and(~kRun);
		}
		c.softirq--;
		// Still in interrupt context means a nested call: one pass only, and newly queued work
		// stays listed.
		if (in_interrupt())
			return ran;
	}
}

void softirq_at_irq_exit()
{
	if (void (*w)() = waker.load())
		w();
	else
		run_softirqs();
}

void softirq_set_waker(void (*wake)())
{
	waker.store(wake);
}

bool softirq_pending()
{
	std::lock_guard<std::mutex> g(mu);
	return !pending.empty();
}

bool tasklet_pending(const tasklet_struct *t)
{
	return ht(t)->state.load() & kSched;
}
uint64_t tasklet_runs(const tasklet_struct *t)
{
	return ht(t)->runs.load();
}

bool tasklets_pending_in(uintptr_t lo, uintptr_t hi)
{
	std::lock_guard<std::mutex> g(mu);
	for (tasklet_struct *t : pending) {
		uintptr_t a = reinterpret_cast<uintptr_t>(t);
		uintptr_t f = reinterpret_cast<uintptr_t>(ht(t)->func);
		if ((a >= lo && a < hi) || (f >= lo && f < hi))
			return true;
	}
	return false;
}

void tasklet_set_after_kill(void (*fn)(tasklet_struct *t))
{
	after_kill.store(fn);
}

void tasklet_reset()
{
	std::lock_guard<std::mutex> g(mu);
	pending.clear();
	waker.store(nullptr);
	after_kill.store(nullptr);
}

} // namespace host

using host::HostTasklet;

extern "C" void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
			     unsigned long data)
{
	HostTasklet *h = host::ht(t);
	h->state.store(0);
	h->func = func;
	h->data = data;
	h->runs.store(0);
}

extern "C" void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (host::ht(t)->state.fetch_or(host::kSched) & host::kSched)
		return;
	{
		std::lock_guard<std::mutex> g(host::mu);
		host::pending.push_back(t);
	}
	if (!host::in_interrupt())
		if (void (*w)() = host::waker.load())
			w();
}

extern "C" void tasklet_kill(struct tasklet_struct *t)
{
	HostTasklet *h = host::ht(t);

	if (host::in_interrupt())
		host::report("tasklet_kill called from interrupt context");
	// While it is scheduled, let it run (a yield lets the softirq run it).
	while (h->state.fetch_or(host::kSched) & host::kSched) {
		do {
			if (host::run_softirqs() == 0)
				std::this_thread::yield();
		} while (h->state.load() & host::kSched);
	}
	// The kill now holds kSched with no list entry behind it, so tasklet_hi_schedule returns early
	// until the bit is cleared.
	while (h->state.load() & host::kRun)
		std::this_thread::yield();
	h->state.fetch_and(~host::kSched);
	if (void (*fn)(tasklet_struct *) = host::after_kill.load())
		fn(t);
}
