#include "host/net/realtime_timer.h"

#include <sys/prctl.h>

#include <chrono>

#include "host/kernel/irq.h"
#include "host/kernel/skb.h"
#include "host/soc/bus_timer2.h"

namespace host::net {
namespace {

using Clock = std::chrono::steady_clock;

// Longest single sleep: a stop or a reprogrammed timer is seen this soon.
constexpr auto kSlice = std::chrono::milliseconds(2);
// Poll interval while the timer is stopped.
constexpr auto kIdlePoll = std::chrono::microseconds(200);

// The device's period in real time, or 0 while it does not run.
Clock::duration device_period()
{
	BusTimer2 &t = bus_timer2();
	if (!t.running())
		return Clock::duration::zero();
	return std::chrono::duration_cast<Clock::duration>(
		std::chrono::nanoseconds(t.period_ps() / kPsPerNs));
}

} // namespace

RealtimeTimer::~RealtimeTimer()
{
	stop();
}

void RealtimeTimer::start()
{
	if (running())
		return;
	skb_pool().set_threaded(true);
	stop_ = false;
	thread_ = std::thread([this] { main(); });
}

void RealtimeTimer::stop()
{
	if (!running())
		return;
	{
		std::lock_guard<std::mutex> g(mu_);
		stop_ = true;
	}
	cv_.notify_all();
	thread_.join();
}

void RealtimeTimer::record_late(uint64_t ns)
{
	uint64_t us = ns / 1000;
	late_[us < kLateBuckets ? us : kLateBuckets - 1].fetch_add(1, std::memory_order_relaxed);
	uint64_t m = late_max_.load(std::memory_order_relaxed);
	while (ns > m && !late_max_.compare_exchange_weak(m, ns, std::memory_order_relaxed)) {
	}
}

void RealtimeTimer::main()
{
	// The kernel may defer a timed wake-up by the thread's timer slack
	// (50 us by default) to batch it with others; a timer wants none.
	prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
	Clock::duration period{};
	Clock::time_point next{};
	std::unique_lock<std::mutex> g(mu_);
	while (!stop_) {
		g.unlock();
		const Clock::duration p = device_period();
		g.lock();
		if (p <= Clock::duration::zero()) {
			period = p;
			cv_.wait_for(g, kIdlePoll, [this] { return stop_; });
			continue;
		}
		if (p != period) {
			period = p; // a fresh start, or a new load: periods count from now
			next = Clock::now() + p;
		}
		cv_.wait_until(g, std::min(next, Clock::now() + kSlice), [this] { return stop_; });
		Clock::time_point now = Clock::now();
		if (stop_ || now < next)
			continue;
		g.unlock();
		// Every deadline passed by now is owed one interrupt; the first is on
		// time (late by the wake-up), the others are caught up.
		uint64_t owed = static_cast<uint64_t>((now - next) / period) + 1;
		uint64_t raise = owed < 1 + kCatchUp ? owed : 1 + kCatchUp;
		record_late(static_cast<uint64_t>(
			std::chrono::duration_cast<std::chrono::nanoseconds>(now - next).count()));
		for (uint64_t i = 0; i < raise; i++)
			irq_raise(kLine);
		raises_.fetch_add(raise, std::memory_order_relaxed);
		caught_up_.fetch_add(raise - 1, std::memory_order_relaxed);
		dropped_.fetch_add(owed - raise, std::memory_order_relaxed);
		next += period * static_cast<Clock::rep>(owed);
		g.lock();
	}
}

TimerJitter RealtimeTimer::jitter() const
{
	TimerJitter j;
	j.raises = raises_.load();
	j.caught_up = caught_up_.load();
	j.dropped = dropped_.load();
	j.late_max_ns = late_max_.load();
	uint64_t total = 0;
	for (const auto &b : late_)
		total += b.load(std::memory_order_relaxed);
	if (total == 0)
		return j;
	uint64_t seen = 0;
	bool have50 = false;
	for (unsigned us = 0; us < kLateBuckets; us++) {
		seen += late_[us].load(std::memory_order_relaxed);
		if (!have50 && seen * 2 >= total) {
			j.late_p50_ns = us * 1000ull;
			have50 = true;
		}
		if (seen * 100 >= total * 99) {
			j.late_p99_ns = us * 1000ull;
			break;
		}
	}
	return j;
}

} // namespace host::net
