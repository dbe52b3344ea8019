/*
 * Derives report intervals by subtracting a snapshot taken at the interval's start from totals
 * that keep running. Packets freed out of a backlog are not counted as they go but inferred from
 * what was queued, handed on and is still waiting, so callers have to pass the current backlog.
 * Rate and backlog histories are steps: a point holds until the next one.
 */
#include "sim/metrics/metrics.h"

namespace sim {

uint64_t Counts::freed_later(uint64_t backlog) const
{
	// With 10 queued, 7 transmitted, 2 of those sent in the call, and a backlog of 3: 5 left the
	// queue, 8 are settled, 2 were freed.
	uint64_t from_queue = transmitted - sent_in_call; // hand-offs of queued packets
	uint64_t settled = from_queue + backlog;
	return queued > settled ? queued - settled : 0;
}

// `o` must be an earlier snapshot of the same counts, or the unsigned fields wrap. A new field
// needs its own line here.
Counts Counts::operator-(const Counts &o) const
{
	Counts d;
	d.offered = offered - o.offered;
	d.offered_bytes = offered_bytes - o.offered_bytes;
	d.passed = passed - o.passed;
	d.passed_bytes = passed_bytes - o.passed_bytes;
	d.queued = queued - o.queued;
	d.sent_in_call = sent_in_call - o.sent_in_call;
	d.transmitted = transmitted - o.transmitted;
	d.transmitted_bytes = transmitted_bytes - o.transmitted_bytes;
	d.dropped = dropped - o.dropped;
	d.marked = marked - o.marked;
	d.marked_bytes = marked_bytes - o.marked_bytes;
	return d;
}

void Metrics::note_rates(uint64_t t_ps, const std::array<uint32_t, kModuleQueues> &rates)
{
	for (unsigned q = 0; q < kModuleQueues; q++) {
		auto &h = rates_[q];
		if (!h.empty() && h.back().second == rates[q])
			continue;
		if (h.empty() && rates[q] == 0)
			continue; // an unlimited queue needs no history until it changes
		if (!h.empty() && h.back().first == t_ps)
			h.back().second = rates[q];
		else
			h.emplace_back(t_ps, rates[q]);
	}
}

void Metrics::note_backlog(uint64_t t_ps, const Backlog &backlog)
{
	constexpr size_t kMaxPoints = 4096; // per queue; then every other point is dropped
	for (unsigned q = 0; q < kModuleQueues; q++) {
		auto &h = backlogs_[q];
		if (h.empty() ? backlog[q] == 0 : h.back().second == backlog[q])
			continue; // nothing queued yet, or no change
		if (h.size() >= kMaxPoints) {
			// Point 0 stays in place; a full history shrinks from 4096 points to 2048.
			for (size_t i = 1; i < h.size() / 2; i++)
				h[i] = h[2 * i];
			h.resize(h.size() / 2);
		}
		h.emplace_back(t_ps, backlog[q]);
	}
}

void Metrics::start_interval(uint64_t t_ps, const Backlog &backlog)
{
	for (unsigned s = 0; s < kQueueSlots; s++) {
		at_interval_[s] = totals_[s];
		freed_at_interval_[s] = totals_[s].freed_later(backlog_of(s, backlog));
		delays_[s].clear();
	}
	interval_start_ = t_ps;
}

uint64_t Metrics::interval_freed(unsigned slot, const Backlog &backlog) const
{
	uint64_t now = totals_[slot].freed_later(backlog_of(slot, backlog));
	return now > freed_at_interval_[slot] ? now - freed_at_interval_[slot] : 0;
}

} // namespace sim
