// The per-queue report of one interval: configured rate, offered and
// delivered rates, the part of the delivery CAR handed back marked
// non-conforming, how close delivery came to the configuration, packets
// lost, and delays; as a table for people or JSON for programs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/metrics/metrics.h"

namespace sim {

struct QueueReport {
	unsigned slot = 0;
	std::string label;          // "wifi 3", "qdma", "wifi 41+"
	uint32_t rate_kbps = 0;     // configured rate now; 0 = not limited
	double offered_kbps = 0, delivered_kbps = 0;
	double marked_kbps = 0;     // of delivered_kbps: handed back marked non-conforming
	uint64_t offered = 0, delivered = 0; // packets
	uint64_t marked = 0;        // of delivered: handed back marked non-conforming
	uint64_t dropped = 0;       // freed by the module at the send (full FIFO)
	uint64_t freed = 0;         // queued, then freed without being sent
	uint64_t delay_count = 0;
	double p50_ms = 0, p99_ms = 0, max_ms = 0;
	uint64_t drops() const { return dropped + freed; }
};

struct Report {
	uint64_t from_ps = 0, to_ps = 0;
	std::vector<QueueReport> queues; // those with traffic in the interval
};

std::string queue_label(unsigned slot);

Report make_report(const Metrics &m, uint64_t now_ps, const std::array<uint32_t, kModuleQueues> &rates,
		   const Metrics::Backlog &backlog);
std::string format_table(const Report &r);
nlohmann::ordered_json report_json(const Report &r);
// report_json as an indented document, for a file or a person.
std::string format_json(const Report &r);

} // namespace sim
