#include "host/kernel/skb.h"

#include <string>

#include "host/kernel/faults.h"

namespace host {
namespace {
constexpr size_t kChunk = 4096;
const char *owner_name(SkbOwner o)
{
	static const char *names[] = { "free",		 "with its caller",
				       "in a hook call", "queued in the module",
				       "transmitted",	 "freed" };
	return names[static_cast<int>(o)];
}

// The reports of wrong calls, out of line: building a message takes strings
// that would otherwise give every checked path a large stack frame.

// "<what>skb #<id> which is <owner><after>"
[[gnu::cold, gnu::noinline]] void report_owner(const char *what, uint64_t id, SkbOwner o,
					       const char *after)
{
	report(std::string(what) + "skb #" + std::to_string(id) + " which is " + owner_name(o) +
	       after);
}

// "<what>: skb #<id> is <owner>, expected <from>"
[[gnu::cold, gnu::noinline]] void report_expected(const char *what, uint64_t id, SkbOwner o,
						  SkbOwner from)
{
	report(std::string(what) + ": skb #" + std::to_string(id) + " is " + owner_name(o) +
	       ", expected " + owner_name(from));
}
} // namespace

// Called with the pool's lock held.
void SkbPool::grow()
{
	chunks_.emplace_back(new HostSkb[kChunk]());
	for (size_t i = 0; i < kChunk; i++) {
		HostSkb *h = &chunks_.back()[i];
		h->magic = kHostSkbMagic;
		h->owner = SkbOwner::Free;
		push_free(h);
	}
	by_owner_[static_cast<int>(SkbOwner::Free)] += kChunk;
}

void SkbPool::report_not_pooled(const char *what, const char *sep)
{
	report(std::string(what) + sep + " a buffer that is not from the pool");
}

void SkbPool::refuse_release(HostSkb *h)
{
	errors_++;
	SkbOwner o = h->owner;
	unlock();
	report_owner("release of ", h->id, o, "");
}

void SkbPool::refuse_transition(HostSkb *h, SkbOwner from, const char *what)
{
	errors_++;
	SkbOwner o = h->owner;
	unlock();
	report_expected(what, h->id, o, from);
}

void SkbPool::module_free(sk_buff *skb)
{
	HostSkb *h = host_skb(skb);
	if (!h) {
		report_not_pooled("dev_kfree_skb_any of", "");
		return;
	}
	lock();
	if (h->owner != SkbOwner::Module && h->owner != SkbOwner::InCall) {
		errors_++;
		SkbOwner o = h->owner;
		unlock();
		report_owner("dev_kfree_skb_any of ", h->id, o,
			     o == SkbOwner::Freed ? " (double free)" : "");
		return;
	}
	const SkbOwner was = h->owner;
	move(h, SkbOwner::Freed);
	freed_++;
	if (FreeObserver f = free_observer_.load(std::memory_order_acquire))
		f(*h, was);
	// A freed buffer goes back to the pool's tail, so it is reused last and a
	// double free of it is still seen for a long while.
	push_free(h);
	unlock();
}

uint8_t *SkbPool::data_area(sk_buff *skb, uint32_t size)
{
	HostSkb *h = host_skb(skb);
	if (!h) {
		report_not_pooled("data area of", "");
		return nullptr;
	}
	// Only the holder touches its buffer's area: no pool lock needed.
	if (h->data_size < size) {
		h->data.reset(new uint8_t[size]);
		h->data_size = size;
	}
	return h->data.get();
}

SkbCounts SkbPool::counts() const
{
	lock();
	SkbCounts c;
	c.allocated = next_id_;
	c.live = by_owner_[static_cast<int>(SkbOwner::Caller)] +
		 by_owner_[static_cast<int>(SkbOwner::InCall)] +
		 by_owner_[static_cast<int>(SkbOwner::Module)] +
		 by_owner_[static_cast<int>(SkbOwner::Transmitted)];
	c.freed = freed_;
	c.in_module = by_owner_[static_cast<int>(SkbOwner::Module)];
	c.errors = errors_;
	unlock();
	return c;
}

uint64_t SkbPool::count(SkbOwner o) const
{
	lock();
	uint64_t n = by_owner_[static_cast<int>(o)];
	unlock();
	return n;
}

void SkbPool::reset()
{
	lock();
	chunks_.clear();
	free_head_ = free_tail_ = nullptr;
	next_id_ = 0;
	for (uint64_t &n : by_owner_)
		n = 0;
	freed_ = 0;
	errors_ = 0;
	free_observer_.store(nullptr, std::memory_order_release);
	unlock();
}

} // namespace host

extern "C" void dev_kfree_skb_any(struct sk_buff *skb)
{
	host::skb_pool().module_free(skb);
}
