// Moving virtual time forward: machine events (bus timer 2's periods and
// whatever they cause) and traffic arrivals in time order, with the
// drivers' clock kept at the instant being simulated.
#pragma once
#include <cstdint>
#include <functional>

#include "sim/metrics/metrics.h"
#include "sim/traffic/traffic.h"
#include "sim/world.h"

namespace sim {

// ps: the last instant virtual time may reach. UINT64_MAX itself stands for
// "never" (no event, no arrival), so runs end before it.
constexpr uint64_t kVirtualTimeEnd = UINT64_MAX - 1;

// Steps of a long command (loop turns, timer periods, sends) between two
// progress reports, which are also where Ctrl-C is seen.
constexpr uint32_t kProgressEvery = 1u << 16;

// Runs every machine event due by `t_ps`, then sets the time to `t_ps`.
void advance_to(World &w, uint64_t t_ps);

// Runs the machine and the traffic sources until `end_ps`: events due by
// `end_ps`, arrivals before it. An event and an arrival at the same
// instant: the event first. `progress` (if set) gets
// the fraction done now and then. Returns the packets sent.
uint64_t run_until(World &w, Metrics &m, Traffic &traffic, uint64_t end_ps,
		   const std::function<void(double)> &progress);

} // namespace sim
