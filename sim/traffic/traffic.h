// The traffic sources active during `run`: at most one per queue (a new
// one for the same queue replaces it), each with its own random stream
// drawn from the run's seed.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/traffic/source.h"

namespace sim {

class Traffic {
public:
	explicit Traffic(uint64_t seed)
		: seed_(seed)
	{
	}

	void add(const SourceConfig &cfg, uint64_t start_ps);
	void stop() { sources_.clear(); }
	bool empty() const { return sources_.empty(); }
	std::vector<Source> &sources() { return sources_; }

	// The frames a source holds of the capture file `id` names (its path
	// and identity, see capture_file_id), to be shared; null when none does.
	std::shared_ptr<const Capture> held_capture(const Capture &id) const;
	// Frames of the captures the sources hold, each capture counted once,
	// leaving out the source on (path, queue) that a new one would replace.
	uint64_t frames_held(Path path, uint32_t queue) const;

private:
	uint64_t seed_;
	uint64_t added_ = 0; // sources ever added: each gets its own stream
	std::vector<Source> sources_;
};

} // namespace sim
