/*
 * Turns the snapshots of a run into the series its plot is drawn from. Each sample() builds on the
 * time and byte counts the last one left behind, so samples must come in time order, with write()
 * after them.
 */
#include "bridge_plot.h"

#include <algorithm>
#include <array>

#include "sim/report/plot.h"

namespace bridge {
namespace {

constexpr double kPsPerS = 1e12;
constexpr double kSpreadStepS =
	0.001; // s: the steps a sample's bytes are spread in (the series' finest bin)

uint64_t ps(double s)
{
	return static_cast<uint64_t>(std::max(0.0, s) * kPsPerS);
}

} // namespace

void RunPlot::sample(const Snapshot &s)
{
	const auto &queues = s.stats.queue;
	last_sent_.resize(queues.size(), 0);
	const double span = std::max(0.0, s.t_s - last_t_s_);
	const uint64_t steps = std::max<uint64_t>(1, static_cast<uint64_t>(span / kSpreadStepS));
	std::array<uint32_t, sim::kModuleQueues> rates{};
	sim::Metrics::Backlog backlog{};
	for (size_t i = 0; i < queues.size(); i++) {
		const uint32_t slot = queues[i].module_queue;
		const uint64_t sent = queues[i].sent_bytes();
		uint64_t delta = sent > last_sent_[i] ? sent - last_sent_[i] : 0;
		last_sent_[i] = sent;
		for (uint64_t k = 0; k < steps && delta > 0; k++) {
			// Dividing what is left by the steps left loses no byte to rounding: 10 bytes over 4
			// steps go out as 2, 2, 3, 3.
			const uint64_t share = delta / (steps - k);
			const double t = last_t_s_ + (static_cast<double>(k) + 0.5) * span /
							     static_cast<double>(steps);
			m_.series().add(
				slot, ps(t),
				static_cast<uint32_t>(std::min<uint64_t>(share, UINT32_MAX)));
			delta -= std::min<uint64_t>(share, UINT32_MAX);
		}
		if (i < s.queues.size() && slot < sim::kModuleQueues) {
			rates[slot] = s.queues[i].rate_kbps;
			backlog[slot] = s.queues[i].backlog;
		}
	}
	// The series covers the run up to this sample, idle stretches too.
	m_.series().extend_to(ps(s.t_s));
	// After the bridge stops, the snapshot has no queue states; noting the zeros would draw a drop
	// that never happened.
	if (!s.queues.empty()) {
		m_.note_rates(ps(s.t_s), rates);
		m_.note_backlog(ps(s.t_s), backlog);
	}
	last_t_s_ = s.t_s;
}

void RunPlot::write(const std::string &path, double end_s) const
{
	sim::write_plot(m_, ps(end_s), path, "wall-clock time");
}

} // namespace bridge
