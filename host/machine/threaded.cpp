#include "host/machine/threaded.h"

#include <chrono>

#include "host/kernel/faults.h"
#include "host/kernel/irq.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "host/soc/bus_timer2.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// The machine whose softirq threads irq exit wakes; one runs at a time.
std::atomic<ThreadedMachine *> current{ nullptr };

// Poll interval of a stopped timer, in real time.
constexpr auto kIdlePoll = std::chrono::microseconds(100);

} // namespace

uint64_t bus_timer2_period_now()
{
	BusTimer2 &t = bus_timer2();
	return t.running() ? t.period_ps() : 0;
}

ThreadedMachine::ThreadedMachine(ThreadedConfig cfg)
	: cfg_(std::move(cfg))
{
	if (cfg_.softirq_threads == 0)
		cfg_.softirq_threads = 1;
	if (!(cfg_.speedup > 0))
		cfg_.speedup = 1.0;
}

ThreadedMachine::~ThreadedMachine()
{
	stop();
}

void ThreadedMachine::wake()
{
	ThreadedMachine *m = current.load();
	if (!m) {
		run_softirqs();
		return;
	}
	std::lock_guard<std::mutex> g(m->mu_);
	m->work_ = true;
	m->cv_.notify_all();
}

void ThreadedMachine::start()
{
	if (running_)
		return;
	ThreadedMachine *none = nullptr;
	if (!current.compare_exchange_strong(none, this)) {
		report("threaded machine started while another one runs");
		return;
	}
	skb_pool().set_threaded(true);
	stopping_ = false;
	quit_ = false;
	work_ = false;
	timer_paused_ = false;
	running_ = true;
	softirq_set_waker(&ThreadedMachine::wake);
	for (unsigned i = 0; i < cfg_.softirq_threads; i++)
		softirqs_.emplace_back([this] { softirq_main(); });
	timer_ = std::thread([this] { timer_main(); });
}

void ThreadedMachine::stop()
{
	if (!running_)
		return;
	{
		std::lock_guard<std::mutex> g(mu_);
		stopping_ = true;
		cv_.notify_all();
	}
	timer_.join();
	drain_softirqs();
	{
		std::lock_guard<std::mutex> g(mu_);
		quit_ = true;
		cv_.notify_all();
	}
	for (std::thread &t : softirqs_)
		t.join();
	softirqs_.clear();
	softirq_set_waker(nullptr);
	current.store(nullptr);
	running_ = false;
	// Anything scheduled after the threads left runs here, as irq exit would.
	run_softirqs();
}

void ThreadedMachine::run_cpus(unsigned n, const std::function<void(unsigned)> &body)
{
	std::vector<std::thread> cpus;
	cpus.reserve(n);
	for (unsigned i = 0; i < n; i++)
		cpus.emplace_back([&body, i] { body(i); });
	for (std::thread &t : cpus)
		t.join();
}

void ThreadedMachine::pause_timer()
{
	std::unique_lock<std::mutex> g(mu_);
	timer_paused_ = true;
	cv_.notify_all();
	cv_.wait(g, [this] { return !timer_raising_; });
}

void ThreadedMachine::resume_timer()
{
	std::lock_guard<std::mutex> g(mu_);
	timer_paused_ = false;
	cv_.notify_all();
}

void ThreadedMachine::drain_softirqs()
{
	std::unique_lock<std::mutex> g(mu_);
	for (;;) {
		bool pending = softirq_pending();
		if (!pending && !work_ && busy_ == 0)
			return;
		if (pending && !running_) {
			g.unlock();
			run_softirqs();
			g.lock();
			continue;
		}
		if (pending) {
			work_ = true;
			cv_.notify_all();
		}
		cv_.wait_for(g, std::chrono::milliseconds(1));
	}
}

// The CPU that takes line 7: follows bus timer 2's period and raises the line
// once per period while the timer runs. A period that changes (a restart
// with a new load value) begins afresh from now; interrupts that the thread
// could not raise in time are not queued up but raised once, as a level
// interrupt that is still asserted is taken once.
void ThreadedMachine::timer_main()
{
	uint64_t period_ps = 0;
	Clock::time_point next{};
	std::unique_lock<std::mutex> g(mu_);

	while (!stopping_) {
		if (timer_paused_) {
			cv_.wait(g, [this] { return stopping_ || !timer_paused_; });
			period_ps = 0;
			continue;
		}
		g.unlock();
		uint64_t p = cfg_.timer_period ? cfg_.timer_period() : 0;
		g.lock();
		if (p == 0) {
			period_ps = 0;
			cv_.wait_for(g, kIdlePoll);
			continue;
		}
		auto step = std::chrono::nanoseconds(
			static_cast<int64_t>(static_cast<double>(p) / 1000.0 / cfg_.speedup));
		if (step.count() <= 0)
			step = std::chrono::nanoseconds(1);
		if (p != period_ps) {
			period_ps = p;
			next = Clock::now() + step;
		}
		// Wake at the deadline, or earlier to follow a stop, a pause or a
		// change of the timer's state.
		auto until = next;
		if (until - Clock::now() > std::chrono::milliseconds(2))
			until = Clock::now() + std::chrono::milliseconds(2);
		cv_.wait_until(g, until, [this] { return stopping_ || timer_paused_; });
		if (stopping_ || timer_paused_ || Clock::now() < next)
			continue;
		// A timer stopped or reprogrammed during the wait does not expire.
		g.unlock();
		p = cfg_.timer_period ? cfg_.timer_period() : 0;
		g.lock();
		if (p != period_ps || stopping_ || timer_paused_)
			continue;
		timer_raising_ = true;
		g.unlock();
		irq_raise(cfg_.irq_line);
		interrupts_++;
		g.lock();
		timer_raising_ = false;
		cv_.notify_all();
		next += step;
		auto now = Clock::now();
		if (next < now)
			next = now;
	}
}

void ThreadedMachine::softirq_main()
{
	std::unique_lock<std::mutex> g(mu_);
	for (;;) {
		cv_.wait(g, [this] { return work_ || quit_; });
		if (!work_)
			return; // drained and told to quit
		work_ = false;
		busy_++;
		g.unlock();
		int n = run_softirqs();
		passes_ += static_cast<uint64_t>(n);
		g.lock();
		busy_--;
		cv_.notify_all();
	}
}

} // namespace host
