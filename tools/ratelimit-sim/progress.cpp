#include "progress.h"

#include <cstdio>

namespace {
constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kEvery = std::chrono::milliseconds(100);
} // namespace

void Progress::show(double fraction)
{
	if (silent_)
		return;
	auto now = std::chrono::steady_clock::now();
	if (!started_ || fraction <= 0.0) {
		started_ = true;
		start_ = last_ = now;
		return;
	}
	if (fraction >= 1.0) {
		done();
		started_ = false;
		return;
	}
	if (now - start_ < kFirstAfter || now - last_ < kEvery)
		return;
	last_ = now;
	shown_ = true;
	std::fprintf(stderr, "\rrunning: %3d%%", static_cast<int>(fraction * 100));
	std::fflush(stderr);
}

void Progress::done()
{
	if (!shown_)
		return;
	std::fprintf(stderr, "\r             \r");
	std::fflush(stderr);
	shown_ = false;
}
