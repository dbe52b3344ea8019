// The per-queue report of one interval: configured rate, offered and
// delivered rates, the part of the delivery CAR handed back marked
// non-conforming, how close delivery came to the configuration, packets
// lost, and delays; as a table for people or JSON for programs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/metrics/metrics.h"

namespace sim {

// A module queue's limit as its record holds it now.
struct QueueLimit {
	uint32_t rate_kbps = 0;	     // as configured; 0 = not limited
	uint32_t effective_kbps = 0; // rate_limit: the rate plus the rate_delta margin
	uint32_t bucket_bits = 0;    // token_max: the bucket's depth
	bool allocated = false;	     // handed out to the Wi-Fi driver
	// A queue the router is set up to use: allocated, or limited.
	bool configured() const { return allocated || rate_kbps != 0; }
};
using Limits = std::array<QueueLimit, kModuleQueues>;

struct QueueReport {
	unsigned slot = 0;
	std::string label;	     // "wifi 3", "qdma", "wifi 41+"
	uint32_t rate_kbps = 0;	     // configured rate now; 0 = not limited
	uint32_t effective_kbps = 0; // the rate the module keeps to, with rate_delta
	uint32_t bucket_bits = 0;    // bucket depth now
	double offered_kbps = 0, delivered_kbps = 0;
	double marked_kbps = 0;		     // of delivered_kbps: handed back marked non-conforming
	uint64_t offered = 0, delivered = 0; // packets
	uint64_t marked = 0;		     // of delivered: handed back marked non-conforming
	uint64_t dropped = 0;		     // freed by the module at the send (full FIFO)
	uint64_t freed = 0;		     // queued, then freed without being sent
	uint64_t delay_count = 0;
	double p50_ms = 0, p99_ms = 0, max_ms = 0;
	uint64_t drops() const { return dropped + freed; }
	// s: how long the effective rate takes to fill the bucket; 0 if not limited.
	double bucket_s() const
	{
		return effective_kbps ? double(bucket_bits) / (effective_kbps * 1000.0) : 0;
	}
};

struct Report {
	uint64_t from_ps = 0, to_ps = 0;
	// Every configured queue, and every other one with traffic in the
	// interval, by index.
	std::vector<QueueReport> queues;
	// An interval shorter than `q`'s bucket: a full bucket at its start
	// lets through more than the rate, so deliv/eff says more of the
	// bucket than of the rate.
	bool burst_dominates(const QueueReport &q) const
	{
		return q.effective_kbps && q.delivered && span_s() > 0 && span_s() < q.bucket_s();
	}
	// The most a full bucket adds to `q`'s delivery over its effective rate
	// in this interval, as a fraction of it (0.256: 25.6% more); 0 when
	// not limited or the interval is empty.
	double burst_share(const QueueReport &q) const
	{
		return q.effective_kbps && span_s() > 0 ? q.bucket_s() / span_s() : 0;
	}
	// The queue's conforming packets went out faster than its effective
	// rate, by no more than a full bucket and one packet of 1500 bytes
	// (the one its last tokens let through) over the interval: the
	// bucket's tokens went out on top of the rate. More than that is an
	// overshoot, and no note calls it a burst.
	bool over_by_burst(const QueueReport &q) const
	{
		const double conforming = q.delivered_kbps - q.marked_kbps;
		const double bound = double(q.effective_kbps) +
				     (double(q.bucket_bits) + kLastPacketBits) / 1000.0 / span_s();
		return q.effective_kbps && span_s() > 0 && conforming > double(q.effective_kbps) &&
		       conforming <= bound;
	}
	static constexpr double kLastPacketBits = 1500 * 8;
	double span_s() const { return double(to_ps - from_ps) / 1e12; }
	bool timer_stalled = false; // bus timer 2 runs with a load of 0: no refill comes
};

std::string queue_label(unsigned slot);

Report make_report(const Metrics &m, uint64_t now_ps, const Limits &limits,
		   const Metrics::Backlog &backlog);
std::string format_table(const Report &r);
nlohmann::ordered_json report_json(const Report &r);
// report_json as an indented document, for a file or a person.
std::string format_json(const Report &r);

} // namespace sim
