// Packet buffers: a pool that accounts for every buffer it hands out. Each
// buffer has an owner state, so that at every moment a packet is known to be
// with its caller, inside a hook call, queued in the module, transmitted, or
// freed, and every wrong transition (a double free, a transmit of a freed
// packet, a packet both handed back and consumed) is reported.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel.h"

namespace host {

enum class SkbOwner : uint8_t {
	Free,	     // in the pool, not handed out
	Caller,	     // with the driver that allocated it
	InCall,	     // passed to a module entry that has not returned yet
	Module,	     // taken by the module (queued)
	Transmitted, // handed to a transmit callback / the QDMA dequeue hook
	Freed,	     // freed by the module with dev_kfree_skb_any
};

constexpr unsigned owner_bit(SkbOwner o)
{
	return 1u << static_cast<unsigned>(o);
}

struct HostSkb {
	sk_buff skb; // what the module sees; must stay first
	uint32_t magic;
	SkbOwner owner;
	uint8_t path;	    // the driver's own tag (0 Wi-Fi, 1 QDMA)
	uint32_t queue;	    // the queue the driver sent it on
	uint32_t sent_mark; // mark word when the driver handed it to the module
	uint64_t id;	    // allocation sequence number
	uint64_t t_enq;	    // the driver's timestamp (virtual ps) of the send
	// The packet's bytes, for drivers that carry real frames. Kept with the
	// buffer across reuse, so a buffer the module frees takes its bytes
	// back to the pool with it; grown by SkbPool::data_area.
	std::unique_ptr<uint8_t[]> data;
	uint32_t data_size; // bytes allocated at `data`
	// The next buffer in the pool's free list (owner Free or Freed), not
	// skb.next: a module that touched a buffer after freeing it must not
	// break the list.
	HostSkb *free_next;
};

constexpr uint32_t kHostSkbMagic = 0x5cb0cafe;

// nullptr when skb is not from the pool
inline HostSkb *host_skb(sk_buff *skb)
{
	HostSkb *h = reinterpret_cast<HostSkb *>(skb);
	return (h && h->magic == kHostSkbMagic) ? h : nullptr;
}

struct SkbCounts {
	uint64_t allocated = 0; // buffers handed out so far
	uint64_t live = 0;	// handed out and not yet released or freed
	uint64_t freed = 0;	// freed by the module
	uint64_t in_module = 0; // owner Module now
	uint64_t errors = 0;	// wrong transitions reported
};

// The per-packet operations are inline; only their reports of a wrong call
// are out of line.
class SkbPool {
public:
	sk_buff *alloc(uint32_t len, uint32_t mark = 0)
	{
		return alloc_as(len, mark, SkbOwner::Caller);
	}
	// A buffer allocated for one hook call and given to it at once
	// (Free -> InCall): what alloc() and the checked Caller -> InCall
	// transition give, in one step. For a driver's own packets, which it
	// describes through the HostSkb fields before the call.
	sk_buff *alloc_in_call(uint32_t len, uint32_t mark = 0)
	{
		return alloc_as(len, mark, SkbOwner::InCall);
	}
	// The driver is done with the buffer (sent it itself, or received it from
	// the module and consumed it): return it to the pool.
	void release(sk_buff *skb)
	{
		HostSkb *h = host_skb(skb);
		if (!h) {
			report_not_pooled("release of", "");
			return;
		}
		lock();
		const SkbOwner o = h->owner;
		if (o == SkbOwner::Free || o == SkbOwner::Freed || o == SkbOwner::Module) {
			refuse_release(h);
			return;
		}
		move(h, SkbOwner::Free);
		push_free(h);
		unlock();
	}
	// Owner transition checked against the allowed ones; reports otherwise.
	bool transition(sk_buff *skb, SkbOwner from, SkbOwner to, const char *what)
	{
		HostSkb *h = host_skb(skb);
		if (!h) {
			report_not_pooled(what, ":");
			return false;
		}
		lock();
		if (h->owner != from) {
			refuse_transition(h, from, what);
			return false;
		}
		move(h, to);
		unlock();
		return true;
	}
	void module_free(sk_buff *skb); // dev_kfree_skb_any
	// Told of every buffer the module frees, with the owner it had: InCall
	// (freed during the entry's call) or Module (freed off its queue). Runs
	// in the freeing context with the pool's lock held, before the buffer
	// can be reused: it reads the buffer and must not call into the pool.
	// Unset, it costs one load per free.
	using FreeObserver = void (*)(const HostSkb &h, SkbOwner was);
	void set_free_observer(FreeObserver f)
	{
		free_observer_.store(f, std::memory_order_release);
	}
	// The buffer's data area of at least `size` bytes, for the driver that
	// holds it (owner Caller); its contents are whatever the last user left.
	uint8_t *data_area(sk_buff *skb, uint32_t size);
	// For callers that must tell "consumed meanwhile" from a fault: if the
	// buffer is still allocation `id` and its owner is one of `from` (a mask
	// of owner_bit()), moves it to `to`. Returns the owner it had, moved or
	// not, or Free when it is no longer allocation `id`. Never reports.
	SkbOwner exchange(sk_buff *skb, uint64_t id, unsigned from, SkbOwner to)
	{
		HostSkb *h = host_skb(skb);
		if (!h)
			return SkbOwner::Free;
		lock();
		SkbOwner o = h->id == id ? h->owner : SkbOwner::Free;
		if (o != SkbOwner::Free && (owner_bit(o) & from))
			move(h, to);
		unlock();
		return o;
	}
	// exchange() that can also end the buffer's use: if it is still
	// allocation `id` and its owner is one of `release_from`, `last(h)`
	// reads it (with the lock held) and it goes back to the pool, as the
	// transition a driver makes and release() would; if its owner is one of
	// `from`, it moves to `to`. The owners in `release_from` must be ones
	// release() takes (Caller, InCall, Transmitted) or Module, whose
	// hand-on it completes. Returns the owner it had, moved or not, or
	// Free when it is no longer allocation `id`. Never reports.
	template <class Last>
	SkbOwner exchange_or_release(sk_buff *skb, uint64_t id, unsigned release_from,
				     unsigned from, SkbOwner to, Last &&last)
	{
		HostSkb *h = host_skb(skb);
		if (!h)
			return SkbOwner::Free;
		lock();
		SkbOwner o = h->id == id ? h->owner : SkbOwner::Free;
		if (o != SkbOwner::Free && (owner_bit(o) & release_from)) {
			last(static_cast<const HostSkb &>(*h));
			move(h, SkbOwner::Free);
			push_free(h);
		} else if (o != SkbOwner::Free && (owner_bit(o) & from)) {
			move(h, to);
		}
		unlock();
		return o;
	}
	SkbCounts counts() const;
	uint64_t count(SkbOwner o) const;
	// Set before a second thread can reach the pool (the threaded machine,
	// the real-time timer, the tap bridge): until then every buffer, and
	// everything the drivers count, is touched by one thread only.
	void set_threaded(bool on) { threaded_ = on; }
	bool threaded() const { return threaded_; }
	void reset();

private:
	sk_buff *alloc_as(uint32_t len, uint32_t mark, SkbOwner to)
	{
		lock();
		if (!free_head_)
			grow();
		HostSkb *h = free_head_;
		free_head_ = h->free_next;
		if (!free_head_)
			free_tail_ = nullptr;
		h->skb.next = nullptr;
		h->skb.len = len;
		h->skb.mark = mark;
		h->sent_mark = mark;
		h->path = 0;
		h->queue = 0;
		h->t_enq = 0;
		h->id = next_id_++;
		move(h, to);
		unlock();
		return &h->skb;
	}
	void lock() const
	{
		if (threaded_)
			mu_.lock();
	}
	void unlock() const
	{
		if (threaded_)
			mu_.unlock();
	}
	void move(HostSkb *h, SkbOwner to)
	{
		by_owner_[static_cast<int>(h->owner)]--;
		by_owner_[static_cast<int>(to)]++;
		h->owner = to;
	}
	void grow();
	void push_free(HostSkb *h)
	{
		h->free_next = nullptr;
		if (free_tail_)
			free_tail_->free_next = h;
		else
			free_head_ = h;
		free_tail_ = h;
	}
	// The wrong calls, with the lock held: count, unlock and report.
	[[gnu::cold]] void refuse_release(HostSkb *h);
	[[gnu::cold]] void refuse_transition(HostSkb *h, SkbOwner from, const char *what);
	// "<what><sep> a buffer that is not from the pool"
	[[gnu::cold]] static void report_not_pooled(const char *what, const char *sep);

	mutable std::mutex mu_;
	bool threaded_ = false;
	std::vector<std::unique_ptr<HostSkb[]>> chunks_;
	// Buffers not handed out, first to be reused at the head: a FIFO, so a
	// buffer comes back into use as late as possible.
	HostSkb *free_head_ = nullptr;
	HostSkb *free_tail_ = nullptr;
	uint64_t next_id_ = 0;
	uint64_t by_owner_[6] = {};
	uint64_t freed_ = 0;
	uint64_t errors_ = 0;
	std::atomic<FreeObserver> free_observer_{ nullptr };
};

// The one pool, constant-initialized: no first-use check on any call, and
// it outlives every object constructed at run time.
constinit inline SkbPool the_skb_pool;
inline SkbPool &skb_pool()
{
	return the_skb_pool;
}

} // namespace host
