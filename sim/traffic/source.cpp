#include "sim/traffic/source.h"

#include <cmath>
#include <cstdio>

namespace sim {
namespace {

using u128 = unsigned __int128;
constexpr uint64_t kPsPerS = 1'000'000'000'000ull;

u128 gap_num(const SourceConfig &cfg)
{
	return u128(cfg.len) * 8 * kPsPerS;
}

// 1500 bytes at 1 Gbit/s give 12,000,000 ps. A rate of 0 gives 0 instead of a division by zero,
// and the cap keeps a finite gap apart from kSourceNever.
uint64_t gap_whole(const SourceConfig &cfg)
{
	if (!cfg.rate_bps)
		return 0;
	u128 g = gap_num(cfg) / cfg.rate_bps;
	return g >= kSourceNever ? kSourceNever - 1 : static_cast<uint64_t>(g);
}

// Compares against kSourceNever - b, because a + b could wrap before it was compared.
uint64_t sat_add(uint64_t a, uint64_t b)
{
	return a >= kSourceNever - b ? kSourceNever : a + b;
}

} // namespace

Source::Source(const SourceConfig &cfg, uint64_t start_ps, uint64_t seed)
	: cfg_(cfg)
	, gap_whole_(gap_whole(cfg))
	, gap_rem_(cfg.rate_bps ? static_cast<uint64_t>(gap_num(cfg) % cfg.rate_bps) : 0)
	, window_start_(start_ps)
	, next_(start_ps)
	, len_(cfg.len)
	, rng_(seed)
{
	if (cfg_.pattern == Pattern::Poisson)
		advance(); // the first arrival is one random gap after the start
	if (cfg_.pattern == Pattern::Capture) {
		// window_start_ is where the replay starts (later if time passed
		// outside a run).
		len_ = cfg_.capture->len[0];
		next_ = sat_add(window_start_, capture_ps(cfg_.capture->at_ns[0]));
	}
}

// In 128 bits: (pass × period + at) ns × 10^6 / speed_milli.
uint64_t Source::capture_ps(uint64_t at_ns) const
{
	unsigned __int128 ns = (unsigned __int128)pass_ * cfg_.capture->period_ns() + at_ns;
	// Multiplies before dividing to keep the fraction: pass 1, a period of 1000 ns, at 500 ns and
	// speed 2000 give 1500 × 10^6 / 2000 = 750,000 ps.
	unsigned __int128 ps = ns * 1'000'000 / cfg_.speed_milli;
	return ps >= kSourceNever ? kSourceNever : uint64_t(ps);
}

void Source::advance_capture()
{
	const Capture &c = *cfg_.capture;
	if (++frame_ == c.frames()) {
		if (!cfg_.loop) {
			next_ = kSourceNever; // played out
			return;
		}
		frame_ = 0;
		pass_++;
	}
	len_ = c.len[frame_];
	next_ = sat_add(window_start_, capture_ps(c.at_ns[frame_]));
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
		double mean = static_cast<double>(cfg_.len) * 8.0 * double(kPsPerS) /
			      static_cast<double>(cfg_.rate_bps);
		double gap = -std::log(rng_.unit()) * mean;
		// 2^64 is exact in a double; anything from there on is never.
		next_ = gap >= 18446744073709551616.0 ? kSourceNever :
							sat_add(next_, static_cast<uint64_t>(gap));
		break;
	}
	case Pattern::OnOff: {
		uint64_t t = step_constant();
		// With a gap of 12, ON 30 and OFF 20, packets come at 0, 12 and 24; 36 is past ON, so the
		// next window opens at 50 and its first packet comes right there.
		if (t >= cfg_.on_ps) {
			restart_window(sat_add(window_start_, sat_add(cfg_.on_ps, cfg_.off_ps)));
			t = 0;
		}
		next_ = in_window(t);
		break;
	}
	case Pattern::Constant: next_ = in_window(step_constant()); break;
	case Pattern::Capture: advance_capture(); break;
	}
}

void Source::resume_at(uint64_t t_ps)
{
	// Also leaves a played-out source alone, since kSourceNever is never below t_ps.
	if (next_ >= t_ps)
		return;
	if (cfg_.pattern == Pattern::Capture) {
		// The frames keep their spacing: the pending one comes now.
		window_start_ += t_ps - next_;
		next_ = t_ps;
		return;
	}
	restart_window(t_ps);
	next_ = t_ps;
	// Exponential gaps have no memory, so a fresh gap drawn from t_ps keeps the process the same.
	if (cfg_.pattern == Pattern::Poisson)
		advance();
}

} // namespace sim
