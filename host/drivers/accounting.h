// What both drivers count and how they hand packets to the module and take
// them back, so that every packet is accounted for at every moment through
// the pool's owner states:
//
//   Caller --send--> InCall --answer 1--> Module --hand-off--> Transmitted --> released
//                      |   \--answer 0--> Caller (the driver sends it itself) --> released
//                      \--consumed during the call (CAR send, drop) --> Transmitted / Freed
//
// A packet the module handed on or freed during a call that then answers 0
// is a violation, and so is a hand-off made with a spinlock held.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

#include "host/kernel/skb.h"
#include "platform/hooks.h"

namespace host::drivers {

// Virtual time in picoseconds; without one the drivers read the machine's.
using Clock = std::function<uint64_t()>;

constexpr unsigned kMarkValues = (PKT_MARK_MASK >> PKT_MARK_SHIFT) + 1; // the value in bits 4..7
inline unsigned mark_value(uint32_t mark)
{
	return (mark & PKT_MARK_MASK) >> PKT_MARK_SHIFT;
}

// How a packet left the driver's hands for good.
enum class Exit : uint8_t {
	Passed,	     // the module answered 0; the driver sent it itself
	Transmitted, // the module handed it to the transmit callback / dequeue hook
};

// One packet on its way out, given to the observer.
struct HandOff {
	uint32_t queue;	  // queue the packet was sent on (40 for the QDMA path)
	uint32_t len;	  // bytes
	uint32_t mark;	  // mark word as it left
	uint64_t sent_ps; // when the driver gave it to the module's entry
	uint64_t out_ps;  // when it left (hand-off, or the driver's own send)
	Exit exit;
	uint8_t path; // 0 Wi-Fi, 1 QDMA: the driver that sent it
};
// Called for every packet that leaves; costs one test when unset. Runs in the
// context of the hand-off (the module's tasklet, or the sender's call).
using Observer = std::function<void(const HandOff &)>;
// The same as a plain function and its argument, called directly.
using ObserverFn = void (*)(void *ctx, const HandOff &h);

// A driver's observer: one indirect call per packet. A std::function is
// kept here and reached through a stub; a plain function is called as is.
class ObserverSlot {
public:
	ObserverSlot() = default;
	ObserverSlot(const ObserverSlot &) = delete; // ctx_ may point into this
	ObserverSlot &operator=(const ObserverSlot &) = delete;

	void set(Observer o)
	{
		held_ = std::move(o);
		fn_ = held_ ? &call_held : nullptr;
		ctx_ = held_ ? &held_ : nullptr;
	}
	void set(ObserverFn fn, void *ctx)
	{
		held_ = nullptr;
		fn_ = fn;
		ctx_ = fn ? ctx : nullptr;
	}
	explicit operator bool() const { return fn_ != nullptr; }
	void operator()(const HandOff &h) const { fn_(ctx_, h); }

private:
	static void call_held(void *ctx, const HandOff &h)
	{
		(*static_cast<const Observer *>(ctx))(h);
	}
	Observer held_;
	ObserverFn fn_ = nullptr;
	void *ctx_ = nullptr;
};

// What became of one send, as the sending driver sees it right after the call.
enum class SendOutcome : uint8_t {
	Passed,	   // answer 0: sent by the driver itself
	Queued,	   // answer 1: the module holds it
	Sent,	   // answer 1: handed on during the call (CAR)
	Freed,	   // answer 1: freed during the call (full FIFO, too large)
	Violation, // a wrong answer; reported
};

struct SendResult {
	int result = 0; // the entry's answer (0 when no entry was set)
	SendOutcome outcome = SendOutcome::Passed;
	uint32_t mark = 0;	   // mark word after the call, where the driver may still read it
	bool mark_changed = false; // the module rewrote the mark word
};

// A snapshot of one queue's counters.
struct QueueStats {
	uint64_t sent = 0;		       // packets given to the module's entry
	uint64_t passed = 0, passed_bytes = 0; // answered 0, sent by the driver
	uint64_t queued = 0;		       // answered 1, held by the module
	uint64_t taken_freed = 0;	       // answered 1, freed during the call
	uint64_t xmit = 0, xmit_bytes = 0;     // handed back by the module
	uint64_t passed_marks[kMarkValues] = {};
	uint64_t xmit_marks[kMarkValues] = {};
	uint64_t first_xmit_ps = 0, last_xmit_ps = 0; // virtual times of hand-offs
};

// One queue's counters, safe to advance from several CPUs at once.
class QueueCounters {
public:
	void on_send() { add(sent_, 1, skb_pool().threaded()); }
	void on_outcome(SendOutcome o, uint32_t len, uint32_t mark)
	{
		const bool mt = skb_pool().threaded();
		switch (o) {
		case SendOutcome::Passed:
			add(passed_, 1, mt);
			add(passed_bytes_, len, mt);
			add(passed_marks_[mark_value(mark)], 1, mt);
			break;
		case SendOutcome::Queued: add(queued_, 1, mt); break;
		case SendOutcome::Freed: add(taken_freed_, 1, mt); break;
		case SendOutcome::Sent:
		case SendOutcome::Violation: break;
		}
	}
	void on_xmit(uint32_t len, uint32_t mark, uint64_t now_ps);
	QueueStats snapshot() const;
	void reset();

private:
	// A read-modify-write only while several threads may send and hand on
	// (`threaded`: the pool is, read once per event); on one thread a
	// relaxed load and store give the same count without a locked
	// instruction, which costs more than the rest of the counting together.
	static void add(std::atomic<uint64_t> &c, uint64_t n, bool threaded)
	{
		if (threaded)
			c.fetch_add(n, std::memory_order_relaxed);
		else
			c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
	}
	std::atomic<uint64_t> sent_{ 0 }, passed_{ 0 }, passed_bytes_{ 0 }, queued_{ 0 },
		taken_freed_{ 0 };
	std::atomic<uint64_t> xmit_{ 0 }, xmit_bytes_{ 0 };
	std::atomic<uint64_t> passed_marks_[kMarkValues] = {}, xmit_marks_[kMarkValues] = {};
	std::atomic<uint64_t> first_xmit_ps_{ 0 }, last_xmit_ps_{ 0 };
	std::atomic<bool> any_xmit_{ false };
};

// Gives a Caller buffer to the module entry behind a hook variable and
// settles its owner afterwards; `who` names the driver in reports. The load
// of the hook and the call are one read-side section on this CPU (as a
// transmit path runs with bottom halves off), so a module that withdraws
// the hook can wait for the call with synchronize_net. With the hook null
// the driver sends the packet itself. No allocation and no indirection but
// the hook's own.
SendResult send_through(sk_buff *skb, int (*&hook)(sk_buff *skb), const char *who);
SendResult send_through(sk_buff *skb, int (*&hook)(sk_buff *skb, uint32_t queue_idx), uint32_t idx,
			const char *who);
// The same for a driver's own packet, allocated for this send with
// SkbPool::alloc_in_call (so already InCall): when the module answers 0,
// or no entry is set, the driver sends it itself and it is back in the
// pool on return (InCall -> Free, with the same checks); the other
// outcomes leave it as send_through does.
SendResult send_own(sk_buff *skb, int (*&hook)(sk_buff *skb), const char *who);
SendResult send_own(sk_buff *skb, int (*&hook)(sk_buff *skb, uint32_t queue_idx), uint32_t idx,
		    const char *who);

// What a receiver records of a buffer the module hands on, read before
// receive() takes it: a packet handed on while its sender's call is still
// under way (queued, then sent at once by the tasklet on another CPU) is the
// sender's to release as soon as it is marked transmitted.
struct SkbSeen {
	uint64_t id = 0, t_enq = 0; // allocation number; the send's virtual time (ps)
	uint32_t len = 0, mark = 0; // bytes; the mark word as it left the module
	uint32_t queue = 0;	    // the queue it was sent on
	uint8_t path = 0;	    // the sending driver's tag
};
inline SkbSeen skb_seen(const sk_buff *skb)
{
	const HostSkb *h = host_skb(const_cast<sk_buff *>(skb));
	return h ? SkbSeen{ h->id, h->t_enq, skb->len, skb->mark, h->queue, h->path } : SkbSeen{};
}

// Takes a buffer the module hands on: Module or InCall -> Transmitted.
// Reports a hand-off made with a spinlock held, or of a buffer the module
// does not own.
enum class Received : uint8_t {
	Release,     // it was queued: the receiver records it and releases it
	SenderKeeps, // it came during the sender's call: the sender releases it
	Released,    // it was queued and is back in the pool (receive_released)
	Refused,     // not the module's to give (reported); leave it alone
};
Received receive(sk_buff *skb, const char *who);
// receive() for a receiver that needs nothing of the buffer but what
// skb_seen() read: a queued packet goes back to the pool at once
// (Module -> Free, answer Released); the rest as receive().
Received receive_released(sk_buff *skb, const char *who);

} // namespace host::drivers
