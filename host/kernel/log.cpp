#include "host/kernel/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/kernel.h"

namespace host {
namespace {

std::mutex mu;
std::string buf;     // the held bytes: up to twice kKlogMax before a trim
uint64_t logged = 0; // bytes ever logged; buf holds the last buf.size() of them

// Drops the oldest bytes down to at most kKlogMax, at a line's start where
// one is in reach, as a reader would see them. Caller holds mu.
void trim()
{
	if (buf.size() <= kKlogMax)
		return;
	size_t cut = buf.size() - kKlogMax;
	const size_t nl = buf.find('\n', cut - 1);
	if (nl != std::string::npos && nl + 1 < buf.size())
		cut = nl + 1;
	buf.erase(0, cut);
}

} // namespace

std::string klog_read()
{
	std::lock_guard<std::mutex> g(mu);
	trim();
	return buf;
}

std::string klog_read_clear()
{
	std::lock_guard<std::mutex> g(mu);
	trim();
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
	trim();
	return buf.size();
}

std::string klog_read_since(uint64_t *mark)
{
	std::lock_guard<std::mutex> g(mu);
	trim();
	const uint64_t first = logged - buf.size(); // the oldest byte held
	const uint64_t from = *mark > first ? *mark : first;
	*mark = logged;
	return from >= logged ? std::string() : buf.substr(size_t(from - first));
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
		text.resize(static_cast<size_t>(n) + 1);
		va_start(ap, fmt);
		std::vsnprintf(text.data(), text.size(), fmt, ap);
		va_end(ap);
		text.resize(static_cast<size_t>(n));
	}
	std::lock_guard<std::mutex> g(host::mu);
	host::buf += text;
	host::logged += text.size();
	// Trimmed only now and then: each trim moves the bytes held once.
	if (host::buf.size() > 2 * host::kKlogMax)
		host::trim();
	return n;
}
