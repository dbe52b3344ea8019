// Traffic sources: each gives the arrival times of its packets, one after
// the other, in virtual picoseconds. Three patterns:
//
//   constant  packet k at start + floor(k × T), T = len × 8 / rate: no drift
//             over any run length.
//   poisson   exponential gaps with mean T (a Poisson process of the same
//             average rate), from a seeded generator: the same seed gives
//             the same arrivals.
//   onoff     the constant pattern at `rate` during ON, silence during OFF,
//             starting with ON; the average rate is rate × ON / (ON + OFF).
//   capture   a field capture's frames (Capture): frame k of its length at
//             start + at_k / speed; after the last, nothing more, or with
//             `loop` the capture again one period (Capture::period_ns) later.
//
// A source is a few words of state; the next arrival costs two additions
// and a compare (constant, onoff: floor(k × T) is carried from one packet to
// the next as a quotient and a remainder) or one logarithm (poisson).
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/traffic/capture.h"

namespace sim {

enum class Path : uint8_t { Wifi, Qdma };
enum class Pattern : uint8_t { Constant, Poisson, OnOff, Capture };

struct SourceConfig {
	Path path = Path::Wifi;
	uint32_t queue = 0;        // Wi-Fi queue index (40 for the QDMA path)
	uint64_t rate_bps = 0;     // bits per second (the peak rate for onoff)
	uint32_t len = 0;          // bytes per packet
	Pattern pattern = Pattern::Constant;
	uint64_t on_ps = 0, off_ps = 0; // onoff only
	// capture only: the frames (shared by copies), whether to loop, and
	// the replay speed in thousandths (1000: as captured; 2000: twice as fast)
	std::shared_ptr<const Capture> capture;
	bool loop = false;
	uint32_t speed_milli = 1000;
};

// splitmix64: small, fast, and the same sequence everywhere.
class Rng {
public:
	explicit Rng(uint64_t seed) : s_(seed) {}
	uint64_t next()
	{
		uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}
	// Uniform in (0, 1]: never 0, so its logarithm is finite.
	double unit() { return (static_cast<double>(next() >> 11) + 1.0) * (1.0 / 9007199254740992.0); }

private:
	uint64_t s_;
};

class Source {
public:
	Source(const SourceConfig &cfg, uint64_t start_ps, uint64_t seed);

	const SourceConfig &config() const { return cfg_; }
	uint64_t next_ps() const { return next_; } // when the next packet arrives; UINT64_MAX: never
	uint32_t next_len() const { return len_; } // bytes of that packet
	void advance()                             // moves to the arrival after next_ps()
	{
		if (cfg_.pattern == Pattern::Constant)
			next_ = window_start_ + step_constant();
		else
			advance_varied();
	}
	// Time passed without traffic (outside `run`): a source whose next
	// arrival is before `t_ps` starts afresh at `t_ps`.
	void resume_at(uint64_t t_ps);
	std::string describe() const;              // "wifi 0 2000kbps 1500B constant"

private:
	void restart_window(uint64_t t_ps);
	void advance_varied(); // poisson, onoff, capture
	void advance_capture();
	// ps after the replay's start of the current pass's frame at `at_ns`:
	// (pass × period + at) / speed, rounded once, so loops never drift.
	uint64_t capture_ps(uint64_t at_ns) const;
	// ps after the window start of the next packet.
	// floor((k + 1) × N / R) = floor(k × N / R) + N / R, plus one when the
	// remainders k × N % R and N % R add up to R or more (both are below R,
	// so at most one carries; compared against R - N % R so that nothing
	// overflows).
	uint64_t step_constant()
	{
		at_ += gap_whole_;
		if (at_rem_ >= cfg_.rate_bps - gap_rem_) {
			at_rem_ -= cfg_.rate_bps - gap_rem_;
			at_++;
		} else {
			at_rem_ += gap_rem_;
		}
		return at_;
	}

	SourceConfig cfg_;
	uint64_t gap_num_;        // ps × rate: gap of one packet is gap_num_ / rate_bps
	uint64_t gap_whole_;      // ps: gap_num_ / rate_bps
	uint64_t gap_rem_;        // gap_num_ % rate_bps
	uint64_t window_start_;   // ps: start of the current run of constant spacing
	// Packet k of the window (k packets since window_start_) is at
	// window_start_ + at_, at_ = floor(k × gap_num_ / rate_bps), and
	// at_rem_ = k × gap_num_ % rate_bps.
	uint64_t at_ = 0;         // ps
	uint64_t at_rem_ = 0;
	uint64_t next_;
	uint32_t len_;            // bytes of the next packet
	size_t frame_ = 0;        // capture: the next frame
	uint64_t pass_ = 0;       // capture: passes over it completed (loop)
	Rng rng_;
};

} // namespace sim
