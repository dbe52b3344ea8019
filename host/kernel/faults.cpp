/*
 * Collects reported violations from all threads in one process-wide list, in order of arrival,
 * under a mutex that also guards the echo switch. Readers get a copy, so later reports don't
 * disturb them.
 */
#include "host/kernel/faults.h"

#include <cstdio>
#include <mutex>

namespace host {
namespace {
std::mutex mu;
std::vector<std::string> list;
bool echo = false;
} // namespace

void report(const std::string &what)
{
	std::lock_guard<std::mutex> g(mu);
	list.push_back(what);
	if (echo)
		std::fprintf(stderr, "host: %s\n", what.c_str());
}

std::vector<std::string> violations()
{
	std::lock_guard<std::mutex> g(mu);
	return list;
}

void clear_violations()
{
	std::lock_guard<std::mutex> g(mu);
	list.clear();
}

void set_violation_echo(bool on)
{
	std::lock_guard<std::mutex> g(mu);
	echo = on;
}

} // namespace host
