#include "sim/traffic/source.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {
constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
}

Source::Source(const SourceSpec &spec, uint64_t start_ps, uint64_t seed)
	: spec_(spec), gap_num_(uint64_t(spec.len) * 8 * kPsPerS),
	  gap_whole_(spec.rate_bps ? gap_num_ / spec.rate_bps : 0), gap_rem_(spec.rate_bps ? gap_num_ % spec.rate_bps : 0),
	  window_start_(start_ps), next_(start_ps), rng_(seed)
{
	if (spec_.pattern == Pattern::Poisson)
		advance(); // the first arrival is one random gap after the start
}

void Source::restart_window(uint64_t t_ps)
{
	window_start_ = t_ps;
	at_ = at_rem_ = 0;
}

void Source::advance_varied()
{
	switch (spec_.pattern) {
	case Pattern::Poisson: {
		double mean = static_cast<double>(gap_num_) / static_cast<double>(spec_.rate_bps);
		double gap = -std::log(rng_.unit()) * mean;
		next_ += static_cast<uint64_t>(gap);
		break;
	}
	case Pattern::OnOff: {
		uint64_t t = step_constant();
		if (t >= spec_.on_ps) {
			restart_window(window_start_ + spec_.on_ps + spec_.off_ps);
			t = 0;
		}
		next_ = window_start_ + t;
		break;
	}
	case Pattern::Constant:
		next_ = window_start_ + step_constant();
		break;
	}
}

void Source::resume_at(uint64_t t_ps)
{
	if (next_ >= t_ps)
		return;
	restart_window(t_ps);
	next_ = t_ps;
	if (spec_.pattern == Pattern::Poisson)
		advance();
}

std::string Source::describe() const
{
	char buf[160];
	const char *pat = spec_.pattern == Pattern::Constant ? "constant"
			  : spec_.pattern == Pattern::Poisson ? "poisson"
							      : "onoff";
	if (spec_.path == Path::Qdma)
		std::snprintf(buf, sizeof buf, "qdma %llubps %uB %s", (unsigned long long)spec_.rate_bps, spec_.len, pat);
	else
		std::snprintf(buf, sizeof buf, "wifi %u %llubps %uB %s", spec_.queue,
			      (unsigned long long)spec_.rate_bps, spec_.len, pat);
	return buf;
}

} // namespace sim
