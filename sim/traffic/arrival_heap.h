// The traffic sources of one run in the order their packets come: a binary
// min-heap of source positions keyed by the next arrival time, with the
// position in the source list breaking a tie (the source added first sends
// first). The run takes the top source, sends its packet, advances it and
// puts it back with one sift: log2(n) steps per packet instead of a look at
// every source.
//
// The sift goes down to a leaf along the earlier child and then back up to
// the entry's place (one compare a level instead of two): an advanced source
// mostly belongs near the bottom, behind every source due before it, so the
// way back up is short. Time and position make one 128-bit key, so that a
// compare is one wide compare.
//
// The heap points into the source list, which must not change while it is
// in use (a run adds or removes no source).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/traffic/source.h"

namespace sim {

class ArrivalHeap {
public:
	explicit ArrivalHeap(std::vector<Source> &sources);

	bool empty() const { return heap_.empty(); }
	// The source whose packet comes next, and when (ps). Only when not empty.
	Source &top() const { return sources_[position(heap_[0])]; }
	uint64_t top_ps() const { return static_cast<uint64_t>(heap_[0] >> 32); }
	// Moves the top source to its following arrival and restores the order.
	void advance_top();

private:
	// The source's next arrival (ps) above its position in the source list
	// (low 32 bits): the order of keys is the order of sending.
	using Key = unsigned __int128;
	static Key key(uint64_t t_ps, uint32_t pos) { return Key(t_ps) << 32 | pos; }
	static uint32_t position(Key k) { return static_cast<uint32_t>(k); }
	void place_from_top(Key k);

	Source *sources_;
	std::vector<Key> heap_;
};

} // namespace sim
