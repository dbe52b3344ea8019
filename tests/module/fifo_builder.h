// Builds a queue's FIFO in the module's table from buffers of the host's pool,
// owned by the module as if admission had queued them.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/state.h"
#include "host/kernel/skb.h"

namespace velmar_test {

inline void queue_pool_buffers(PktRatelimitQueue &q, int n, uint32_t len = 100)
{
	host::SkbPool &pool = host::skb_pool();
	for (int i = 0; i < n; i++) {
		sk_buff *s = pool.alloc(len);
		pool.transition(s, host::SkbOwner::Caller, host::SkbOwner::Module, "test queues");
		if (q.head)
			q.tail->next = s;
		else
			q.head = s;
		q.tail = s;
		q.q_len++;
	}
}

// Bytes of the whole table and the shaping flags, to show that nothing changed.
inline std::vector<unsigned char> snapshot(const PktRatelimitQueue *table, const u32 *flags)
{
	std::vector<unsigned char> v(sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE +
				     sizeof(u32) * RATELIMIT_TABLE_SIZE);
	std::memcpy(v.data(), table, sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE);
	std::memcpy(v.data() + sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE, flags,
		    sizeof(u32) * RATELIMIT_TABLE_SIZE);
	return v;
}

inline bool record_is_zero(const PktRatelimitQueue &q)
{
	const unsigned char *b = reinterpret_cast<const unsigned char *>(&q);
	for (size_t i = 0; i < sizeof q; i++)
		if (b[i])
			return false;
	return true;
}

} // namespace velmar_test
