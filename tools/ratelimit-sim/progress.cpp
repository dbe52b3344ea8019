/*
 * Redraws one status line in place with a carriage return and padding. A command's clock starts at
 * its first report; drawing waits until 500 ms have passed and then happens at most every 100 ms.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr auto kFirstAfter = std::chrono::milliseconds(500);
constexpr auto kEvery = std::chrono::milliseconds(100);
constexpr size_t kWhatMax = 40; // characters of the command shown
} // namespace

void Progress::show(const std::string &what, double fraction, uint64_t now_ps)
{
	if (silent_)
		return;
	auto now = std::chrono::steady_clock::now();
	if (fraction >= 1.0) {
		done();
		started_ = false;
		return;
	}
	if (!started_ || fraction <= 0.0) {
		started_ = true;
		start_ = last_ = now;
		return;
	}
	if (now - start_ < kFirstAfter || now - last_ < kEvery)
		return;
	last_ = now;
	// A 50-character command shows its first 37 characters and "...", 40 in all.
	std::string w = what.size() > kWhatMax ? what.substr(0, kWhatMax - 3) + "..." : what;
	char buf[128];
	int n = std::snprintf(buf, sizeof buf, "%s: %3d%% (virtual time %.3fs)", w.c_str(),
			      static_cast<int>(fraction * 100), double(now_ps) / 1e12);
	size_t len = n > 0 ? static_cast<size_t>(n) : 0;
	// Blanks over what a longer previous line left.
	std::fprintf(stderr, "\r%s%*s", buf, shown_ > len ? static_cast<int>(shown_ - len) : 0, "");
	std::fflush(stderr);
	// Keeps the widest length drawn, so that done() blanks the whole line.
	shown_ = std::max(shown_, len);
}

void Progress::done()
{
	if (!shown_)
		return;
	std::fprintf(stderr, "\r%*s\r", static_cast<int>(shown_), "");
	std::fflush(stderr);
	shown_ = 0;
}
