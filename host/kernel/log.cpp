/*
 * Gathers printk output in one string that the klog functions read and clear, all under one mutex.
 */
#include "host/kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/kernel.h"

namespace host {
namespace {
std::mutex mu;
std::string buf;
} // namespace

std::string klog_read()
{
	std::lock_guard<std::mutex> g(mu);
	return buf;
}

std::string klog_read_clear()
{
	std::lock_guard<std::mutex> g(mu);
	std::string out;
	out.swap(buf);
	return out;
}

void klog_clear()
{
	std::lock_guard<std::mutex> g(mu);
	buf.clear();
}

size_t klog_size()
{
	std::lock_guard<std::mutex> g(mu);
	return buf.size();
}

} // namespace host

extern "C" int printk(const char *fmt, ...)
{
	char small[256];
	va_list ap;

	va_start(ap, fmt);
	int n = std::vsnprintf(small, sizeof(small), fmt, ap);
	va_end(ap);
	if (n < 0)
		return 0;
	std::string text;
	if (static_cast<size_t>(n) < sizeof(small)) {
		text.assign(small, static_cast<size_t>(n));
	} else {
		// One byte beyond n holds vsnprintf's terminator and is trimmed below; n = 256 already
		// lands here, as small fits 255 characters.
		text.resize(static_cast<size_t>(n) + 1);
		// The first vsnprintf used up ap, so the arguments are started afresh.
		va_start(ap, fmt);
		std::vsnprintf(text.data(), text.size(), fmt, ap);
		va_end(ap);
		text.resize(static_cast<size_t>(n));
	}
	// Taken only after formatting, so each message is appended whole.
	std::lock_guard<std::mutex> g(host::mu);
	host::buf += text;
	return n;
}
