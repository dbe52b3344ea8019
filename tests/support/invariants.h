// The queue table's invariants and the packet accounting, checked at a
// quiescent point (no hook call, interrupt or tasklet under way). Shared by
// the stress tests and the fuzz targets; header-only, no test framework.
#pragma once
#include <cstdint>
#include <string>

#include "core/state.h"
#include "host/kernel/skb.h"

namespace velmar_test {

// Returns "" when every invariant holds, else the first one broken:
// - q_len equals the number of buffers on the chain from head, and head is
//   null exactly when q_len is 0; the last buffer's next link is null and,
//   while head is set, tail names it;
// - q_token is at most token_max;
// - every queued buffer is from the pool and owned by the module, and the
//   pool holds no other buffer as the module's (none lost off a chain).
inline std::string table_invariants(const PktRatelimitQueue *table)
{
	uint64_t queued = 0;
	for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
		const PktRatelimitQueue &q = table[i];
		const std::string at = "queue " + std::to_string(i) + ": ";
		uint64_t n = 0;
		const sk_buff *last = nullptr;
		for (sk_buff *b = q.head; b; b = b->next) {
			if (++n > uint64_t(q.q_len) + 1)
				return at + "chain longer than q_len " + std::to_string(q.q_len) +
				       " (or a cycle)";
			host::HostSkb *h = host::host_skb(b);
			if (!h)
				return at + "a queued buffer is not from the pool";
			if (h->owner != host::SkbOwner::Module)
				return at + "queued skb #" + std::to_string(h->id) +
				       " is not owned by the module";
			last = b;
		}
		if (n != q.q_len)
			return at + "q_len " + std::to_string(q.q_len) + " but " +
			       std::to_string(n) + " buffers on the chain";
		if (q.head && q.tail != last)
			return at + "tail does not name the last buffer";
		if (q.q_token > q.token_max)
			return at + "q_token " + std::to_string(q.q_token) + " above token_max " +
			       std::to_string(q.token_max);
		queued += n;
	}
	uint64_t held = host::skb_pool().count(host::SkbOwner::Module);
	if (held != queued)
		return std::to_string(held) + " buffers owned by the module but " +
		       std::to_string(queued) + " on its chains (lost off a chain)";
	return "";
}

// Is some queue limited (rate_limit not 0)?
inline bool some_queue_limited(const PktRatelimitQueue *table)
{
	for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		if (table[i].rate_limit)
			return true;
	return false;
}

} // namespace velmar_test
