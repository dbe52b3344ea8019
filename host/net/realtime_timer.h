// Bus timer 2 in real time: a thread that plays the CPU taking line 7. While
// the timer device runs, it raises the line once per programmed period of
// the wall clock, and the host's irq exit then runs the high-priority
// tasklets on the same thread, as a router's CPU does on return from the
// interrupt. The period is read from the device at every expiry, so a
// reprogrammed timer is followed from its next period on.
//
// A wake-up that comes late is a fact of running on a time-shared host, not
// of the router, whose timer interrupt is taken within microseconds. The
// thread measures how late each raise comes, and raises the periods it
// overslept back to back, at most kCatchUp of them, so that a short stall
// does not cost the module its refills; a longer stall drops the rest and
// counts them.
//
// Not modelled: the interrupt landing on a CPU that is running a hook (it
// has its own thread here) and the timer's reload phase within a period
// (a period that changes starts afresh from the moment it is seen).
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace host::net {

struct TimerJitter {
	uint64_t raises = 0;	  // interrupts raised
	uint64_t caught_up = 0;	  // of those, raised back to back for overslept periods
	uint64_t dropped = 0;	  // periods overslept beyond the catch-up bound, never raised
	uint64_t late_p50_ns = 0; // how late a raise came after its deadline (ns)
	uint64_t late_p99_ns = 0;
	uint64_t late_max_ns = 0;
};

class RealtimeTimer {
public:
	static constexpr unsigned kCatchUp = 4; // periods raised back to back after a late wake-up
	static constexpr unsigned kLine = 7;	// bus timer 2's interrupt line

	RealtimeTimer() = default;
	~RealtimeTimer(); // stop()
	RealtimeTimer(const RealtimeTimer &) = delete;
	RealtimeTimer &operator=(const RealtimeTimer &) = delete;

	// Starts the thread; the packet pool becomes safe for several threads.
	void start();
	// Stops the thread once a raise in progress (and its tasklets) is done.
	void stop();
	bool running() const { return thread_.joinable(); }
	TimerJitter jitter() const;

private:
	void main();
	void record_late(uint64_t ns);

	std::thread thread_;
	std::mutex mu_; // guards stop_ for the waits
	std::condition_variable cv_;
	bool stop_ = false;
	static constexpr unsigned kLateBuckets =
		4096; // 1 us each; the last counts everything later
	std::atomic<uint64_t> late_[kLateBuckets] = {};
	std::atomic<uint64_t> raises_{ 0 }, caught_up_{ 0 }, dropped_{ 0 }, late_max_{ 0 };
};

} // namespace host::net
