/*
 * Sorts delays into one histogram per slot and time bin, and answers percentiles over a span of
 * bins by adding their histograms up. The inline add calls grow when a time lies past the last
 * permitted bin, works out the bin again at the new width, then calls extend if the slot is still
 * too short. All slots share one width, so a merge has to go through every one of them.
 */
#include "sim/metrics/delay_series.h"

#include <algorithm>

namespace sim {

unsigned DelaySeries::bucket(uint64_t us)
{
	if (us < kExact)
		return unsigned(us);
	unsigned k = 63 - unsigned(__builtin_clzll(us)); // 2^k <= us, k >= 3
	if (k >= kTopOctave)
		return kBuckets - 1;
	// The three bits below the top one pick the bucket: 100 µs gives k = 6 and m = 4, so bucket
	// 36, whose low end is 96 µs.
	unsigned m = unsigned(us >> (k - 3)) & (kPerOctave - 1);
	return kExact + (k - 3) * kPerOctave + m;
}

uint64_t DelaySeries::bucket_low_us(unsigned b)
{
	if (b < kExact)
		return b;
	unsigned k = (b - kExact) / kPerOctave + 3, m = (b - kExact) % kPerOctave;
	return (uint64_t(kPerOctave) + m) << (k - 3);
}

void DelaySeries::extend(Slot &s, uint64_t bin)
{
	size_t want = size_t(bin) + 1;
	if (s.counts.capacity() < want)
		s.counts.reserve(std::min(kMaxBins, std::max(want, s.counts.size() * 2)));
	s.counts.resize(want, Histogram{});
	s.max_ns.resize(want, 0);
}

// Merges neighbouring bins of every slot, doubling the width, until `bin`
// (at the old width) fits.
void DelaySeries::grow(uint64_t bin)
{
	while (bin >= kMaxBins) {
		for (Slot &s : slots_) {
			size_t n = (s.max_ns.size() + 1) / 2;
			// Merging in place works because later steps read only bins above the one just
			// written.
			for (size_t i = 0; i < n; i++) {
				Histogram h = s.counts[2 * i];
				uint64_t mx = s.max_ns[2 * i];
				if (2 * i + 1 < s.max_ns.size()) {
					for (unsigned b = 0; b < kBuckets; b++)
						h[b] += s.counts[2 * i + 1][b];
					mx = std::max(mx, s.max_ns[2 * i + 1]);
				}
				s.counts[i] = h;
				s.max_ns[i] = mx;
			}
			s.counts.resize(n);
			s.max_ns.resize(n);
		}
		width_ *= 2;
		bin /= 2;
	}
}

DelaySeries::Stats DelaySeries::stats(unsigned slot, size_t from, size_t to) const
{
	const Slot &s = slots_[slot];
	to = std::min(to, s.max_ns.size());
	Stats st;
	Histogram sum{};
	for (size_t i = from; i < to; i++) {
		for (unsigned b = 0; b < kBuckets; b++)
			sum[b] += s.counts[i][b];
		st.max_ns = std::max(st.max_ns, s.max_ns[i]);
	}
	for (uint32_t c : sum)
		st.count += c;
	if (st.count == 0)
		return st;
	// The first bucket at which the running count reaches p of the total.
	auto pct = [&](double p) {
		// Rounds the rank up: with 3 samples, p50 gives 1.5 + 0.999999, hence rank 2.
		uint64_t need = uint64_t(p * double(st.count) + 0.999999), seen = 0;
		for (unsigned b = 0; b < kBuckets; b++) {
			seen += sum[b];
			if (seen >= std::max<uint64_t>(need, 1))
				return bucket_low_us(b) * 1000;
		}
		return st.max_ns;
	};
	st.p50_ns = std::min(pct(0.50), st.max_ns);
	st.p99_ns = std::min(pct(0.99), st.max_ns);
	return st;
}

} // namespace sim
