#include "sim/traffic/arrival_order.h"

namespace sim {

ArrivalOrder::ArrivalOrder(std::vector<Source> &sources)
	: sources_(sources.data())
	, n_(static_cast<uint32_t>(sources.size()))
	, t_(n_)
	, loser_(n_ ? n_ : 1)
{
	if (n_ == 0)
		return;
	for (uint32_t p = 0; p < n_; p++)
		t_[p] = sources[p].next_ps();
	// The first tournament, from the leaves up: the winner of each match
	// goes on to its parent's, the loser stays.
	std::vector<uint32_t> winner(2 * n_);
	for (uint32_t p = 0; p < n_; p++)
		winner[n_ + p] = p;
	for (uint32_t v = n_ - 1; v >= 1; v--) {
		const uint32_t a = winner[2 * v], b = winner[2 * v + 1];
		const bool a_first = before(a, b);
		winner[v] = a_first ? a : b;
		loser_[v] = a_first ? b : a;
	}
	first_ = winner[1]; // the root (with one source, its leaf)
}

} // namespace sim
