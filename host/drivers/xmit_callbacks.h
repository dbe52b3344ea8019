// One transmit callback per module queue. The module calls a queue's
// callback with the buffer alone, so a driver that serves many queues needs
// a plain function for each index: callback Q hands the buffer to the
// active driver's on_xmit(Q, skb), or, with no driver active, calls
// no_driver(Q) to report it (the buffer then stays live and the pool's
// leak check names it).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/hooks.h"

namespace host::drivers {

template <auto &Active, void (*NoDriver)(uint32_t), uint32_t Q> int xmit_queue(sk_buff *skb)
{
	auto *d = Active.load(std::memory_order_acquire);
	if (!d) {
		NoDriver(Q);
		return 0;
	}
	d->on_xmit(Q, skb);
	return 0;
}

template <auto &Active, void (*NoDriver)(uint32_t), uint32_t... Q>
constexpr std::array<ratelimit_xmit_t, sizeof...(Q)>
make_xmit_callbacks(std::integer_sequence<uint32_t, Q...>)
{
	return { &xmit_queue<Active, NoDriver, Q>... };
}

// xmit_callbacks<active, report>[idx] is queue idx's callback, idx 0..40.
template <auto &Active, void (*NoDriver)(uint32_t)>
inline constexpr auto xmit_callbacks = make_xmit_callbacks<Active, NoDriver>(
	std::make_integer_sequence<uint32_t, RATELIMIT_TABLE_SIZE>{});

} // namespace host::drivers
