#include "sim/traffic/source.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {
constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
}

Source::Source(const SourceConfig &cfg, uint64_t start_ps, uint64_t seed)
	: cfg_(cfg), gap_num_(uint64_t(cfg.len) * 8 * kPsPerS),
	  gap_whole_(cfg.rate_bps ? gap_num_ / cfg.rate_bps : 0), gap_rem_(cfg.rate_bps ? gap_num_ % cfg.rate_bps : 0),
	  window_start_(start_ps), next_(start_ps), rng_(seed)
{
	if (cfg_.pattern == Pattern::Poisson)
		advance(); // the first arrival is one random gap after the start
}

void Source::restart_window(uint64_t t_ps)
{
	window_start_ = t_ps;
	at_ = at_rem_ = 0;
}

void Source::advance_varied()
{
	switch (cfg_.pattern) {
	case Pattern::Poisson: {
		double mean = static_cast<double>(gap_num_) / static_cast<double>(cfg_.rate_bps);
		double gap = -std::log(rng_.unit()) * mean;
		next_ += static_cast<uint64_t>(gap);
		break;
	}
	case Pattern::OnOff: {
		uint64_t t = step_constant();
		if (t >= cfg_.on_ps) {
			restart_window(window_start_ + cfg_.on_ps + cfg_.off_ps);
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
	if (cfg_.pattern == Pattern::Poisson)
		advance();
}

std::string Source::describe() const
{
	char buf[160];
	const char *pat = cfg_.pattern == Pattern::Constant ? "constant"
			  : cfg_.pattern == Pattern::Poisson ? "poisson"
							      : "onoff";
	if (cfg_.path == Path::Qdma)
		std::snprintf(buf, sizeof buf, "qdma %llubps %uB %s", (unsigned long long)cfg_.rate_bps, cfg_.len, pat);
	else
		std::snprintf(buf, sizeof buf, "wifi %u %llubps %uB %s", cfg_.queue,
			      (unsigned long long)cfg_.rate_bps, cfg_.len, pat);
	return buf;
}

} // namespace sim
