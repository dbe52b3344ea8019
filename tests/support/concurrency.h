// What a test that races CPU threads may assume of the machine under it,
// and the bounds it keeps to. No verdict may rest on how fast the machine
// is: a racing test runs as many threads as there are processors for it,
// rounds until enough have run or their time is spent, and a wait for a
// condition ends at a bound that its failure names.
#pragma once
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace velmar_test {

// Processors this process may run on: its affinity mask (taskset, a
// cgroup's cpuset), not the number the machine has.
inline unsigned processors()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof set, &set) != 0)
		return 1;
	return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Threads for a test that races up to `wanted` CPUs against each other: no
// more than there are processors, since more only take turns and a thread
// spinning for a lock then spends the time of the one that holds it; and
// never fewer than `least`, so that a race keeps its sides on a single
// processor too.
inline unsigned racing_threads(unsigned wanted, unsigned least = 2)
{
	return std::max(least, std::min(wanted, processors()));
}

// A racing test's rounds, per thread: at least `least`, at most `most`,
// and between the two only while `budget` lasts from the construction. A
// test's checks hold after any round, so where a run stops changes how
// much it tried, never what it finds.
class Rounds {
public:
	using Clock = std::chrono::steady_clock;
	Rounds(uint64_t least, uint64_t most, std::chrono::milliseconds budget)
		: least_(least)
		, most_(most)
		, end_(Clock::now() + budget)
	{
	}
	bool more(uint64_t done) const
	{
		return done < least_ || (done < most_ && Clock::now() < end_);
	}
	uint64_t least() const { return least_; }

private:
	uint64_t least_, most_;
	Clock::time_point end_;
};

// Every bound a test waits up to is multiplied by VELMAR_TIME_SCALE, a
// whole number from 1 to 100 (make test's TIME_SCALE), for a slow or busy
// machine; 1 where it is not set. Any other value ends the test program,
// naming the bound.
inline unsigned time_scale()
{
	static const unsigned scale = [] {
		const char *v = std::getenv("VELMAR_TIME_SCALE");
		if (v == nullptr || *v == '\0')
			return 1u;
		char *end = nullptr;
		unsigned long n = *v >= '0' && *v <= '9' ? std::strtoul(v, &end, 10) : 0;
		if (end == nullptr || *end != '\0' || n < 1 || n > 100) {
			std::fprintf(
				stderr,
				"VELMAR_TIME_SCALE must be a whole number from 1 to 100, not '%s'\n",
				v);
			std::exit(2);
		}
		return static_cast<unsigned>(n);
	}();
	return scale;
}

// How long a test waits for something that must happen (a thread to be
// scheduled, a frame to arrive) before it gives up and fails saying so: far
// beyond any slowness of a busy machine, short of the test's own timeout
// (both times the scale).
inline std::chrono::seconds liveness()
{
	return std::chrono::seconds(60) * time_scale();
}

// Yields until `done()` holds or liveness() has passed; returns done().
template <class F> bool eventually(F done)
{
	for (auto until = std::chrono::steady_clock::now() + liveness();
	     std::chrono::steady_clock::now() < until;)
		if (done())
			return true;
		else
			std::this_thread::yield();
	return done();
}

} // namespace velmar_test
