#include "host/kernel/lock.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"

namespace host {
namespace {

// Layout of a spinlock_t in the host: a ticket lock, fair as the router's
// (2.6.36's MIPS spinlock is one) and Linux's queued spinlock are, so that a
// CPU that releases and retakes a lock in a loop cannot starve another one
// spinning on it, such as the refill interrupt on the timer's CPU. Like a
// kernel with lock debugging, it holds a lock usable only once
// spin_lock_init has set its magic word: a zeroed one, which is unlocked
// only in a kernel that checks nothing, is reported when taken.
struct HostSpinlock {
	std::atomic<uint32_t> next;    // the next ticket to hand out
	std::atomic<uint32_t> serving; // the ticket that holds the lock
	std::atomic<uintptr_t> owner;  // token of the holding thread, 0 if none
	uint64_t acquisitions;	       // written only by the holder
	uint64_t contended;
	uint32_t magic; // kSpinlockMagic once initialised
};
constexpr uint32_t kSpinlockMagic = 0xdead4ead;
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

// The locks this thread holds, in the order it took them. A CPU holds a few
// at most; more than kMaxHeld is itself reported.
constexpr int kMaxHeld = 8;
struct HeldLocks {
	uintptr_t lock[kMaxHeld];
	int n = 0;
};

HeldLocks &held()
{
	[[gnu::tls_model("initial-exec")]] thread_local HeldLocks h;
	return h;
}

// The order learned so far: after[a] holds every lock taken while a was held.
std::mutex order_mu;
std::map<uintptr_t, std::set<uintptr_t>> after;
size_t pairs = 0;

// Is `to` reachable from `from` through the learned order? Caller holds
// order_mu; fills `path` with the chain from `from` to `to`.
bool reaches(uintptr_t from, uintptr_t to, std::set<uintptr_t> &seen, std::vector<uintptr_t> &path)
{
	if (!seen.insert(from).second)
		return false;
	path.push_back(from);
	if (from == to)
		return true;
	auto it = after.find(from);
	if (it != after.end())
		for (uintptr_t next : it->second)
			if (reaches(next, to, seen, path))
				return true;
	path.pop_back();
	return false;
}

// A lock's name for a report: its symbol and offset where the object that
// defines it exports one (the module's locks do), else its address.
std::string lock_name(uintptr_t a)
{
	Dl_info info{};
	char buf[160];
	if (dladdr(reinterpret_cast<void *>(a), &info) && info.dli_sname && info.dli_saddr) {
		uintptr_t off = a - reinterpret_cast<uintptr_t>(info.dli_saddr);
		if (off)
			std::snprintf(buf, sizeof buf, "%s+0x%zx", info.dli_sname, size_t(off));
		else
			std::snprintf(buf, sizeof buf, "%s", info.dli_sname);
	} else {
		std::snprintf(buf, sizeof buf, "lock at %#zx", size_t(a));
	}
	return buf;
}

// Before this thread takes `lock`: learn "held before lock" for each lock it
// holds, and report a lock it holds that the order already puts after it.
void order_check(uintptr_t lock)
{
	const HeldLocks &h = held();
	std::lock_guard<std::mutex> g(order_mu);
	for (int i = 0; i < h.n; i++) {
		std::set<uintptr_t> seen;
		std::vector<uintptr_t> path;
		if (reaches(lock, h.lock[i], seen, path)) {
			std::string chain;
			for (uintptr_t p : path)
				chain += (chain.empty() ? "" : " -> ") + lock_name(p);
			report("possible circular locking dependency detected: " + lock_name(lock) +
			       " taken while holding " + lock_name(h.lock[i]) + ", but the order " +
			       chain + " is already known");
			continue;
		}
		if (after[h.lock[i]].insert(lock).second)
			pairs++;
	}
}

void held_push(uintptr_t lock)
{
	HeldLocks &h = held();
	if (h.n == kMaxHeld) {
		report("more than 8 spinlocks held at once by one CPU");
		return;
	}
	h.lock[h.n++] = lock;
}

void held_pop(uintptr_t lock)
{
	HeldLocks &h = held();
	for (int i = h.n - 1; i >= 0; i--) {
		if (h.lock[i] != lock)
			continue;
		for (int j = i; j + 1 < h.n; j++)
			h.lock[j] = h.lock[j + 1];
		h.n--;
		return;
	}
}

} // namespace

void lockdep_reset()
{
	std::lock_guard<std::mutex> g(order_mu);
	after.clear();
	pairs = 0;
}

void lockdep_forget(uintptr_t lo, uintptr_t hi)
{
	std::lock_guard<std::mutex> g(order_mu);
	for (auto it = after.begin(); it != after.end();) {
		if (it->first >= lo && it->first < hi) {
			pairs -= it->second.size();
			it = after.erase(it);
			continue;
		}
		for (auto b = it->second.begin(); b != it->second.end();) {
			if (*b >= lo && *b < hi) {
				b = it->second.erase(b);
				pairs--;
			} else {
				++b;
			}
		}
		++it;
	}
}

size_t lockdep_dependencies()
{
	std::lock_guard<std::mutex> g(order_mu);
	return pairs;
}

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

extern "C" void __raw_spin_lock_init(spinlock_t *lock, const char *, lock_class_key *)
{
	HostSpinlock *l = host::hs(lock);

	l->next.store(0, std::memory_order_relaxed);
	l->serving.store(0, std::memory_order_relaxed);
	l->owner.store(0, std::memory_order_relaxed);
	l->acquisitions = 0;
	l->contended = 0;
	l->magic = host::kSpinlockMagic;
}

extern "C" unsigned long _raw_spin_lock_irqsave(spinlock_t *lock)
{
	host::CpuContext &c = host::cpu();
	unsigned long flags = c.irqs_disabled ? 1 : 0;
	HostSpinlock *l = host::hs(lock);
	uintptr_t me = host::self_token();

	if (l->magic != host::kSpinlockMagic)
		host::report("spinlock bad magic: taken before spin_lock_init");
	c.irqs_disabled = true;
	if (l->owner.load(std::memory_order_relaxed) == me) {
		host::report("spinlock recursion: lock already held by this CPU");
		return flags | 2; // not taken; the matching unlock must not release it
	}
	if (host::held().n)
		host::order_check(reinterpret_cast<uintptr_t>(lock));
	const uint32_t ticket = l->next.fetch_add(1, std::memory_order_relaxed);
	if (l->serving.load(std::memory_order_acquire) != ticket) {
		host::spin_until_turn(l->serving, ticket, 0);
		l->contended++;
	}
	l->owner.store(me, std::memory_order_relaxed);
	l->acquisitions++;
	c.spinlocks_held++;
	host::held_push(reinterpret_cast<uintptr_t>(lock));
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
			host::held_pop(reinterpret_cast<uintptr_t>(lock));
			l->owner.store(0, std::memory_order_relaxed);
			l->serving.store(l->serving.load(std::memory_order_relaxed) + 1,
					 std::memory_order_release);
			c.spinlocks_held--;
		}
	}
	c.irqs_disabled = (flags & 1) != 0;
}

// A lock rule of the module's ("caller holds ..."): reported, as lockdep
// warns, when this CPU does not hold the lock.
extern "C" void lockdep_assert_held(spinlock_t *lock)
{
	if (host::hs(lock)->owner.load(std::memory_order_relaxed) != host::self_token())
		host::report("lockdep_assert_held: " +
			     host::lock_name(reinterpret_cast<uintptr_t>(lock)) +
			     " not held by this CPU");
}
