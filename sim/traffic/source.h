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
// Every time is saturating: an arrival that would fall past the end of
// virtual time is kSourceNever, and the source sends nothing more (a 3 MB
// packet at 1 bit/s, say). The bounds below keep a source to what a packet
// and a run can be; the script refuses what lies beyond them.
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

constexpr uint64_t kSourceNever = UINT64_MAX; // ps: an arrival past the end of virtual time
// bytes: the longest packet whose cost in bits, len × 8 and the CAR cost
// (len + 24) × 8, fits in the module's 32-bit words.
constexpr uint32_t kPacketLenMax = UINT32_MAX / 8 - 24;
constexpr uint64_t kSourceRateMax = 100'000'000'000ull; // bit/s: the fastest source
constexpr uint64_t kSourcePacketsMax =
	100'000'000ull; // packets per second at the source's rate, at most

enum class Path : uint8_t { Wifi, Qdma };
enum class Pattern : uint8_t { Constant, Poisson, OnOff, Capture };

struct SourceConfig {
	Path path = Path::Wifi;
	uint32_t queue = 0;    // Wi-Fi queue index (40 for the QDMA path)
	uint64_t rate_bps = 0; // bits per second (the peak rate for onoff)
	uint32_t len = 0;      // bytes per packet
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
	explicit Rng(uint64_t seed)
		: s_(seed)
	{
	}
	uint64_t next()
	{
		uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
		z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
		z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
		return z ^ (z >> 31);
	}
	// Uniform in (0, 1]: never 0, so its logarithm is finite.
	double unit()
	{
		return (static_cast<double>(next() >> 11) + 1.0) * (1.0 / 9007199254740992.0);
	}

private:
	uint64_t s_;
};

class Source {
public:
	Source(const SourceConfig &cfg, uint64_t start_ps, uint64_t seed);

	const SourceConfig &config() const { return cfg_; }
	uint64_t next_ps() const
	{
		return next_;
	} // when the next packet arrives; kSourceNever: never
	uint32_t next_len() const { return len_; } // bytes of that packet
	void advance()				   // moves to the arrival after next_ps()
	{
		if (cfg_.pattern == Pattern::Constant)
			next_ = in_window(step_constant());
		else
			advance_varied();
	}
	// Time passed without traffic (outside `run`): a source whose next
	// arrival is before `t_ps` starts afresh at `t_ps`.
	void resume_at(uint64_t t_ps);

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
	// overflows). Past the end of virtual time it stays at kSourceNever.
	uint64_t step_constant()
	{
		if (at_ >= kSourceNever - 1 - gap_whole_)
			return at_ = kSourceNever;
		at_ += gap_whole_;
		if (at_rem_ >= cfg_.rate_bps - gap_rem_) {
			at_rem_ -= cfg_.rate_bps - gap_rem_;
			at_++;
		} else {
			at_rem_ += gap_rem_;
		}
		return at_;
	}

	// window_start_ + at, saturating at kSourceNever.
	uint64_t in_window(uint64_t at) const
	{
		return at >= kSourceNever - window_start_ ? kSourceNever : window_start_ + at;
	}

	SourceConfig cfg_;
	// The gap of one packet is N / rate_bps ps, N = len × 8 × 10^12 (up to
	// 2^72: formed in 128 bits).
	uint64_t gap_whole_;	// ps: N / rate_bps, at most kSourceNever - 1
	uint64_t gap_rem_;	// N % rate_bps
	uint64_t window_start_; // ps: start of the current run of constant spacing
	// Packet k of the window (k packets since window_start_) is at
	// window_start_ + at_, at_ = floor(k × N / rate_bps), and
	// at_rem_ = k × N % rate_bps.
	uint64_t at_ = 0; // ps
	uint64_t at_rem_ = 0;
	uint64_t next_;
	uint32_t len_;	    // bytes of the next packet
	size_t frame_ = 0;  // capture: the next frame
	uint64_t pass_ = 0; // capture: passes over it completed (loop)
	Rng rng_;
};

} // namespace sim
