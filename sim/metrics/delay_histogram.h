// Packet delays in a log-linear histogram: exact below 128 ns, then 64
// buckets per power of two (relative error under 1/64, 1.6%), up to the
// whole 64-bit range. Fixed storage: adding a sample never allocates.
#pragma once
#include <array>
#include <cstdint>

namespace sim {

class DelayHistogram {
public:
	static constexpr unsigned kExact = 128;	   // values below are their own bucket
	static constexpr unsigned kPerOctave = 64; // buckets per power of two above
	static constexpr unsigned kBuckets = kExact + (64 - 7) * kPerOctave;

	void add(uint64_t ns)
	{
		counts_[bucket(ns)]++;
		n_++;
		if (ns > max_)
			max_ = ns;
	}
	uint64_t count() const { return n_; }
	uint64_t max() const { return max_; }
	// The least bucket value at or below which a fraction p (0..1] of the
	// samples lie; 0 without samples. The bucket's lowest value is given,
	// never above the true percentile; the maximum is exact.
	uint64_t percentile(double p) const;
	void clear();

	static unsigned bucket(uint64_t ns);
	static uint64_t bucket_low(unsigned b);

private:
	std::array<uint64_t, kBuckets> counts_{};
	uint64_t n_ = 0;
	uint64_t max_ = 0;
};

} // namespace sim
