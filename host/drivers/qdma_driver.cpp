/*
 * Sends packets into the soft QDMA enqueue hook and accounts for those the dequeue hook hands
 * back. send() stamps a pool buffer with path, queue and enqueue time, and on_dequeue() reads the
 * stamps on release. The observer hears of passed packets from send() and of transmitted ones from
 * on_dequeue(). The plain hook function reaches the object through one global pointer, claimed at
 * construction.
 */
#include "host/drivers/qdma_driver.h"

#include <atomic>
#include <string>
#include <utility>

#include "host/kernel/faults.h"
#include "platform/hooks.h"

namespace host::drivers {
namespace {

constexpr const char *kWho = "qdma driver";
constexpr uint8_t kPath = 1;

std::atomic<QdmaDriver *> active{ nullptr };

// Out of line: its strings would otherwise give every hand-off a large
// stack frame.
[[gnu::cold, gnu::noinline]] void report_wrong_queue(const SkbSeen *h)
{
	report("qdma dequeue hook: got skb #" + std::to_string(h->id) + " sent on queue " +
	       std::to_string(h->queue));
}

int qdma_dequeue(sk_buff *skb)
{
	QdmaDriver *d = active.load(std::memory_order_acquire);
	if (!d) {
		report("qdma dequeue hook called with no driver");
		return 0;
	}
	d->on_dequeue(skb);
	return 0;
}

} // namespace

QdmaDriver::QdmaDriver(Clock clock, bool hook_on)
	: clock_(std::move(clock))
{
	QdmaDriver *expected = nullptr;
	if (!active.compare_exchange_strong(expected, this))
		report("a second qdma driver was started while one is active");
	set_hook(hook_on);
}

QdmaDriver::~QdmaDriver()
{
	// The exchange succeeds only for the registered driver, so destroying a second one leaves the
	// first and its hook in place.
	QdmaDriver *self = this;
	if (active.compare_exchange_strong(self, nullptr))
		set_hook(false);
}

void QdmaDriver::set_hook(bool on)
{
	__atomic_store_n(&soft_qdma_ratelimit_dequeue_hook, on ? &qdma_dequeue : nullptr,
			 __ATOMIC_RELEASE);
}

bool QdmaDriver::hook_on() const
{
	// Compares with this driver's own function, so a hook set by another driver, such as the TAP
	// bridge, reads as off.
	return __atomic_load_n(&soft_qdma_ratelimit_dequeue_hook, __ATOMIC_ACQUIRE) ==
	       &qdma_dequeue;
}

SendResult QdmaDriver::send(uint32_t len, uint32_t mark)
{
	sk_buff *skb = skb_pool().alloc_in_call(len, mark);
	HostSkb *h = host_skb(skb);
	const uint64_t t_enq = now_ps();
	// Stamped before the hook runs, because the packet may be handed to on_dequeue() while that
	// call is still under way.
	h->path = kPath;
	h->queue = kQueue;
	h->t_enq = t_enq;

	counters_.on_send();
	SendResult r = send_own(skb, soft_qdma_ratelimit_enqueue_hook, kWho);
	counters_.on_outcome(r.outcome, len, r.mark);
	// Passed: sent by this driver, and the buffer is back in the pool.
	if (r.outcome == SendOutcome::Passed && observer_)
		observer_({ kQueue, len, r.mark, t_enq, now_ps(), Exit::Passed, kPath });
	return r;
}

void QdmaDriver::on_dequeue(sk_buff *skb)
{
	// Copied first: once received, the buffer may go back to the pool and be reused, so everything
	// below reads the copy.
	const SkbSeen h = skb_seen(skb);
	Received how = receive_released(skb, "qdma dequeue hook");
	if (how == Received::Refused)
		return;
	// Queue 40 also takes Wi-Fi packets sent on the ordinary entry with index 40.
	if (h.queue != kQueue)
		report_wrong_queue(&h);
	const uint64_t now = now_ps();
	counters_.on_xmit(h.len, h.mark, now);
	if (observer_)
		observer_({ kQueue, h.len, h.mark, h.t_enq, now, Exit::Transmitted, h.path });
}

} // namespace host::drivers
