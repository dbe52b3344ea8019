// Threaded mode: the same host and the same loaded module, run by real
// threads as an SMP router runs it. CPU threads call the module's hooks and
// control files in process context; a timer thread raises line 7 at the
// period bus timer 2 is programmed with, taking the interrupt in hard
// interrupt context on its own "CPU"; softirq threads (ksoftirqd) run the
// high-priority tasklets that the interrupt schedules, with the kernel's
// guarantees (one tasklet never on two CPUs at once, kill waits for a run).
//
// Not modelled: an interrupt arriving on a CPU thread in the middle of its
// work (the timer's CPU is its own thread, so the handler runs beside the
// other CPUs, never nested in them), CPU affinity of the softirq, and the
// virtual clock: threaded mode does not advance host::machine() time, so
// the device's own expiry events and pending bit stay idle; the timer
// thread raises line 7 itself at the device's period, and a restart with
// an unchanged period keeps the phase it had.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

// How the timer thread learns bus timer 2's state: the period of one
// interrupt in picoseconds of chip time, or 0 while the timer is stopped.
// The default reads the bus timer 2 device (host/soc): its run bit and the
// period of its load register at the chip's true bus clock.
using TimerPeriod = std::function<uint64_t()>;
uint64_t bus_timer2_period_now();

struct ThreadedConfig {
	unsigned softirq_threads = 1; // ksoftirqd threads running tasklets
	// Chip time runs this many times faster than the wall clock: a period of
	// 1 ms with speedup 4 raises the line every 250 us of real time.
	double speedup = 1.0;
	unsigned irq_line = 7;
	TimerPeriod timer_period = bus_timer2_period_now;
};

class ThreadedMachine {
public:
	explicit ThreadedMachine(ThreadedConfig cfg);
	~ThreadedMachine(); // stop()
	ThreadedMachine(const ThreadedMachine &) = delete;
	ThreadedMachine &operator=(const ThreadedMachine &) = delete;

	// Starts the timer and softirq threads; from here on irq exit wakes a
	// softirq thread instead of running tasklets inline.
	void start();
	// Stops the timer, drains pending tasklets, joins every thread and
	// returns the host to running tasklets at irq exit.
	void stop();
	bool running() const { return running_; }

	// Runs body(cpu) on n CPU threads at once (cpu = 0..n-1), in process
	// context, and returns when all have returned.
	void run_cpus(unsigned n, const std::function<void(unsigned cpu)> &body);

	// Holds the timer thread (no interrupt is raised) until resume_timer();
	// returns once a raise in progress has finished.
	void pause_timer();
	void resume_timer();
	// Waits until no tasklet is pending and no softirq thread is running one.
	void drain_softirqs();

	uint64_t interrupts() const { return interrupts_.load(); } // lines raised
	uint64_t softirq_passes() const { return passes_.load(); } // tasklet bodies run

private:
	void timer_main();
	void softirq_main();
	static void wake(); // the waker given to the host's tasklets

	ThreadedConfig cfg_;
	bool running_ = false;
	std::thread timer_;
	std::vector<std::thread> softirqs_;

	std::mutex mu_;		     // guards the fields below
	std::condition_variable cv_; // softirq work, stop, timer pause
	bool stopping_ = false;	     // the timer thread is to leave
	bool quit_ = false;	     // the softirq threads are to leave
	bool work_ = false;	     // a wake since the last pass
	unsigned busy_ = 0;	     // softirq threads inside run_softirqs()
	bool timer_paused_ = false;
	bool timer_raising_ = false;

	std::atomic<uint64_t> interrupts_{ 0 };
	std::atomic<uint64_t> passes_{ 0 };
};

} // namespace host
