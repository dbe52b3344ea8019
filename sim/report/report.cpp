/*
 * Turns the metrics of one interval into a Report and renders that as a text table or as JSON.
 * make_report does all the reading of Metrics and Limits; the formatters take only the finished
 * Report, so both outputs rest on the same figures. It leaves timer_stalled at false, so a caller
 * that wants the stall shown sets it on the result before formatting. For the table, each queue
 * becomes a row of strings, and the column widths are settled over all rows before any line is
 * written.
 */
#include "sim/report/report.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

namespace sim {
namespace {

constexpr double kPsPerS = 1e12;
constexpr double kNsPerMs = 1e6;

// Three decimals: kbps to the bit per second, ms to the microsecond.
double milli(double v)
{
	return std::round(v * 1000.0) / 1000.0;
}

// Bytes over picoseconds to kbps: 1250000 bytes in 1e12 ps (1 s) are 10000000 bits, so 10000 kbps.
// An empty span gives 0 instead of a division by zero.
double kbps(uint64_t bytes, uint64_t span_ps)
{
	return span_ps ? double(bytes) * 8.0 / (double(span_ps) / kPsPerS) / 1000.0 : 0.0;
}

} // namespace

std::string queue_label(unsigned slot)
{
	// The two special slots are tested first, or they would be labelled as plain Wi-Fi numbers.
	if (slot == SOFT_QDMA_QUEUE_IDX)
		return "qdma";
	if (slot == kOtherSlot)
		return "wifi " + std::to_string(kOtherSlot) + "+";
	return "wifi " + std::to_string(slot);
}

Report make_report(const Metrics &m, uint64_t now_ps, const Limits &limits,
		   const Metrics::Backlog &backlog)
{
	Report r;
	r.from_ps = m.interval_start_ps();
	r.to_ps = now_ps;
	// Unsigned: now_ps must not lie before the interval's start, or the span wraps to a huge value
	// and the rates fall to almost 0.
	const uint64_t span = r.to_ps - r.from_ps;
	for (unsigned s = 0; s < kQueueSlots; s++) {
		Counts c = m.interval(s);
		uint64_t freed = m.interval_freed(s, backlog);
		// `limits` has kModuleQueues entries while the loop runs over kQueueSlots, so the bound
		// must be tested before the index is used.
		const bool configured = s < kModuleQueues && limits[s].configured();
		// A configured queue stays in the report even when idle. Any other slot needs traffic, and
		// packets freed count as such even if nothing was offered or delivered.
		if (!configured && c.offered == 0 && c.delivered() == 0 && freed == 0)
			continue;
		QueueReport q;
		q.slot = s;
		q.label = queue_label(s);
		// Slots past the module's queues keep limits of 0, which the formatters treat as not
		// limited: dashes in the table, null ratios in JSON.
		if (s < kModuleQueues) {
			q.rate_kbps = limits[s].rate_kbps;
			q.effective_kbps = limits[s].effective_kbps;
			q.bucket_bits = limits[s].bucket_bits;
		}
		q.offered_kbps = kbps(c.offered_bytes, span);
		q.delivered_kbps = kbps(c.delivered_bytes(), span);
		q.marked_kbps = kbps(c.marked_bytes, span);
		q.offered = c.offered;
		q.delivered = c.delivered();
		q.marked = c.marked;
		q.dropped = c.dropped;
		q.freed = freed;
		const DelayHistogram &h = m.interval_delays(s);
		q.delay_count = h.count();
		q.p50_ms = double(h.percentile(0.50)) / kNsPerMs;
		q.p99_ms = double(h.percentile(0.99)) / kNsPerMs;
		q.max_ms = double(h.max()) / kNsPerMs;
		r.queues.push_back(q);
	}
	return r;
}

namespace {

std::string or_dash(uint32_t v)
{
	return v ? std::to_string(v) : "-";
}

// The table's columns: the label left-aligned, the rest right-aligned,
// each at least as wide as its minimum, one blank wider than its name and
// two wider than its widest cell, so that cells never run together
// however they grow.
constexpr size_t kColumns = 12;
constexpr std::array<size_t, kColumns> kMinWidth = { 9, 8, 8, 11, 10, 11, 10, 10, 8, 9, 9, 9 };
using Row = std::array<std::string, kColumns>;
constexpr size_t kHeadRows = 2; // the names and their units

std::string layout(const std::vector<Row> &rows)
{
	std::array<size_t, kColumns> w = kMinWidth;
	// Widths count the padding: a delivered cell "1000000.0" needs 9 + 2 = 11, the column's
	// minimum, and one more digit widens the whole column to 12.
	for (size_t i = 0; i < rows.size(); i++)
		for (size_t c = 0; c < kColumns; c++)
			w[c] = std::max(w[c], rows[i][c].size() + (i < kHeadRows ? 1 : 2));
	std::string o;
	for (const Row &r : rows) {
		o += fmt::format("{:<{}}", r[0], w[0]);
		for (size_t c = 1; c < kColumns; c++)
			o += fmt::format("{:>{}}", r[c], w[c]);
		o += "\n";
	}
	return o;
}

Row row_of(const QueueReport &q)
{
	// 1900 kbps delivered at an effective 2000 gives 95.0%; without a limit there is nothing to
	// divide by.
	std::string ratio =
		q.effective_kbps ?
			fmt::format("{:.1f}%", 100.0 * q.delivered_kbps / q.effective_kbps) :
			"-";
	return { q.label,
		 or_dash(q.rate_kbps),
		 or_dash(q.effective_kbps),
		 or_dash(q.bucket_bits),
		 fmt::format("{:.1f}", q.offered_kbps),
		 fmt::format("{:.1f}", q.delivered_kbps),
		 fmt::format("{:.1f}", q.marked_kbps),
		 ratio,
		 std::to_string(q.drops()),
		 fmt::format("{:.3f}", q.p50_ms),
		 fmt::format("{:.3f}", q.p99_ms),
		 fmt::format("{:.3f}", q.max_ms) };
}

// Why deliv/eff may pass 100%: the bucket each queue starts full.
std::string burst_notes(const Report &r)
{
	std::string o;
	for (const QueueReport &q : r.queues) {
		// Both conditions can hold at once, so the stronger note is tested first and a queue gets
		// one note at most. A bucket of 512000 bits at 2000 kbps lasts 0.256 s: over 1 s it can
		// add 25.6%, while an interval of 0.1 s is dominated by it.
		if (r.burst_dominates(q))
			o += fmt::format(
				"{}: the interval ({:.3f} s) is shorter than its bucket ({:.3f} s at {} kbps): "
				"the initial burst dominates deliv/eff\n",
				q.label, r.span_s(), q.bucket_s(), q.effective_kbps);
		else if (r.over_by_burst(q))
			o += fmt::format(
				"{}: initial burst, not overshoot: its full bucket ({:.3f} s at {} kbps) adds "
				"up to {:.1f}% over {:.3f} s\n",
				q.label, q.bucket_s(), q.effective_kbps, 100.0 * r.burst_share(q),
				r.span_s());
	}
	return o;
}

} // namespace

std::string format_table(const Report &r)
{
	std::string o = fmt::format("report {:.3f}s to {:.3f}s\n", double(r.from_ps) / kPsPerS,
				    double(r.to_ps) / kPsPerS);
	// A line of units under the names keeps the columns narrow.
	std::vector<Row> rows = { { "queue", "rate", "eff", "bucket", "offered", "delivered",
				    "marked", "deliv/eff", "drops", "p50", "p99", "max" },
				  { "", "kbps", "kbps", "bits", "kbps", "kbps", "kbps", "", "",
				    "ms", "ms", "ms" } };
	bool limited = false;
	for (const QueueReport &q : r.queues) {
		rows.push_back(row_of(q));
		// Set once some row shows a ratio; without one the legend below the table would explain
		// nothing.
		limited = limited || q.effective_kbps;
	}
	o += layout(rows);
	if (r.queues.empty())
		o += "(no traffic)\n";
	if (limited)
		o += "deliv/eff: delivered over eff, the effective rate (the rate plus the rate_delta margin)\n";
	o += burst_notes(r);
	if (r.timer_stalled)
		o += "bus timer 2 runs with load 0: it never expires, so no bucket is refilled\n";
	return o;
}

nlohmann::ordered_json report_json(const Report &r)
{
	// The ordered variant writes keys in the order they are first assigned, so moving a line here
	// moves the key in the output.
	nlohmann::ordered_json j;
	j["from_s"] = double(r.from_ps) / kPsPerS;
	j["to_s"] = double(r.to_ps) / kPsPerS;
	// Created before the loop so that a report without queues still holds an empty array.
	j["queues"] = nlohmann::ordered_json::array();
	for (const QueueReport &q : r.queues) {
		nlohmann::ordered_json e;
		e["queue"] = q.slot < kModuleQueues ? nlohmann::ordered_json(q.slot) :
						      nlohmann::ordered_json(nullptr);
		e["label"] = q.label;
		e["rate_kbps"] = q.rate_kbps;
		e["effective_kbps"] = q.effective_kbps;
		e["bucket_bits"] = q.bucket_bits;
		e["bucket_s"] = std::round(q.bucket_s() * 1e6) / 1e6;
		e["initial_burst_dominates"] = r.burst_dominates(q);
		e["initial_burst_share"] = std::round(r.burst_share(q) * 1e6) / 1e6;
		e["over_rate_by_initial_burst"] = r.over_by_burst(q);
		e["offered_kbps"] = milli(q.offered_kbps);
		// Delivered = conforming + marked: CAR hands a packet over the rate
		// back marked, and the driver still sends it.
		e["delivered_kbps"] = milli(q.delivered_kbps);
		// Subtracted before rounding, so the printed parts may miss the printed total by the last
		// digit: 1.0006 with 0.3003 marked prints 1.001, 0.3 and 0.7.
		e["conforming_kbps"] = milli(q.delivered_kbps - q.marked_kbps);
		e["marked_kbps"] = milli(q.marked_kbps);
		// Null, not 0, for a queue without a limit, since 0 would read as nothing delivered.
		e["delivered_over_rate"] =
			q.rate_kbps ?
				nlohmann::ordered_json(
					std::round(q.delivered_kbps / q.rate_kbps * 1e6) / 1e6) :
				nlohmann::ordered_json(nullptr);
		e["delivered_over_effective"] =
			q.effective_kbps ?
				nlohmann::ordered_json(
					std::round(q.delivered_kbps / q.effective_kbps * 1e6) /
					1e6) :
				nlohmann::ordered_json(nullptr);
		e["offered_packets"] = q.offered;
		e["delivered_packets"] = q.delivered;
		e["conforming_packets"] = q.delivered - q.marked;
		e["marked_packets"] = q.marked;
		// The table adds these two up under drops; here they stay apart.
		e["dropped_packets"] = q.dropped;
		e["freed_packets"] = q.freed;
		e["delay_ms"] = { { "p50", milli(q.p50_ms) },
				  { "p99", milli(q.p99_ms) },
				  { "max", milli(q.max_ms) } };
		j["queues"].push_back(e);
	}
	// The key exists only when the timer is stalled, so a reader must take its absence as false.
	if (r.timer_stalled)
		j["timer_stalled"] = true;
	return j;
}

std::string format_json(const Report &r)
{
	return report_json(r).dump(2) + "\n";
}

} // namespace sim
