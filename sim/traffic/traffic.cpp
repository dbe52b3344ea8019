/*
 * Keeps at most one source for each path and queue, seeds its random stream, and finds and counts
 * the captures that sources share.
 */
#include "sim/traffic/traffic.h"

#include <algorithm>

namespace sim {

void Traffic::add(const SourceConfig &cfg, uint64_t start_ps)
{
	uint64_t stream = seed_ * 0x100000001B3ull + ++added_;
	Source s(cfg, start_ps, stream);
	auto same = std::find_if(sources_.begin(), sources_.end(), [&](const Source &o) {
		return o.config().path == cfg.path && o.config().queue == cfg.queue;
	});
	// Replaced in place, a source keeps its position, by which ArrivalOrder breaks ties.
	if (same != sources_.end())
		*same = s;
	else
		sources_.push_back(s);
}

std::shared_ptr<const Capture> Traffic::held_capture(const Capture &id) const
{
	for (const Source &s : sources_) {
		const auto &c = s.config().capture;
		if (c && c->path == id.path && same_capture_file(*c, id))
			return c;
	}
	return nullptr;
}

uint64_t Traffic::frames_held(Path path, uint32_t queue) const
{
	std::vector<const Capture *> seen;
	uint64_t frames = 0;
	for (const Source &s : sources_) {
		const SourceConfig &o = s.config();
		// The excluded source is skipped before its capture is marked seen, so a capture it shares
		// with another queue still counts.
		if (!o.capture || (o.path == path && o.queue == queue) ||
		    std::find(seen.begin(), seen.end(), o.capture.get()) != seen.end())
			continue;
		seen.push_back(o.capture.get());
		frames += o.capture->frames();
	}
	return frames;
}

} // namespace sim
