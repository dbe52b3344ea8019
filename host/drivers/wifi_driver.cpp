/*
 * Configures the module's ordinary rate-limited queues and sends packets through them, keeping
 * counters per queue. configure() gives a queue its rate and a callback from a shared table;
 * send() stamps and enqueues a packet, and the callback brings a held one back to on_xmit(). Those
 * callbacks find the driver through one global pointer, so a driver must be registered before
 * packets are handed on.
 */
#include "host/drivers/wifi_driver.h"

#include <atomic>
#include <string>
#include <utility>

#include "host/drivers/xmit_callbacks.h"
#include "host/kernel/faults.h"
#include "host/kernel/rcu.h"

namespace host::drivers {
namespace {

constexpr const char *kWho = "wifi driver";
constexpr uint8_t kPath = 0;

std::atomic<WifiDriver *> active{ nullptr };

// The reports, out of line: their strings would otherwise give every
// hand-off a large stack frame.
[[gnu::cold, gnu::noinline]] void report_no_driver(uint32_t idx)
{
	report("wifi transmit callback of queue " + std::to_string(idx) + " called with no driver");
}

[[gnu::cold, gnu::noinline]] void report_wrong_queue(uint32_t idx, const SkbSeen *h)
{
	report("wifi transmit callback of queue " + std::to_string(idx) + ": got skb #" +
	       std::to_string(h->id) + " sent on queue " + std::to_string(h->queue) +
	       (h->path == kPath ? "" : " of the QDMA path"));
}

// A transmit callback is given only the packet, so each queue needs a function of its own, bound
// to its index.
constexpr const auto &callbacks = xmit_callbacks<active, report_no_driver>;

} // namespace

WifiDriver::WifiDriver(Clock clock)
	: clock_(std::move(clock))
{
	// A second driver is reported but not registered: it can still send, while callbacks go on
	// reaching the first.
	WifiDriver *expected = nullptr;
	if (!active.compare_exchange_strong(expected, this))
		report("a second wifi driver was started while one is active");
}

WifiDriver::~WifiDriver()
{
	WifiDriver *self = this;
	active.compare_exchange_strong(self, nullptr);
}

int WifiDriver::allocate(uint32_t count)
{
	return hook_call(soft_ratelimit_allocatequeue_hook, -1, count);
}

int WifiDriver::recycle(uint32_t first, uint32_t count)
{
	return hook_call(soft_ratelimit_recyclequeue_hook, -1, first, count);
}

int WifiDriver::configure(uint32_t idx, uint32_t rate_kbps)
{
	return hook_call(soft_ratelimit_set_queue_hook, 0, idx, rate_kbps, xmit_for(idx));
}

ratelimit_xmit_t WifiDriver::xmit_for(uint32_t idx)
{
	// An index of kQueues or more yields null instead of reading past the table; configure() still
	// passes that index to the hook.
	return idx < kQueues ? callbacks[idx] : nullptr;
}

SendResult WifiDriver::send(uint32_t idx, uint32_t len, uint32_t mark)
{
	sk_buff *skb = skb_pool().alloc_in_call(len, mark);
	HostSkb *h = host_skb(skb);
	QueueCounters &c = counters_[slot(idx)];
	const uint64_t t_enq = now_ps();
	h->path = kPath;
	h->queue = idx;
	h->t_enq = t_enq;

	c.on_send();
	SendResult r = send_own(skb, soft_ratelimit_enqueue_hook, idx, kWho);
	// Counts the mark as it stands after the call, since the module may have changed it.
	c.on_outcome(r.outcome, len, r.mark);
	// Passed: sent by this driver, and the buffer is back in the pool.
	if (r.outcome == SendOutcome::Passed && observer_)
		observer_({ idx, len, r.mark, t_enq, now_ps(), Exit::Passed, kPath });
	return r;
}

void WifiDriver::on_xmit(uint32_t idx, sk_buff *skb)
{
	const SkbSeen h = skb_seen(skb);
	Received how = receive_released(skb, "wifi transmit callback");
	if (how == Received::Refused)
		return;
	// The path is compared too, as a QDMA packet also carries index 40. A mismatch is reported but
	// still counted under the callback's queue: a packet sent on 3 and handed on by 5 counts for
	// 5.
	if (h.path != kPath || h.queue != idx)
		report_wrong_queue(idx, &h);
	const uint64_t now = now_ps();
	counters_[idx].on_xmit(h.len, h.mark, now);
	if (observer_)
		observer_({ idx, h.len, h.mark, h.t_enq, now, Exit::Transmitted, h.path });
}

QueueStats WifiDriver::stats(uint32_t idx) const
{
	return counters_[slot(idx)].snapshot();
}

void WifiDriver::reset_stats()
{
	for (QueueCounters &c : counters_)
		c.reset();
}

} // namespace host::drivers
