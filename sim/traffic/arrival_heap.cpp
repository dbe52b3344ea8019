#include "sim/traffic/arrival_heap.h"

#include <algorithm>

namespace sim {

ArrivalHeap::ArrivalHeap(std::vector<Source> &sources) : sources_(sources.data())
{
	heap_.reserve(sources.size());
	for (size_t i = 0; i < sources.size(); i++)
		heap_.push_back(key(sources[i].next_ps(), static_cast<uint32_t>(i)));
	// An array in order is a heap.
	std::sort(heap_.begin(), heap_.end());
}

void ArrivalHeap::advance_top()
{
	const uint32_t pos = position(heap_[0]);
	Source &s = sources_[pos];
	s.advance();
	place_from_top(key(s.next_ps(), pos));
}

// The top's place is free and `k` goes into the heap: the earlier child moves
// up into the hole all the way down to a leaf, then `k` moves up from there
// past the parents that come after it.
void ArrivalHeap::place_from_top(Key k)
{
	Key *h = heap_.data();
	const size_t n = heap_.size();
	size_t i = 0;
	for (size_t c = 1; c < n; c = 2 * i + 1) {
		if (c + 1 < n && h[c + 1] < h[c])
			c++;
		h[i] = h[c];
		i = c;
	}
	while (i > 0) {
		size_t p = (i - 1) / 2;
		if (h[p] < k)
			break;
		h[i] = h[p];
		i = p;
	}
	h[i] = k;
}

} // namespace sim
