// Allocation, recycling and rate configuration called from several CPUs at
// once: a queue is never handed out twice, and a queue being recycled never
// ends up configured.
#include "support/fixture.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/concurrency.h"

using namespace velmar_test;

namespace {

int test_xmit(sk_buff *)
{
	return 0;
}

constexpr int kConfigRounds = 40;

// Up to four CPUs, one a processor: more would only take turns.
class QueueConfigConcurrency : public ModuleTest {
protected:
	const int threads_n = static_cast<int>(racing_threads(4));

	template <class Body> void on_cpus(Body body)
	{
		std::atomic<int> ready{ 0 };
		std::vector<std::thread> cpus;
		for (int t = 0; t < threads_n; t++) {
			cpus.emplace_back([&, t] {
				ready++;
				while (ready.load() < threads_n)
					std::this_thread::yield();
				body(t);
			});
		}
		for (std::thread &c : cpus)
			c.join();
	}
};

} // namespace

TEST_F(QueueConfigConcurrency, NoQueueIsHandedOutTwice)
{
	auto allocate = fn<int(u32)>("allocatequeue");
	auto recycle = fn<int(u32, u32)>("recyclequeue");
	std::atomic<int> owner[RATELIMIT_QUEUE_NUM] = {};
	std::atomic<int> overlaps{ 0 };
	const Rounds rounds(300, 200000, std::chrono::milliseconds(500));

	on_cpus([&](int t) {
		const u32 count = 1 + t % 3;
		for (uint64_t r = 0; rounds.more(r); r++) {
			int first = allocate(count);
			if (first < 0)
				continue;
			for (u32 i = 0; i < count; i++)
				if (owner[first + i].exchange(t + 1) != 0)
					overlaps++;
			for (u32 i = 0; i < count; i++)
				owner[first + i].store(0);
			recycle((u32)first, count);
		}
	});

	EXPECT_EQ(overlaps.load(), 0) << threads_n << " CPUs";
	for (unsigned i = 0; i < RATELIMIT_QUEUE_NUM; i++)
		EXPECT_EQ(q(i).allocated, 0u) << "queue " << i;
}

TEST_F(QueueConfigConcurrency, AFreeQueueIsNeverLeftConfigured)
{
	auto allocate = fn<int(u32)>("allocatequeue");
	auto recycle = fn<int(u32, u32)>("recyclequeue");
	auto set_queue = fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue");
	const int kRecyclers = threads_n / 2;

	// Each round every queue is allocated, then recycled once by one CPU
	// while the other CPUs keep configuring all of them: a configuration
	// that found its queue allocated must not land after the wipe.
	for (int round = 0; round < kConfigRounds; round++) {
		ASSERT_EQ(allocate(RATELIMIT_QUEUE_NUM), 0);
		std::atomic<int> recyclers_done{ 0 };

		on_cpus([&](int t) {
			if (t < kRecyclers) {
				for (u32 idx = (u32)t; idx < RATELIMIT_QUEUE_NUM; idx += kRecyclers)
					recycle(idx, 1);
				recyclers_done++;
				return;
			}
			for (u32 n = (u32)t; recyclers_done.load() < kRecyclers; n++)
				set_queue(n % RATELIMIT_QUEUE_NUM, 100, test_xmit);
		});

		for (unsigned i = 0; i < RATELIMIT_QUEUE_NUM; i++) {
			ASSERT_EQ(q(i).allocated, 0u) << "round " << round << " queue " << i;
			ASSERT_EQ(q(i).rate_limit, 0u) << "round " << round << " queue " << i;
			ASSERT_EQ(q(i).token_max, 0u) << "round " << round << " queue " << i;
			ASSERT_EQ(q(i).xmit, nullptr) << "round " << round << " queue " << i;
		}
		host::klog_clear();
	}
}
