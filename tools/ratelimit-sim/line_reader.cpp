/*
 * Splits a descriptor's bytes into lines. fill() makes one read and hands the bytes to take(),
 * which appends them to what is pending; next() cuts lines off the front. One read may bring
 * several lines, so next() is repeated until false.
 */
#include "line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace bridge {

LineReader::LineReader(int fd)
	: fd_(fd)
{
}

bool LineReader::fill()
{
	if (!wants_input())
		return open_;
	char buf[4096];
	// At least 1 after the check above, so a read of 0 means end of input.
	const size_t room = std::min(sizeof buf, kHeldMax - pending_.size());
	ssize_t n = read(fd_, buf, room);
	if (n > 0)
		take(buf, static_cast<size_t>(n));
	else if (n == 0 || (errno != EINTR && errno != EAGAIN))
		open_ = false;
	return open_;
}

bool LineReader::next(std::string *line)
{
	size_t nl = pending_.find('\n');
	if (nl == std::string::npos) {
		if (pending_.size() > sim::kLineMax) {
			*line = pending_.substr(0, sim::kLineMax + 1);
			pending_.clear();
			skipping_ = true;
			return true;
		}
		if (open_ || pending_.empty())
			return false;
		nl = pending_.size(); // a last line without a newline
	}
	*line = pending_.substr(0, nl);
	pending_.erase(0, std::min(nl + 1, pending_.size()));
	return true;
}

void LineReader::take(const char *p, size_t n)
{
	if (skipping_) {
		const char *nl = static_cast<const char *>(std::memchr(p, '\n', n));
		if (!nl)
			return;
		skipping_ = false;
		n -= static_cast<size_t>(nl + 1 - p);
		p = nl + 1;
	}
	pending_.append(p, n);
}

} // namespace bridge
