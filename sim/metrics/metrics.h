// What the simulator measures, per queue: packets offered to the module and
// what became of them (passed straight back, queued, handed on, dropped at
// the send, freed later, handed back marked non-conforming by CAR), the delay of every delivered packet, throughput
// over time and the configured rate over time. Slots 0..40 are the module's
// queues (40 is the QDMA queue, whichever entry a packet used); slot 41
// collects Wi-Fi sends to indices 41 and up. Nothing allocates per packet.
#pragma once
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "host/drivers/accounting.h"
#include "sim/metrics/delay_histogram.h"
#include "sim/metrics/delay_series.h"
#include "sim/metrics/slots.h"
#include "sim/metrics/throughput_series.h"

namespace sim {

// The mark value (bits 4..7 of the mark word) CAR gives a packet it hands
// back for lack of tokens.
constexpr unsigned kMarkNonConforming = 1;

inline unsigned queue_slot(uint32_t queue)
{
	return queue < kModuleQueues ? queue : kOtherSlot;
}

struct Counts {
	uint64_t offered = 0, offered_bytes = 0; // given to the module's entry
	uint64_t passed = 0, passed_bytes = 0;	 // answered 0: the driver sent it at once
	uint64_t queued = 0;			 // answered 1 and held by the module
	uint64_t sent_in_call = 0;		 // answered 1, handed on during the call (CAR)
	uint64_t transmitted = 0, transmitted_bytes = 0; // handed on by the module
	uint64_t dropped = 0;				 // answered 1, freed during the call
	// Answered 0 with the mark word rewritten to non-conforming (CAR): the
	// driver still sends them, so they are part of `passed` too.
	uint64_t marked = 0, marked_bytes = 0;
	uint64_t delivered() const { return passed + transmitted; }
	uint64_t delivered_bytes() const { return passed_bytes + transmitted_bytes; }
	// Queued packets the module freed instead of handing on (a flushed
	// backlog, a QDMA queue without its dequeue hook), given what is still
	// queued.
	uint64_t freed_later(uint64_t backlog) const;
	Counts operator-(const Counts &o) const;
};

class Metrics {
public:
	using Backlog = std::array<uint32_t, kModuleQueues>;

	// A send at `t_ps` and what the driver saw right after the call.
	void on_send(uint32_t queue, uint32_t len, const host::drivers::SendResult &r,
		     uint64_t t_ps)
	{
		unsigned s = queue_slot(queue);
		Counts &c = totals_[s];
		c.offered++;
		c.offered_bytes += len;
		if (r.outcome == host::drivers::SendOutcome::Passed && r.mark_changed &&
		    host::drivers::mark_value(r.mark) == kMarkNonConforming) {
			c.marked++;
			c.marked_bytes += len;
			marked_series_.add(s, t_ps, len);
		}
		switch (r.outcome) {
		case host::drivers::SendOutcome::Queued: c.queued++; break;
		case host::drivers::SendOutcome::Sent: c.sent_in_call++; break;
		case host::drivers::SendOutcome::Freed: c.dropped++; break;
		default: break; // passed packets are counted at their hand-off
		}
	}

	void on_handoff(const host::drivers::HandOff &h)
	{
		unsigned s = queue_slot(h.queue);
		Counts &c = totals_[s];
		if (h.exit == host::drivers::Exit::Passed) {
			c.passed++;
			c.passed_bytes += h.len;
		} else {
			c.transmitted++;
			c.transmitted_bytes += h.len;
		}
		uint64_t delay_ps = h.out_ps > h.sent_ps ? h.out_ps - h.sent_ps : 0;
		delays_[s].add(delay_ps / 1000);
		delay_series_.add(s, h.out_ps, delay_ps / 1000);
		series_.add(s, h.out_ps, h.len);
	}

	// The configured rate of each module queue from `t_ps` on; only
	// changes are kept.
	void note_rates(uint64_t t_ps, const std::array<uint32_t, kModuleQueues> &rates);

	// The FIFO length of each module queue at `t_ps`, for runs whose driver
	// samples it (the bridge); only changes are kept, and a long history is
	// thinned to every other point so it stays bounded.
	void note_backlog(uint64_t t_ps, const Backlog &backlog);
	const std::vector<std::pair<uint64_t, uint32_t>> &backlog_history(unsigned slot) const
	{
		return backlogs_[slot];
	}

	// Begins a new report interval at `t_ps`.
	void start_interval(uint64_t t_ps, const Backlog &backlog);
	uint64_t interval_start_ps() const { return interval_start_; }
	Counts interval(unsigned slot) const { return totals_[slot] - at_interval_[slot]; }
	uint64_t interval_freed(unsigned slot, const Backlog &backlog) const;
	const DelayHistogram &interval_delays(unsigned slot) const { return delays_[slot]; }

	const Counts &totals(unsigned slot) const { return totals_[slot]; }
	const ThroughputSeries &series() const { return series_; }
	ThroughputSeries &series() { return series_; }
	// The part of series() CAR handed back marked non-conforming. It spans
	// no more time than series(), so its bins are never wider.
	const ThroughputSeries &marked_series() const { return marked_series_; }
	// Delays over time, by the time each packet was handed on.
	const DelaySeries &delay_series() const { return delay_series_; }
	const std::vector<std::pair<uint64_t, uint32_t>> &rate_history(unsigned slot) const
	{
		return rates_[slot];
	}

private:
	static uint64_t backlog_of(unsigned slot, const Backlog &b)
	{
		return slot < kModuleQueues ? b[slot] : 0;
	}

	std::array<Counts, kQueueSlots> totals_{};
	std::array<Counts, kQueueSlots> at_interval_{};
	std::array<uint64_t, kQueueSlots> freed_at_interval_{};
	std::array<DelayHistogram, kQueueSlots> delays_{};
	uint64_t interval_start_ = 0;
	ThroughputSeries series_;
	ThroughputSeries marked_series_;
	DelaySeries delay_series_;
	std::array<std::vector<std::pair<uint64_t, uint32_t>>, kModuleQueues> rates_;
	std::array<std::vector<std::pair<uint64_t, uint32_t>>, kModuleQueues>
		backlogs_; // (ps, packets)
};

} // namespace sim
