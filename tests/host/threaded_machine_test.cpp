// Threaded mode keeps the kernel's guarantees with real threads: a tasklet
// never runs on two CPUs at once, a kill waits for a run under way, free_irq
// waits for a handler under way, and the timer thread follows bus timer 2.
#include <atomic>
#include <chrono>
#include <thread>

#include "host/kernel/context.h"
#include "host/kernel/irq.h"
#include "host/kernel/tasklet.h"
#include "host/machine/threaded.h"
#include "platform/kernel.h"
#include "support/concurrency.h"
#include "support/fixture.h"

namespace {

using namespace std::chrono_literals;

tasklet_struct tl;
std::atomic<int> inside{ 0 }, most_inside{ 0 }, runs{ 0 };
std::atomic<bool> started{ false }, finished{ false };
// While `hold` is set, a body or handler that has started stays inside until
// `go`: a test lets it finish only once the call that must wait for it is
// seen waiting, so what that call finds does not depend on the pace.
std::atomic<bool> hold{ false }, go{ false };

void held()
{
	if (hold)
		while (!go)
			std::this_thread::yield();
}
std::atomic<bool> body_in_softirq{ true };

void body(unsigned long)
{
	int n = inside.fetch_add(1) + 1;
	for (int m = most_inside.load(); n > m && !most_inside.compare_exchange_weak(m, n);)
		;
	body_in_softirq = body_in_softirq && host::in_softirq();
	started = true;
	held();
	std::this_thread::yield();
	runs++;
	finished = true;
	inside--;
}

std::atomic<int> isr_calls{ 0 };
irqreturn_t isr(int, void *)
{
	isr_calls++;
	started = true;
	held();
	finished = true;
	tasklet_hi_schedule(&tl);
	return IRQ_HANDLED;
}

// Waits for `pred`, sleeping between looks; false only after the liveness
// bound, which a slow machine never reaches and a hang does.
template <class P> bool wait_for(P pred)
{
	auto end = std::chrono::steady_clock::now() + velmar_test::liveness();
	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		std::this_thread::sleep_for(100us);
	}
	return true;
}

class Threaded : public velmar_test::HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		tl = tasklet_struct{};
		tasklet_init(&tl, body, 0);
		inside = most_inside = runs = isr_calls = 0;
		started = finished = hold = go = false;
		body_in_softirq = true;
	}
};

TEST_F(Threaded, ATaskletNeverRunsOnTwoCpusAtOnce)
{
	// Softirq threads to run it and CPUs to schedule it, as many as there
	// are processors (two at least).
	host::ThreadedConfig cfg;
	cfg.softirq_threads = velmar_test::racing_threads(3);
	host::ThreadedMachine m(cfg);
	m.start();

	m.run_cpus(velmar_test::racing_threads(4), [](unsigned) {
		for (int i = 0; i < 2000; i++)
			tasklet_hi_schedule(&tl);
	});
	m.drain_softirqs();
	m.stop();

	EXPECT_GT(runs.load(), 0);
	EXPECT_EQ(most_inside.load(), 1);
	EXPECT_TRUE(body_in_softirq.load());
	EXPECT_FALSE(host::tasklet_pending(&tl));
}

// The body is held until the kill is seen waiting: a kill marks the tasklet
// scheduled, so that no new run starts, before it waits for the one under
// way, or it has returned already.
TEST_F(Threaded, KillWaitsForARunUnderWayOnAnotherCpu)
{
	host::ThreadedMachine m({});
	m.start();
	hold = true;
	std::atomic<bool> killed{ false }, done_at_return{ false };

	tasklet_hi_schedule(&tl);
	ASSERT_TRUE(wait_for([] { return started.load(); }));
	std::thread killer([&] {
		tasklet_kill(&tl);
		done_at_return = finished.load();
		killed = true;
	});
	EXPECT_TRUE(wait_for([&] { return host::tasklet_pending(&tl) || killed.load(); }));
	go = true;
	killer.join();

	EXPECT_TRUE(done_at_return.load()) << "tasklet_kill returned while the body ran";
	EXPECT_FALSE(host::tasklet_pending(&tl));
	m.stop();
}

// The handler is held until free_irq is seen waiting: it has withdrawn the
// handler, or it has returned already.
TEST_F(Threaded, FreeIrqWaitsForAHandlerUnderWayOnAnotherCpu)
{
	ASSERT_EQ(request_threaded_irq(7, isr, nullptr, 0, "t", nullptr), 0);
	hold = true;
	std::atomic<bool> freed{ false }, done_at_return{ false };

	std::thread other([] { host::irq_raise(7); });
	ASSERT_TRUE(wait_for([] { return started.load(); }));
	std::thread freer([&] {
		free_irq(7, nullptr);
		done_at_return = finished.load();
		freed = true;
	});
	EXPECT_TRUE(
		wait_for([&] { return host::irq_handler_address(7) == nullptr || freed.load(); }));
	go = true;
	freer.join();
	other.join();

	EXPECT_TRUE(done_at_return.load()) << "free_irq returned while the handler ran";
	EXPECT_FALSE(host::irq_registered(7));
	tasklet_kill(&tl);
}

TEST_F(Threaded, TimerThreadRaisesTheLineOnlyWhileTheTimerRuns)
{
	// Declared before the machine, whose timer_period callback refers to it, so it is destroyed
	// later. Zero stands for a stopped timer.
	std::atomic<uint64_t> period_ps{ 0 };
	ASSERT_EQ(request_threaded_irq(7, isr, nullptr, 0, "t", nullptr), 0);
	host::ThreadedConfig cfg;
	cfg.speedup = 10.0;
	cfg.timer_period = [&] { return period_ps.load(); };
	host::ThreadedMachine m(cfg);
	m.start();

	std::this_thread::sleep_for(5ms);
	EXPECT_EQ(m.interrupts(), 0u) << "a stopped timer raised the line";
	period_ps = 1000000000ull; // 1 ms of chip time
	EXPECT_TRUE(wait_for([&] { return m.interrupts() >= 3; }));
	EXPECT_TRUE(wait_for([] { return runs.load() >= 1; }))
		<< "irq exit did not wake a softirq thread";
	m.pause_timer();
	uint64_t at_pause = m.interrupts();
	std::this_thread::sleep_for(5ms);
	EXPECT_EQ(m.interrupts(), at_pause) << "a paused timer raised the line";
	m.resume_timer();
	period_ps = 0;
	// The machine stops while the handler is still registered, so every interrupt it counted can
	// be matched with one isr call.
	m.stop();

	free_irq(7, nullptr);
	EXPECT_EQ(static_cast<uint64_t>(isr_calls.load()), m.interrupts());
	EXPECT_TRUE(body_in_softirq.load());
}

} // namespace
