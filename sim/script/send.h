// One packet through a driver, counted by the simulator's metrics: the
// road every send takes, from a script verb or a traffic source.
#pragma once
#include <cstdint>

#include "sim/metrics/metrics.h"
#include "sim/world.h"

namespace sim {

inline host::drivers::SendResult send_wifi(World &w, Metrics &m, uint32_t idx, uint32_t len,
					   uint32_t mark)
{
	host::drivers::SendResult r = w.wifi.send(idx, len, mark);
	m.on_send(idx, len, r, w.now_ps);
	return r;
}

inline host::drivers::SendResult send_qdma(World &w, Metrics &m, uint32_t len, uint32_t mark)
{
	host::drivers::SendResult r = w.qdma.send(len, mark);
	m.on_send(host::drivers::QdmaDriver::kQueue, len, r, w.now_ps);
	return r;
}

} // namespace sim
