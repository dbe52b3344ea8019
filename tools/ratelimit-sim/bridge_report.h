// What the bridge tells about a run: its counters as text (the `stats`
// command and the summary at the end), one line per queue at every `watch`
// interval in the manner of `tc -s class show`, and the same as JSON (the
// --stats-json document, and --json-lines for scripts).
#pragma once
#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "bridge_queues.h"
#include "host/drivers/tap_bridge.h"
#include "host/net/realtime_timer.h"
#include "sim/report/output_file.h"

namespace bridge {

// The run the counters are of.
struct RunInfo {
	std::string port[2];		// port[p]: the device frames of direction p are read from
	const RateLog *rates = nullptr; // the configured rate of each bridge queue over the run
};

// A moment of the run: the bridge's counters and the module's queues.
struct Snapshot {
	double t_s = 0; // s since the bridge started
	host::drivers::BridgeStats stats;
	std::vector<QueueState> queues; // by bridge queue; empty once the queues are given back
	host::net::TimerJitter jitter;
};

// Each direction's counters, each queue's and the timer's punctuality, as text.
void print_stats(std::ostream &out, const RunInfo &run, const Snapshot &s);

// One line per queue: rate, sent bytes and packets, drops, backlog, bucket.
void print_watch(std::ostream &out, const Snapshot &s);
// The same, one JSON object per queue and line ("type": "sample").
void print_watch_json(std::ostream &out, const Snapshot &s);

// The whole run as one JSON object, `seconds` long ("type": "summary").
nlohmann::json summary_json(const RunInfo &run, const Snapshot &s, double seconds);

// summary_json() to `path`, indented. False when the file cannot be written.
// Writes `doc` to `file`, opened before the run; false with the reason in `err`.
bool write_json(sim::OutputFile &file, const nlohmann::json &doc, std::string *err);

// `j` as one line of JSON, without its newline. Bytes that are not UTF-8
// (a console line, a command's output) become U+FFFD: the line stays valid
// whatever came in.
std::string json_line(const nlohmann::json &j);

// The name of bridge queue `i` in messages: "0 (wifi 0)", "1 (qdma)".
std::string queue_name(const host::drivers::BridgeStats &s, size_t i);

} // namespace bridge
