#include "host/kernel/rcu.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"

namespace host {
namespace {

// One CPU's read side. seq is odd while the CPU is inside a section; every
// entry and exit of the outermost section advances it, so a writer that
// saw an odd value knows the section it saw has ended once seq moves on.
struct CpuRecord {
	std::atomic<uint64_t> seq{ 0 };
	std::atomic<const void *> fn{ nullptr }; // what the section is calling
	int depth = 0;				 // nesting; the owning thread only
	bool taken = false;			 // guarded by mu
};

std::mutex mu; // guards records (the list, not the records' atomics) and taken
std::vector<std::unique_ptr<CpuRecord>> records; // never shrinks: writers hold pointers
std::atomic<uint64_t> grace_periods{ 0 };
std::atomic<uint64_t> grace_periods_waited{ 0 }; // those that found a section under way
std::atomic<unsigned> waiters{ 0 };

// Whether synchronize_net can make every running thread of the process
// execute a full barrier (membarrier(2), private expedited). Then a
// reader's entry needs only a compiler barrier, as in the memb flavour of
// userspace RCU: the writer's barrier orders the entry's store before the
// reader's load of the hook, or the reader's load after the hook's
// withdrawal. Without it every entry is a read-modify-write.
// Registered once, before main, so that a section's entry reads a plain flag.
// VELMAR_HOST_NO_MEMBARRIER=1 takes the other way, as on a kernel without it.
bool membarrier_register()
{
	const char *off = std::getenv("VELMAR_HOST_NO_MEMBARRIER");
	if (off && *off && *off != '0')
		return false;
	return syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}
const bool membarrier_registered = membarrier_register();

bool membarrier_ready()
{
	return membarrier_registered;
}

CpuRecord *take_record()
{
	std::lock_guard<std::mutex> g(mu);
	for (auto &r : records)
		if (!r->taken) {
			r->taken = true;
			return r.get();
		}
	records.push_back(std::make_unique<CpuRecord>());
	records.back()->taken = true;
	return records.back().get();
}

// The calling thread's record, handed back when the thread ends.
struct Holder {
	CpuRecord *rec = take_record();
	~Holder()
	{
		if (rec->depth)
			report("a thread ended inside a read-side section");
		std::lock_guard<std::mutex> g(mu);
		rec->taken = false;
	}
};
thread_local CpuRecord *this_cpu = nullptr;

// The record, through a trivially initialised pointer (no per-call TLS
// wrapper); the holder that hands it back is made on the thread's first
// section.

[[gnu::noinline]] CpuRecord &self_first()
{
	thread_local Holder h;
	this_cpu = h.rec;
	return *h.rec;
}

inline CpuRecord &self()
{
	CpuRecord *r = this_cpu;
	return __builtin_expect(r != nullptr, 1) ? *r : self_first();
}

bool inside(const void *fn, uintptr_t lo, uintptr_t hi)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(fn);
	return a >= lo && a < hi;
}

} // namespace

void rcu_read_lock_bh()
{
	CpuRecord &r = self();
	if (r.depth++ != 0)
		return;
	if (membarrier_ready()) {
		r.seq.store(r.seq.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
		std::atomic_signal_fence(std::memory_order_seq_cst);
	} else {
		r.seq.fetch_add(1, std::memory_order_acq_rel);
	}
}

void rcu_read_unlock_bh()
{
	CpuRecord &r = self();
	if (r.depth <= 0) {
		report("rcu_read_unlock_bh outside a read-side section");
		return;
	}
	if (--r.depth == 0) {
		r.fn.store(nullptr, std::memory_order_relaxed);
		// Only this thread writes seq but for the writer's read-modify-write
		// of the same value, so a load and a store advance it.
		r.seq.store(r.seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
	}
}

void rcu_note_call(const void *fn)
{
	CpuRecord &r = self();
	if (r.depth == 1) // the outermost call is the one that can be inside the module
		r.fn.store(fn, std::memory_order_relaxed);
}

bool rcu_calls_inside(uintptr_t lo, uintptr_t hi)
{
	std::lock_guard<std::mutex> g(mu);
	for (auto &r : records)
		if ((r->seq.load(std::memory_order_acquire) & 1) &&
		    inside(r->fn.load(std::memory_order_relaxed), lo, hi))
			return true;
	return false;
}

void rcu_wait_calls_inside(uintptr_t lo, uintptr_t hi)
{
	while (rcu_calls_inside(lo, hi))
		std::this_thread::yield();
}

uint64_t rcu_grace_periods()
{
	return grace_periods.load();
}
bool rcu_uses_membarrier()
{
	return membarrier_ready();
}
uint64_t rcu_grace_periods_waited()
{
	return grace_periods_waited.load();
}
unsigned rcu_waiters()
{
	return waiters.load();
}

unsigned rcu_readers()
{
	std::lock_guard<std::mutex> g(mu);
	unsigned n = 0;
	for (auto &r : records)
		n += r->seq.load(std::memory_order_acquire) & 1;
	return n;
}

} // namespace host

// Context: process; sleeps. First every CPU's accesses are ordered against
// the caller's: by a process-wide barrier (membarrier), else by reading each
// CPU's counter with a read-modify-write, which a section that begins later
// reads in its own entry. Either way a section the scan finds not under way
// cannot see the withdrawn hook; one found under way is waited for until
// its counter moves on, and its exit happens before the return.
extern "C" void synchronize_net(void)
{
	using namespace host;
	if (in_interrupt() || spinlocks_held() || cpu().irqs_disabled)
		report("synchronize_net called in atomic context");
	CpuRecord &me = self();
	if (me.depth)
		report("synchronize_net called inside a read-side section");
	waiters++;
	const bool barrier = membarrier_ready() &&
			     syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0;
	if (membarrier_ready() && !barrier)
		report("synchronize_net: membarrier failed after its registration");
	std::vector<std::pair<CpuRecord *, uint64_t>> under_way;
	{
		std::lock_guard<std::mutex> g(mu);
		for (auto &r : records) {
			uint64_t s = barrier ? r->seq.load(std::memory_order_acquire) :
					       r->seq.fetch_add(0, std::memory_order_acq_rel);
			if ((s & 1) && r.get() != &me)
				under_way.emplace_back(r.get(), s);
		}
	}
	if (!under_way.empty())
		grace_periods_waited++;
	for (auto &[r, s] : under_way)
		while (r->seq.load(std::memory_order_acquire) == s)
			std::this_thread::yield();
	waiters--;
	grace_periods++;
}
