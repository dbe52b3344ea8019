// Packet delays over virtual time, per queue: for each bin of time, a coarse
// log histogram of the delays of the packets handed on in it, enough for the
// percentiles of one plot point, and the exact largest delay. Buckets are in
// microseconds: exact below 8 µs, then 8 per power of two, so a percentile
// is within 1/8 (12.5%) below the true one. Bins start 10 ms wide; past
// kMaxBins neighbours merge and the width doubles, so memory stays bounded
// (kMaxBins histograms per queue that delivered anything).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/metrics/slots.h"

namespace sim {

class DelaySeries {
public:
	static constexpr unsigned kSlots = kQueueSlots;
	static constexpr size_t kMaxBins = 256;
	static constexpr uint64_t kFirstWidthPs = 10'000'000'000; // 10 ms
	static constexpr unsigned kExact = 8; // µs below this are their own bucket
	static constexpr unsigned kPerOctave = 8;
	static constexpr unsigned kTopOctave =
		40; // 2^40 µs (12 days) and more share the last buckets
	static constexpr unsigned kBuckets = kExact + (kTopOctave - 3) * kPerOctave + 1;

	void add(unsigned slot, uint64_t t_ps, uint64_t delay_ns)
	{
		uint64_t b = t_ps / width_;
		if (b >= kMaxBins) {
			grow(b);
			b = t_ps / width_;
		}
		Slot &s = slots_[slot];
		if (b >= s.max_ns.size())
			extend(s, b);
		s.counts[b][bucket(delay_ns / 1000)]++;
		if (delay_ns > s.max_ns[b])
			s.max_ns[b] = delay_ns;
	}

	struct Stats {
		uint64_t count = 0;
		uint64_t p50_ns = 0, p99_ns = 0; // the lowest value of the percentile's bucket
		uint64_t max_ns = 0;		 // exact
	};
	// The delays of packets handed on in bins [from, to) of `slot`.
	Stats stats(unsigned slot, size_t from, size_t to) const;

	uint64_t width_ps() const { return width_; }
	size_t bins(unsigned slot) const { return slots_[slot].max_ns.size(); }
	bool any(unsigned slot) const { return !slots_[slot].max_ns.empty(); }

	static unsigned bucket(uint64_t us);
	static uint64_t bucket_low_us(unsigned b);

private:
	using Histogram = std::array<uint32_t, kBuckets>;
	struct Slot {
		std::vector<Histogram> counts;
		std::vector<uint64_t> max_ns;
	};
	void grow(uint64_t bin);
	void extend(Slot &s, uint64_t bin);

	uint64_t width_ = kFirstWidthPs; // ps per bin, the same for every slot
	std::array<Slot, kSlots> slots_;
};

} // namespace sim
