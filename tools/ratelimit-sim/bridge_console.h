// The operator's commands while the bridge runs: the same words as the
// simulator's (cat, echo, printf into a control file, dmesg) on the live
// module, plus the bridge's own counters.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace bridge {

struct Console {
	std::ostream &out;
	std::function<void(std::ostream &)> stats; // prints the bridge's counters
	// `rate QUEUE KBPS`: gives a bridge queue ("0", "qdma") a new rate;
	// true with what changed in *msg, false with the reason in *msg.
	std::function<bool(const std::string &queue, uint32_t kbps, std::string *msg)> rate{};
	// `watch SECONDS` / `watch off`: one line per queue every SECONDS (0: none).
	std::function<void(double seconds)> watch{};
	bool quit = false; // set by quit / exit
	// Seconds to wait before the next line (the `sleep` command); the caller
	// waits, so that a stop cuts the wait short.
	double sleep_s = 0;
	// What the last line changed, in one line ("watch: off"), for the
	// caller to confirm; empty when it changed nothing.
	std::string done{};
};

// Runs one line. Returns false with *err set on a line it cannot run;
// c.done tells what a line that ran changed.
bool console_line(Console &c, const std::string &line, std::string *err);

std::string console_help();

} // namespace bridge
