// Recycling and reconfiguring queues while packets flow through them on
// other CPUs: the entries, the refill and the dequeue task run at the same
// time, and every buffer ends up passed, transmitted or freed, never lost.
#include "support/fixture.h"

#include <atomic>
#include <thread>
#include <vector>

#include "host/drivers/wifi_driver.h"
#include "host/kernel/skb.h"

using namespace velmar_test;

namespace {

constexpr u32 kQueues = 4; // queues 0..3 under traffic
constexpr u32 kRate = 100; // kbps: a 102400-bit bucket, soon in shaping
constexpr int kSenders = 2;
constexpr int kSendsPerSender = 20000;

class QueueInUse : public ModuleTest {
protected:
	void SetUp() override
	{
		ModuleTest::SetUp();
		host::skb_pool().set_threaded(true);
	}
	void TearDown() override
	{
		ModuleTest::TearDown();
		host::skb_pool().set_threaded(false);
	}

	void configure_all(u32 rate)
	{
		for (u32 i = 0; i < kQueues; i++)
			drv.configure(i, rate);
	}

	// Senders on kSenders CPUs, the refill and the dequeue task on another
	// (as the timer interrupt and the tasklet would run them), and `config`
	// on one more, until the senders are done.
	template <class Config> void run_traffic(Config config)
	{
		auto refill = fn<void(PktRatelimitQueue *)>("updateQueueTokensIsr");
		auto dequeue = fn<void(unsigned long)>("pkt_dequeue_task");
		std::atomic<bool> stop{ false };
		std::vector<std::thread> cpus;

		cpus.emplace_back([&] {
			while (!stop.load()) {
				for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++)
					if (__atomic_load_n(&q(i).rate_limit, __ATOMIC_RELAXED))
						refill(&q(i));
				dequeue(0);
			}
		});
		cpus.emplace_back([&] {
			while (!stop.load())
				config();
		});
		std::vector<std::thread> senders;
		for (int t = 0; t < kSenders; t++)
			senders.emplace_back([&, t] {
				for (int n = 0; n < kSendsPerSender; n++)
					drv.send((u32)(n + t) % kQueues, 100 + (u32)(n % 1400));
			});
		for (std::thread &s : senders)
			s.join();
		stop = true;
		for (std::thread &c : cpus)
			c.join();
	}

	void expect_every_buffer_accounted_for()
	{
		host::SkbCounts c = host::skb_pool().counts();
		EXPECT_EQ(c.in_module, 0u)
			<< "buffers the module still holds after every queue was wiped";
		EXPECT_EQ(c.live, 0u);
		EXPECT_EQ(c.errors, 0u);
		EXPECT_EQ(c.allocated, (uint64_t)kSenders * kSendsPerSender);
	}

	host::drivers::WifiDriver drv;
};

} // namespace

TEST_F(QueueInUse, RecyclingUnderTrafficFreesEveryQueuedBuffer)
{
	ASSERT_EQ(drv.allocate(kQueues), 0);
	configure_all(kRate);

	run_traffic([&] {
		drv.recycle(0, kQueues);
		drv.allocate(kQueues);
		configure_all(kRate);
	});
	ASSERT_EQ(drv.recycle(0, kQueues), 0);

	expect_every_buffer_accounted_for();
	for (u32 i = 0; i < kQueues; i++)
		EXPECT_EQ(q(i).q_len, 0u) << "queue " << i;
}

TEST_F(QueueInUse, ReconfiguringUnderTrafficLosesNoBuffer)
{
	ASSERT_EQ(drv.allocate(kQueues), 0);
	configure_all(kRate);
	u32 round = 0;

	// Each configuration empties the FIFO and re-initialises the queue
	// while the senders keep appending to it.
	run_traffic([&] { configure_all(round++ % 3 ? kRate : 0); });
	ASSERT_EQ(drv.recycle(0, kQueues), 0);

	expect_every_buffer_accounted_for();
}
