// Bytes delivered per queue over virtual time, in bins of one width for all
// queues. The series starts with 1 ms bins; when it would pass kMaxBins it
// merges neighbouring bins and doubles the width, so any length of run fits
// in bounded memory and adding a packet is a couple of array operations.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/metrics/slots.h"

namespace sim {

class ThroughputSeries {
public:
	static constexpr unsigned kSlots = kQueueSlots;
	static constexpr size_t kMaxBins = 4096;
	static constexpr uint64_t kFirstWidthPs = 1'000'000'000; // 1 ms

	void add(unsigned slot, uint64_t t_ps, uint32_t bytes)
	{
		uint64_t b = t_ps / width_;
		if (b >= bins_) {
			grow(b);
			b = t_ps / width_; // the width may have doubled
		}
		bytes_[slot][b] += bytes;
	}
	// Makes the series cover [0, t_ps) even where nothing was delivered.
	void extend_to(uint64_t t_ps);

	uint64_t width_ps() const { return width_; }
	size_t bins() const { return bins_; }
	const std::vector<uint64_t> &bytes(unsigned slot) const { return bytes_[slot]; }
	bool any(unsigned slot) const;
	void clear();

private:
	void grow(uint64_t bin);
	void halve();

	uint64_t width_ = kFirstWidthPs; // ps per bin
	size_t bins_ = 0;		 // bins in use, the same for every slot
	std::array<std::vector<uint64_t>, kSlots> bytes_;
};

} // namespace sim
