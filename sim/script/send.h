// One packet through a driver, counted by the simulator's metrics: the
// road every send takes, from a script verb or a traffic source.
#pragma once
#include <cstdint>

#include <string>

#include "host/kernel/skb.h"
#include "sim/metrics/metrics.h"
#include "sim/script/error.h"
#include "sim/script/limits.h"
#include "sim/world.h"

namespace sim {

// The module's FIFO limits are the operator's to set, and q_max_len -1 sets
// none: the packets it holds are bounded here instead, before one more is
// made, and the command stops with an error rather than the process
// running out of memory.
inline void check_module_held()
{
	if (host::skb_pool().count(host::SkbOwner::Module) >= kModuleHeldMax)
		throw ScriptError("the module holds " + std::to_string(kModuleHeldMax) +
				  " packets, the most the simulator gives it (its FIFO limits set "
				  "none, as q_max_len -1 does)");
}

inline host::drivers::SendResult send_wifi(World &w, Metrics &m, uint32_t idx, uint32_t len,
					   uint32_t mark)
{
	check_module_held();
	host::drivers::SendResult r = w.wifi.send(idx, len, mark);
	m.on_send(idx, len, r, w.now_ps);
	return r;
}

inline host::drivers::SendResult send_qdma(World &w, Metrics &m, uint32_t len, uint32_t mark)
{
	check_module_held();
	host::drivers::SendResult r = w.qdma.send(len, mark);
	m.on_send(host::drivers::QdmaDriver::kQueue, len, r, w.now_ps);
	return r;
}

} // namespace sim
