// An independent model of every queue's bucket, for the packet-path fuzzer:
// the effective rate, the depth, the refill amount, the tokens and the
// shaping flag each queue must have after each operation, worked out from
// the operations alone, and compared field by field with the module's.
//
//   effective rate  R = rate + trunc(rate * rate_delta / 100), in 64 bits,
//                   held within 1 .. 2^32-1 for a rate other than 0   kbps
//   depth           R * 1024 (queues 0..39), trunc(R * 8800 / 1000) (40),
//                   0 stays 0, else at least 12800, at most 32000000 /
//                   8800000                                           bits
//   refill amount   trunc(R * interval / 1000), held at 2^32-1        bits
//   refill          tokens = min(depth, tokens + amount), in 64 bits  bits
//   cost            len * 8 (shaping, dequeue), (len + 24) * 8 (CAR),
//                   each an unsigned 32-bit number, as the entries
//                   compute it: a length of 2^29 bytes or more wraps   bits
//
// Lengths, rates and settings come from the fuzz input unchanged, so the
// model meets every wrap and saturation the module must make, and one made
// in the wrong width (a cost formed in 64 bits, a refill sum or a charge
// that wraps) shows as a field that differs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/state.h"

namespace velmar_fuzz {

struct BucketModel {
	struct Queue {
		uint32_t rate_limit = 0, token_max = 0, per_interval = 0, tokens = 0; // kbps, bits
		bool shaping = false;
	};
	Queue q[RATELIMIT_TABLE_SIZE];

	static uint32_t effective_rate(uint32_t rate, int32_t delta)
	{
		if (rate == 0)
			return 0;
		int64_t eff =
			int64_t(rate) + int64_t(rate) * delta / 100; // '/' truncates toward zero
		return eff < 1 ? 1u : eff > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(eff);
	}

	static uint32_t depth(unsigned idx, uint32_t r)
	{
		const bool qdma = idx == SOFT_QDMA_QUEUE_IDX;
		uint64_t d = qdma ? uint64_t(r) * 8800 / 1000 : uint64_t(r) * 1024;
		uint64_t cap = qdma ? 8800000 : 32000000;
		return d == 0 ? 0u : d < 12800 ? 12800u : d > cap ? uint32_t(cap) : uint32_t(d);
	}

	static uint32_t per_interval(uint32_t r, int32_t interval)
	{
		if (interval <= 0)
			return 0;
		uint64_t bits = uint64_t(r) * uint32_t(interval) / 1000;
		return bits > UINT32_MAX ? UINT32_MAX : uint32_t(bits);
	}

	static uint32_t shaping_cost(uint32_t len) { return len * 8u; }
	static uint32_t car_cost(uint32_t len) { return (len + 24u) * 8u; }

	void reset() { *this = BucketModel{}; }

	// A configuration the module accepted (a rate, or the QDMA rate file).
	void configure(unsigned idx, uint32_t rate, int32_t delta, int32_t interval)
	{
		Queue &m = q[idx];
		m.rate_limit = effective_rate(rate, delta);
		m.token_max = depth(idx, m.rate_limit);
		m.tokens = m.token_max;
		m.per_interval = per_interval(m.rate_limit, interval);
		m.shaping = false;
	}

	// Recycling wipes first .. first + count - 1 (an unsigned 32-bit end)
	// up to the first index of 40 or more; shaping flags stay.
	void recycle(uint32_t first, uint32_t count)
	{
		uint32_t end = first + count;
		for (uint32_t i = first; end > first && i < end && i < RATELIMIT_QUEUE_NUM; i++) {
			bool shaping = q[i].shaping;
			q[i] = Queue{};
			q[i].shaping = shaping;
		}
	}

	// A packet on the shaping path of queue idx (0..40); returns the answer.
	int shape(unsigned idx, uint32_t len)
	{
		Queue &m = q[idx];
		if (m.rate_limit == 0)
			return 0;
		if (m.shaping)
			return 1;
		uint32_t cost = shaping_cost(len);
		if (cost > m.tokens) {
			m.shaping = true;
			return 1;
		}
		m.tokens -= cost;
		return 0;
	}

	// A packet policed in CAR mode on queue idx (0..40); returns the answer.
	int police(unsigned idx, uint32_t len)
	{
		Queue &m = q[idx];
		if (m.rate_limit == 0)
			return 0;
		uint32_t cost = car_cost(len);
		if (m.tokens < cost)
			return 0;
		m.tokens -= cost;
		return 1;
	}

	// One interrupt: every limited bucket refilled, then the dequeue task
	// pays for the queued packets (their lengths in FIFO order) as far as
	// the tokens go; one that costs more than the whole bucket is dropped.
	void interrupt(const std::vector<std::vector<uint32_t>> &fifo_lens)
	{
		for (Queue &m : q)
			if (m.rate_limit) {
				uint64_t sum = uint64_t(m.tokens) + m.per_interval;
				m.tokens = sum < m.token_max ? uint32_t(sum) : m.token_max;
			}
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
			Queue &m = q[i];
			if (!m.rate_limit)
				continue;
			for (uint32_t len : fifo_lens[i]) {
				uint32_t cost = shaping_cost(len);
				if (m.tokens < cost) {
					if (cost <= m.token_max)
						break;
					continue; // dropped
				}
				m.tokens -= cost;
			}
		}
	}

	// "" when the module's table and flags agree with the model, else the
	// first field that differs.
	std::string compare(const PktRatelimitQueue *table, const u32 *flags) const
	{
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
			const Queue &m = q[i];
			const PktRatelimitQueue &t = table[i];
			auto differs = [&](const char *field, uint64_t module, uint64_t model) {
				return "queue " + std::to_string(i) + ": " + field + " " +
				       std::to_string(module) + ", the model says " +
				       std::to_string(model);
			};
			if (t.rate_limit != m.rate_limit)
				return differs("rate_limit", t.rate_limit, m.rate_limit);
			if (t.token_max != m.token_max)
				return differs("token_max", t.token_max, m.token_max);
			if (t.token_per_interval != m.per_interval)
				return differs("token_per_interval", t.token_per_interval,
					       m.per_interval);
			if (t.q_token != m.tokens)
				return differs("q_token", t.q_token, m.tokens);
			if ((flags[i] != 0) != m.shaping)
				return differs("shaping flag", flags[i] != 0, m.shaping);
		}
		return "";
	}
};

} // namespace velmar_fuzz
