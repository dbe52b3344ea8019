// The bridge's console input: a descriptor split into lines as they come,
// read without blocking the main loop and held within a bound.
#pragma once
#include <cstddef>
#include <string>

#include "sim/script/runner.h"

namespace bridge {

// Lines of a descriptor (standard input), read only when poll() says so.
// A line longer than sim::kLineMax is given cut to one byte over it (the
// console refuses it), and the rest of it is dropped as it comes. At most
// kHeldMax bytes are held: while a `sleep` holds the commands back, the
// input waits where it is (a pipe's writer blocks) instead of growing the
// process without end.
class LineReader {
public:
	static constexpr size_t kHeldMax = 4 * (sim::kLineMax + 1); // bytes: four longest lines

	explicit LineReader(int fd);

	// Appends what one read() gives, within kHeldMax (call when poll reports
	// input); false once the input has ended.
	bool fill();
	// The next whole line, without its newline; false when none is there yet.
	bool next(std::string *line);
	bool open() const { return open_; }
	// Is there room for more? While not, the caller leaves the descriptor
	// unpolled until next() has taken lines.
	bool wants_input() const { return open_ && pending_.size() < kHeldMax; }
	size_t held() const { return pending_.size(); } // bytes

private:
	void take(const char *p, size_t n);

	int fd_;
	std::string pending_;
	bool open_ = true;
	bool skipping_ = false; // dropping the rest of a line that was too long
};

} // namespace bridge
