// What the bridge tells about a run: its counters as text (the `stats`
// command and the summary at the end) and as a JSON document
// (--stats-json).
#pragma once
#include <iosfwd>
#include <string>
#include <vector>

#include "host/drivers/tap_bridge.h"
#include "host/net/realtime_timer.h"

namespace bridge {

// The run the counters are of.
struct RunInfo {
	std::string port[2];          // port[p]: the device frames of direction p are read from
	std::vector<uint32_t> rates;  // kbps: the rate of each bridge queue, as set up
};

// Each direction's counters and the timer's punctuality, as text.
void print_stats(std::ostream &out, const RunInfo &run, const host::drivers::BridgeStats &s,
		 const host::net::TimerJitter &j);

// The whole run as one JSON document at `path`, `seconds` long. False when
// the file cannot be written.
bool write_json(const std::string &path, const RunInfo &run, const host::drivers::BridgeStats &s,
		const host::net::TimerJitter &j, double seconds);

} // namespace bridge
