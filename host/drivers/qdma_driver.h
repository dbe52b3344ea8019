// The platform's soft QDMA driver, as the module's caller: it sends packets
// through soft_qdma_ratelimit_enqueue_hook (always the module's queue 40) and
// takes the packets queue 40 releases through soft_qdma_ratelimit_dequeue_hook,
// which it sets when it starts (on by default) and clears when it stops.
//
// One driver is active at a time (the dequeue hook is a plain function and
// finds it through a global); a second one is reported.
#pragma once
#include <cstdint>

#include "host/drivers/accounting.h"
#include "host/machine/machine.h"
#include "platform/hooks.h"

namespace host::drivers {

class QdmaDriver {
public:
	static constexpr uint32_t kQueue = SOFT_QDMA_QUEUE_IDX;

	explicit QdmaDriver(Clock clock = {}, bool hook_on = true);
	~QdmaDriver();
	QdmaDriver(const QdmaDriver &) = delete;
	QdmaDriver &operator=(const QdmaDriver &) = delete;

	// Sets or clears soft_qdma_ratelimit_dequeue_hook.
	void set_hook(bool on);
	bool hook_on() const;

	// Sends a packet of len bytes with mark word `mark` through the QDMA entry.
	SendResult send(uint32_t len, uint32_t mark = 0);

	// Sends and hand-offs of queue 40, whichever driver sent the packet.
	QueueStats stats() const { return counters_.snapshot(); }
	void reset_stats() { counters_.reset(); }
	void set_observer(Observer o) { observer_.set(std::move(o)); }
	void set_observer(ObserverFn fn, void *ctx) { observer_.set(fn, ctx); }
	uint64_t now_ps() const { return clock_ ? clock_() : machine().now(); }

	// Called by the dequeue hook.
	void on_dequeue(sk_buff *skb);

private:
	Clock clock_;
	ObserverSlot observer_;
	QueueCounters counters_;
};

} // namespace host::drivers
