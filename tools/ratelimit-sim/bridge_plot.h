// A bridge run drawn as the simulator draws one (--plot FILE.svg|.png):
// throughput per queue, its configured rate and its backlog over the wall
// clock, from samples the main loop takes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_report.h"
#include "sim/metrics/metrics.h"

namespace bridge {

class RunPlot {
public:
	// One sample: each queue's bytes sent since the last one are spread
	// evenly over the time between them.
	void sample(const Snapshot &s);
	// The plot of the run up to `end_s`. Throws sim::ScriptError when the
	// file cannot be written.
	void write(const std::string &path, double end_s) const;

private:
	sim::Metrics m_;
	double last_t_s_ = 0;
	std::vector<uint64_t> last_sent_; // bytes, by bridge queue
};

} // namespace bridge
