// The traffic sources of one run in the order their packets come: by the
// next arrival time, and on a tie by the position in the source list (the
// source added first sends first). The run takes the first source, sends its
// packet, advances it and puts it back; putting it back costs one compare
// per level of a tournament tree, about log2(n), instead of a look at every
// source.
//
// The tree is a loser tree: each inner node keeps the source that lost the
// match played there, the root's winner is the first source. An advanced
// source replays only the matches on its way from its leaf to the root, one
// compare each, however its new time compares with the others' (a run of
// sources due at the same instant, the rule under saturation, costs no more
// than any other).
//
// It points into the source list, which must not change while it is in use
// (a run adds or removes no source).
#pragma once
#include <cstdint>
#include <vector>

#include "sim/traffic/source.h"

namespace sim {

class ArrivalOrder {
public:
	explicit ArrivalOrder(std::vector<Source> &sources);

	bool empty() const { return n_ == 0; }
	// The source whose packet comes next, and when (ps). Only when not empty.
	Source &first() const { return sources_[first_]; }
	uint64_t first_ps() const { return t_[first_]; }
	// Moves the first source to its following arrival and restores the order:
	// the matches on its way up, whoever comes first goes on.
	void advance_first()
	{
		uint32_t cur = first_;
		Source &s = sources_[cur];
		s.advance();
		t_[cur] = s.next_ps();
		for (uint32_t v = (n_ + cur) / 2; v > 0; v /= 2) {
			const uint32_t o = loser_[v];
			if (before(o, cur)) {
				loser_[v] = cur;
				cur = o;
			}
		}
		first_ = cur;
	}

private:
	// Whether the source at position a sends before the one at b.
	bool before(uint32_t a, uint32_t b) const
	{
		return t_[a] < t_[b] || (t_[a] == t_[b] && a < b);
	}

	Source *sources_;
	uint32_t n_;
	uint32_t first_ = 0;	  // position of the overall winner
	std::vector<uint64_t> t_; // ps: each source's next arrival, by position
	// Inner nodes 1..n-1: the loser of the match at each. Leaf of position
	// p is node n + p; the parent of node v is v / 2.
	std::vector<uint32_t> loser_;
};

} // namespace sim
