// The platform's Wi-Fi driver, as the module's caller: it allocates,
// recycles and configures queues through the module's hooks, giving each
// queue a transmit callback of its own, sends packets through
// soft_ratelimit_enqueue_hook, and receives what the module hands back.
//
// One driver is active at a time (the transmit callbacks are plain
// functions and find it through a global); a second one is reported.
#pragma once
#include <cstdint>

#include "host/drivers/accounting.h"
#include "host/machine/machine.h"
#include "platform/hooks.h"

namespace host::drivers {

class WifiDriver {
public:
	static constexpr uint32_t kQueues = RATELIMIT_TABLE_SIZE; // stats for indices 0..40
	static constexpr uint32_t kOutOfRange = kQueues;	  // stats slot for any index >= 41

	explicit WifiDriver(Clock clock = {});
	~WifiDriver();
	WifiDriver(const WifiDriver &) = delete;
	WifiDriver &operator=(const WifiDriver &) = delete;

	// The module's answers, or -1 / 0 when its hook is not set.
	int allocate(uint32_t count);
	int recycle(uint32_t first, uint32_t count);
	// Gives queue idx a rate (kbps) and this driver's transmit callback for idx.
	int configure(uint32_t idx, uint32_t rate_kbps);
	// The transmit callback this driver registers for queue idx (0..40).
	static ratelimit_xmit_t xmit_for(uint32_t idx);

	// Sends `count` packets of len bytes and mark word `mark` on queue idx;
	// returns the result of the last one.
	SendResult send(uint32_t idx, uint32_t len, uint32_t mark = 0);

	QueueStats stats(uint32_t idx) const; // idx >= 41 gives the out-of-range slot
	void reset_stats();
	void set_observer(Observer o) { observer_.set(std::move(o)); }
	void set_observer(ObserverFn fn, void *ctx) { observer_.set(fn, ctx); }
	uint64_t now_ps() const { return clock_ ? clock_() : machine().now(); }

	// Called by the per-queue transmit callbacks.
	void on_xmit(uint32_t idx, sk_buff *skb);

private:
	static uint32_t slot(uint32_t idx) { return idx < kQueues ? idx : kOutOfRange; }

	Clock clock_;
	ObserverSlot observer_;
	QueueCounters counters_[kQueues + 1];
};

} // namespace host::drivers
