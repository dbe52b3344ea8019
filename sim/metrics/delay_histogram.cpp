#include "sim/metrics/delay_histogram.h"

#include <cmath>

namespace sim {

// Above kExact, a value with its top bit at position e (7..63) falls into
// octave e - 7, and its next six bits pick the bucket within the octave.
unsigned DelayHistogram::bucket(uint64_t ns)
{
	if (ns < kExact)
		return static_cast<unsigned>(ns);
	unsigned e = 63u - static_cast<unsigned>(__builtin_clzll(ns));
	unsigned sub = static_cast<unsigned>(ns >> (e - 6)) & (kPerOctave - 1);
	return kExact + (e - 7) * kPerOctave + sub;
}

uint64_t DelayHistogram::bucket_low(unsigned b)
{
	if (b < kExact)
		return b;
	unsigned e = (b - kExact) / kPerOctave + 7;
	uint64_t sub = (b - kExact) % kPerOctave;
	return (uint64_t(1) << e) | (sub << (e - 6));
}

uint64_t DelayHistogram::percentile(double p) const
{
	if (n_ == 0)
		return 0;
	uint64_t rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(n_)));
	if (rank < 1)
		rank = 1;
	if (rank >= n_)
		return max_;
	uint64_t seen = 0;
	for (unsigned b = 0; b < kBuckets; b++) {
		seen += counts_[b];
		if (seen >= rank)
			return bucket_low(b);
	}
	return max_;
}

void DelayHistogram::clear()
{
	counts_.fill(0);
	n_ = 0;
	max_ = 0;
}

} // namespace sim
