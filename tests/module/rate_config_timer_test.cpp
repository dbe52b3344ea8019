// Bus timer 2 and rate configuration: the timer runs from the first rate
// other than 0 until a configuration with rate 0 leaves no queue, queue 40
// included, limited, also when configurations come from several CPUs.
#include "support/fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "host/kernel/proc.h"
#include "platform/soc.h"
#include "support/concurrency.h"

using namespace velmar_test;

namespace {

constexpr u32 kTimerControl = 0xBFBF0100; // timer control register
constexpr u32 kTimer2Run = 1u << 2;	  // timer 2 counts while set

int test_xmit(sk_buff *)
{
	return 0;
}

class RateConfigTimer : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		ASSERT_EQ(fn<int(u32)>("allocatequeue")(4), 0);
		host::klog_clear();
	}
	static bool timer_running() { return (soc_read32(kTimerControl) & kTimer2Run) != 0; }
	// The timer as no configuration in progress leaves it: a restart on
	// another CPU clears the run bit for a moment.
	bool timer_running_between_configurations()
	{
		spinlock_t *config = mod.sym<spinlock_t>("ratelimit_config_lock");
		unsigned long flags;
		spin_lock_irqsave(config, flags);
		bool running = timer_running();
		spin_unlock_irqrestore(config, flags);
		return running;
	}
	int set_queue(u32 idx, u32 rate, ratelimit_xmit_t x = test_xmit)
	{
		return fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue")(idx, rate, x);
	}
	// The QDMA rate file's configuration of queue 40.
	void set_qdma(u32 rate)
	{
		std::string text = std::to_string(rate) + "\n";
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", text), long(text.size()));
	}
	int recycle(u32 first, u32 count)
	{
		return fn<int(u32, u32)>("recyclequeue")(first, count);
	}
};

enum class Op { SetQueue, SetQdma, Recycle, SetQueueNoXmit };

struct TimerStep {
	Op op;
	u32 idx, rate;
	bool running; // after the step
};

} // namespace

TEST_F(RateConfigTimer, RunsWhileAnyQueueIsLimited)
{
	const TimerStep steps[] = {
		{ Op::SetQueue, 0, 0, false }, // nothing limited: stopped
		{ Op::SetQueue, 0, 100, true },
		{ Op::SetQueue, 1, 200, true },
		{ Op::SetQueue, 0, 0, true },  // queue 1 is still limited
		{ Op::SetQueue, 1, 0, false }, // the last limited queue
		{ Op::SetQdma, 40, 100, true },
		{ Op::SetQueue, 2, 100, true },
		{ Op::SetQueue, 2, 0, true }, // queue 40 is still limited
		{ Op::SetQdma, 40, 0, false },
		{ Op::SetQueue, 3, 100, true },
		{ Op::Recycle, 3, 1, true },	      // recycling leaves the timer alone
		{ Op::SetQueueNoXmit, 0, 100, true }, // refused: changes nothing
		{ Op::SetQueue, 0, 0, false },	      // no queue limited any more
		{ Op::SetQueueNoXmit, 0, 100, false },
		{ Op::SetQueue, 3, 100, false }, // refused: queue 3 is free now
	};

	for (size_t i = 0; i < std::size(steps); i++) {
		const TimerStep &s = steps[i];
		SCOPED_TRACE("step " + std::to_string(i + 1));

		switch (s.op) {
		case Op::SetQueue: set_queue(s.idx, s.rate); break;
		case Op::SetQueueNoXmit: set_queue(s.idx, s.rate, nullptr); break;
		case Op::SetQdma: set_qdma(s.rate); break;
		case Op::Recycle: recycle(s.idx, s.rate); break;
		}

		EXPECT_EQ(timer_running(), s.running);
	}
}

TEST_F(RateConfigTimer, NeverLeftStoppedWhileAQueueIsLimited)
{
	// Up to four CPUs, one a processor, each take their own queue from
	// unlimited to limited and back, over and over. Once a CPU's
	// configuration with a rate has returned, its queue is limited until that
	// CPU sets it to 0 again, so any stop made meanwhile by another CPU's
	// scan is a stop while a queue is limited.
	const unsigned cpus_n = racing_threads(4);
	const Rounds rounds(500, 5000, std::chrono::milliseconds(500));
	std::atomic<unsigned> ready{ 0 };
	std::atomic<int> stopped_while_limited{ 0 };
	std::vector<std::thread> cpus;

	for (unsigned t = 0; t < cpus_n; t++) {
		cpus.emplace_back([&, t] {
			ready++;
			while (ready.load() < cpus_n)
				std::this_thread::yield();
			for (uint64_t r = 0; rounds.more(r); r++) {
				set_queue((u32)t, 100);
				if (!timer_running_between_configurations())
					stopped_while_limited++;
				set_queue((u32)t, 0);
			}
		});
	}
	for (std::thread &c : cpus)
		c.join();

	EXPECT_EQ(stopped_while_limited.load(), 0) << cpus_n << " CPUs";
	EXPECT_FALSE(timer_running()) << "every queue ends unlimited";
}
