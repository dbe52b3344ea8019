// A one-line progress display for long runs, on standard error, shown only
// at a terminal and only once a run has taken a noticeable wall time.
#pragma once
#include <chrono>

class Progress {
public:
	explicit Progress(bool silent) : silent_(silent) {}
	void show(double fraction); // 0..1; 1 ends the line
	void done();

private:
	bool silent_;
	bool shown_ = false;
	bool started_ = false;
	std::chrono::steady_clock::time_point start_, last_;
};
