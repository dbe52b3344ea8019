// A one-line progress display for long commands, on standard error, shown
// only at a terminal and only once a command has taken a noticeable wall
// time: "run 60s: 42% (virtual time 25.200s)".
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

class Progress {
public:
	explicit Progress(bool silent)
		: silent_(silent)
	{
	}
	// `fraction` (0..1) of the command `what` done, virtual time `now_ps`;
	// 1 ends the command and clears the line.
	void show(const std::string &what, double fraction, uint64_t now_ps);
	void done();

private:
	bool silent_;
	size_t shown_ = 0; // characters on the line now
	bool started_ = false;
	std::chrono::steady_clock::time_point start_, last_;
};
