// One run of the bridge, as its command line set it: boots the host with
// the module loaded, opens the TAP devices, runs bus timer 2 in real time
// and the TAP bridge, takes the operator's commands from standard input
// while it runs, and has what became of every frame told when it stops
// (bridge_report).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bridge {

constexpr int kExitOk = 0;
constexpr int kExitHostFault = 1;
constexpr int kExitUsage = 2;

struct Options {
	std::string port[2];
	std::vector<uint32_t> rates;  // kbps, one Wi-Fi queue each
	std::optional<uint32_t> qdma; // kbps of the QDMA queue
	std::vector<std::string> classes[2];
	std::string fallback[2] = { "", "pass" };
	bool car = false, car_forward = false, follow_log = false, quiet = false;
	int debug_level = 1;
	double duration = 0; // s; 0: until quit or a signal
	unsigned drain_ms = 200;
	double watch_s = 0;		// s between per-queue lines from the start; 0: none
	bool json_lines = false;	// standard output as JSON Lines
	std::vector<std::string> netns; // none, or the namespaces of PORT_A and PORT_B
	bool keep_taps = false;		// the TAP devices stay after the bridge
	std::string stats_json, module;
	std::string plot; // FILE.svg or FILE.png: the run's plot
};

// Runs the bridge until 'quit', a signal or the duration; returns the
// process's exit status (kExitOk, kExitHostFault, kExitUsage).
int run_bridge(const Options &o);

} // namespace bridge
