#include "host/drivers/accounting.h"

#include <string>

#include "host/kernel/context.h"
#include "host/kernel/faults.h"
#include "host/kernel/rcu.h"

namespace host::drivers {

void QueueCounters::on_xmit(uint32_t len, uint32_t mark, uint64_t now_ps)
{
	const bool mt = skb_pool().threaded();
	add(xmit_, 1, mt);
	add(xmit_bytes_, len, mt);
	add(xmit_marks_[mark_value(mark)], 1, mt);
	const bool any = mt ? any_xmit_.exchange(true, std::memory_order_relaxed) :
			      any_xmit_.load(std::memory_order_relaxed);
	if (!any) {
		any_xmit_.store(true, std::memory_order_relaxed);
		first_xmit_ps_.store(now_ps, std::memory_order_relaxed);
	}
	last_xmit_ps_.store(now_ps, std::memory_order_relaxed);
}

QueueStats QueueCounters::snapshot() const
{
	auto r = [](const std::atomic<uint64_t> &c) { return c.load(std::memory_order_relaxed); };
	QueueStats s;
	s.sent = r(sent_);
	s.passed = r(passed_);
	s.passed_bytes = r(passed_bytes_);
	s.queued = r(queued_);
	s.taken_freed = r(taken_freed_);
	s.xmit = r(xmit_);
	s.xmit_bytes = r(xmit_bytes_);
	for (unsigned i = 0; i < kMarkValues; i++) {
		s.passed_marks[i] = r(passed_marks_[i]);
		s.xmit_marks[i] = r(xmit_marks_[i]);
	}
	s.first_xmit_ps = r(first_xmit_ps_);
	s.last_xmit_ps = r(last_xmit_ps_);
	return s;
}

void QueueCounters::reset()
{
	for (std::atomic<uint64_t> *c : { &sent_, &passed_, &passed_bytes_, &queued_, &taken_freed_,
					  &xmit_, &xmit_bytes_, &first_xmit_ps_, &last_xmit_ps_ })
		c->store(0, std::memory_order_relaxed);
	for (unsigned i = 0; i < kMarkValues; i++) {
		passed_marks_[i].store(0, std::memory_order_relaxed);
		xmit_marks_[i].store(0, std::memory_order_relaxed);
	}
	any_xmit_.store(false, std::memory_order_relaxed);
}

namespace {

constexpr unsigned kInCall = owner_bit(SkbOwner::InCall);

const char *gone_as(SkbOwner o)
{
	return o == SkbOwner::Transmitted ? "handed on" : "freed";
}

// The reports, out of line: building a message takes strings that would
// otherwise give every send and every hand-off a large stack frame.

// "<who><what>"
[[gnu::cold, gnu::noinline]] void report_text(const char *who, const char *what)
{
	report(std::string(who) + what);
}

// "<who><what>skb #<id><after><after2>"
[[gnu::cold, gnu::noinline]] void report_skb(const char *who, const char *what, uint64_t id,
					     const char *after, const char *after2 = "")
{
	report(std::string(who) + what + "skb #" + std::to_string(id) + after + after2);
}

// "<who>: the module answered <result> for skb #<id>"
[[gnu::cold, gnu::noinline]] void report_answer(const char *who, int result, uint64_t id)
{
	report(std::string(who) + ": the module answered " + std::to_string(result) + " for skb #" +
	       std::to_string(id));
}

// After an answer of 1: the packet is queued (InCall -> Module) unless the
// module consumed it during the call.
[[gnu::always_inline]] inline SendOutcome settle_taken(sk_buff *skb, HostSkb *h, uint64_t id,
						       SendResult &r)
{
	SkbPool &pool = skb_pool();
	SkbOwner o = pool.exchange(skb, id, kInCall, SkbOwner::Module);
	switch (o) {
	case SkbOwner::InCall: return SendOutcome::Queued;
	case SkbOwner::Transmitted:
		r.mark = skb->mark;
		r.mark_changed = r.mark != h->sent_mark;
		pool.release(skb);
		return SendOutcome::Sent;
	default: return SendOutcome::Freed;
	}
}

// After an answer of 0 the caller owns the packet again (InCall -> Caller);
// one the module has already handed on or freed is a violation.
[[gnu::always_inline]] inline SendOutcome settle_kept(sk_buff *skb, HostSkb *h, uint64_t id,
						      const char *who, SendResult &r)
{
	SkbPool &pool = skb_pool();
	SkbOwner o = pool.exchange(skb, id, kInCall, SkbOwner::Caller);
	if (o == SkbOwner::InCall) {
		r.mark = skb->mark;
		r.mark_changed = r.mark != h->sent_mark;
		return SendOutcome::Passed;
	}
	report_skb(who, ": the module answered 0 for ", h->id, " it had ", gone_as(o));
	if (o == SkbOwner::Transmitted)
		pool.release(skb);
	return SendOutcome::Violation;
}

// After an answer of 0 to a driver's own packet: it goes back to the pool
// (InCall -> Free) with the checks of settle_kept.
[[gnu::always_inline]] inline SendOutcome settle_kept_own(sk_buff *skb, uint64_t id,
							  const char *who, SendResult &r)
{
	SkbPool &pool = skb_pool();
	SkbOwner o = pool.exchange_or_release(skb, id, kInCall, 0, SkbOwner::Free,
					      [&r](const HostSkb &b) {
						      r.mark = b.skb.mark;
						      r.mark_changed = r.mark != b.sent_mark;
					      });
	if (o == SkbOwner::InCall)
		return SendOutcome::Passed;
	report_skb(who, ": the module answered 0 for ", id, " it had ", gone_as(o));
	if (o == SkbOwner::Transmitted)
		pool.release(skb);
	return SendOutcome::Violation;
}

// The road of every send: `call(skb)` gives the module's answer. An `Own`
// buffer is the driver's own, already InCall (send_own).
template <bool Own, class Call> SendResult send_with(sk_buff *skb, Call &&call, const char *who)
{
	SkbPool &pool = skb_pool();
	HostSkb *h = host_skb(skb);
	SendResult r;
	r.mark = skb->mark;
	const uint64_t id = h->id;
	if (!Own && !pool.transition(skb, SkbOwner::Caller, SkbOwner::InCall, who)) {
		r.outcome = SendOutcome::Violation;
		return r;
	}
	r.result = call(skb);
	// From here on the buffer may be gone: only the pool's exchange, which
	// checks the allocation number, may look at it before it is settled.
	if (r.result == 1) {
		r.outcome = settle_taken(skb, h, id, r);
	} else if (r.result == 0) {
		r.outcome = Own ? settle_kept_own(skb, id, who, r) :
				  settle_kept(skb, h, id, who, r);
	} else {
		report_answer(who, r.result, h->id);
		r.outcome = SendOutcome::Violation;
	}
	return r;
}

// No module behind the hook: the driver sends the packet itself.
SendResult no_entry(sk_buff *skb)
{
	SendResult r;
	r.mark = skb->mark;
	return r;
}

// No module behind the hook, for a driver's own packet: sent by the driver
// and back in the pool.
SendResult no_entry_own(sk_buff *skb)
{
	SendResult r = no_entry(skb);
	skb_pool().release(skb);
	return r;
}

Received receive_as(sk_buff *skb, const char *who, bool release)
{
	HostSkb *h = host_skb(skb);
	if (!h) {
		report_text(who, ": handed a buffer that is not from the pool");
		return Received::Refused;
	}
	if (spinlocks_held() > 0)
		report_skb(who, ": called with a spinlock held (", h->id, ")");
	constexpr unsigned kModule = owner_bit(SkbOwner::Module);
	SkbPool &pool = skb_pool();
	SkbOwner o = release ? pool.exchange_or_release(skb, h->id, kModule, kInCall,
							SkbOwner::Transmitted,
							[](const HostSkb &) {}) :
			       pool.exchange(skb, h->id, kModule | kInCall, SkbOwner::Transmitted);
	switch (o) {
	case SkbOwner::Module: return release ? Received::Released : Received::Release;
	case SkbOwner::InCall: return Received::SenderKeeps;
	default:
		report_skb(who, ": handed ", h->id, " which the module does not hold");
		return Received::Refused;
	}
}

} // namespace

SendResult send_through(sk_buff *skb, int (*&hook)(sk_buff *), const char *who)
{
	RcuReadSection rs;
	int (*entry)(sk_buff *) = rcu_dereference(hook);
	return entry ? send_with<false>(skb, entry, who) : no_entry(skb);
}

SendResult send_through(sk_buff *skb, int (*&hook)(sk_buff *, uint32_t), uint32_t idx,
			const char *who)
{
	RcuReadSection rs;
	int (*entry)(sk_buff *, uint32_t) = rcu_dereference(hook);
	return entry ? send_with<false>(
			       skb, [entry, idx](sk_buff *s) { return entry(s, idx); }, who) :
		       no_entry(skb);
}

SendResult send_own(sk_buff *skb, int (*&hook)(sk_buff *), const char *who)
{
	RcuReadSection rs;
	int (*entry)(sk_buff *) = rcu_dereference(hook);
	return entry ? send_with<true>(skb, entry, who) : no_entry_own(skb);
}

SendResult send_own(sk_buff *skb, int (*&hook)(sk_buff *, uint32_t), uint32_t idx, const char *who)
{
	RcuReadSection rs;
	int (*entry)(sk_buff *, uint32_t) = rcu_dereference(hook);
	return entry ? send_with<true>(
			       skb, [entry, idx](sk_buff *s) { return entry(s, idx); }, who) :
		       no_entry_own(skb);
}

Received receive(sk_buff *skb, const char *who)
{
	return receive_as(skb, who, false);
}

Received receive_released(sk_buff *skb, const char *who)
{
	return receive_as(skb, who, true);
}

} // namespace host::drivers
