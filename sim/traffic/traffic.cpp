/*
 * Adds a source to a run, in place of the one with the same path and queue if there is one.
 */
#include "sim/traffic/traffic.h"

#include <algorithm>

namespace sim {

void Traffic::add(const SourceConfig &cfg, uint64_t start_ps)
{
	// added_ grows on a replacement too, so the stream number moves on.
	uint64_t stream = seed_ * 0x100000001B3ull + ++added_;
	Source s(cfg, start_ps, stream);
	auto same = std::find_if(sources_.begin(), sources_.end(), [&](const Source &o) {
		return o.config().path == cfg.path && o.config().queue == cfg.queue;
	});
	if (same != sources_.end())
		*same = s;
	else
		sources_.push_back(s);
}

} // namespace sim
