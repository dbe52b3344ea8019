/*
 * Keeps the byte vectors of all slots at one length, bins_, and one bin width, so growing and
 * merging treat every slot alike. The inline add calls grow for a time past the end and must then
 * divide by width_ again, as halve may have changed it.
 */
#include "sim/metrics/throughput_series.h"

#include <algorithm>

namespace sim {

void ThroughputSeries::halve()
{
	for (std::vector<uint64_t> &v : bytes_) {
		size_t n = (v.size() + 1) / 2;
		for (size_t i = 0; i < n; i++)
			v[i] = v[2 * i] + (2 * i + 1 < v.size() ? v[2 * i + 1] : 0);
		v.resize(n);
	}
	bins_ = (bins_ + 1) / 2;
	width_ *= 2;
}

void ThroughputSeries::grow(uint64_t bin)
{
	while (bin >= kMaxBins) {
		halve();
		bin /= 2;
	}
	size_t want = static_cast<size_t>(bin) + 1;
	if (want <= bins_)
		return;
	// Grow by whole chunks so that a long run reallocates rarely.
	size_t cap = std::min(kMaxBins, std::max(want, bins_ * 2));
	for (std::vector<uint64_t> &v : bytes_) {
		if (v.capacity() < want)
			v.reserve(cap);
		v.resize(want, 0);
	}
	bins_ = want;
}

void ThroughputSeries::extend_to(uint64_t t_ps)
{
	if (t_ps == 0)
		return;
	// The end is exclusive: with 1 ms bins, a t_ps of exactly 1 ms needs bin 0 alone.
	uint64_t last = (t_ps - 1) / width_;
	if (last >= bins_)
		grow(last);
}

bool ThroughputSeries::any(unsigned slot) const
{
	return std::any_of(bytes_[slot].begin(), bytes_[slot].end(),
			   [](uint64_t b) { return b != 0; });
}

void ThroughputSeries::clear()
{
	for (std::vector<uint64_t> &v : bytes_)
		v.clear();
	bins_ = 0;
	width_ = kFirstWidthPs;
}

} // namespace sim
