/*
 * Copies one queue's words out of the module's table, and keeps a bounded history of rate changes
 * for each bridge queue.
 */
#include "bridge_queues.h"

#include "core/state.h"

namespace bridge {
namespace {

uint32_t once(const u32 &word)
{
	return __atomic_load_n(&word, __ATOMIC_RELAXED);
}

} // namespace

QueueState read_queue(const PktRatelimitQueue *table, uint32_t module_queue)
{
	QueueState s;
	if (!table || module_queue >= RATELIMIT_TABLE_SIZE)
		return s;
	const PktRatelimitQueue &q = table[module_queue];
	s.rate_kbps = once(q.rate);
	s.effective_kbps = once(q.rate_limit);
	s.backlog = once(q.q_len);
	s.tokens = once(q.q_token);
	s.depth = once(q.token_max);
	return s;
}

void RateLog::note(double t_s, const std::vector<uint32_t> &now)
{
	for (size_t i = 0; i < changes_.size() && i < now.size(); i++) {
		std::deque<RateChange> &h = changes_[i];
		// Rates of 300, 300 and 500 leave two entries.
		if (!h.empty() && h.back().kbps == now[i])
			continue;
		// The oldest entry makes room before the push, so the size never passes kChangesMax.
		if (h.size() == kChangesMax) {
			h.pop_front();
			forgotten_[i]++;
		}
		h.push_back(RateChange{ t_s, now[i] });
	}
}

} // namespace bridge
