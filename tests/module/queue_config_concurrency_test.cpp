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
constexpr int kHandOutRounds = 1000;

// The CPUs meet before each round, so that their calls start together.
class Meeting {
public:
	explicit Meeting(int n)
		: n_(n)
	{
	}
	void wait()
	{
		const unsigned gen = gen_.load();
		if (arrived_.fetch_add(1) + 1 == n_) {
			arrived_.store(0);
			gen_.fetch_add(1);
			return;
		}
		while (gen_.load() == gen)
			std::this_thread::yield();
	}

private:
	const int n_;
	std::atomic<int> arrived_{ 0 };
	std::atomic<unsigned> gen_{ 0 };
};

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

// Each CPU is a driver that allocates a run, uses each queue of it (a rate
// and a transmit callback) and gives the run back, recycling it whole,
// while the others do the same: a queue handed out twice is seen by the
// second holder's claim, or as a claim lost while the first still uses it.
TEST_F(QueueConfigConcurrency, NoQueueIsHandedOutTwice)
{
	auto allocate = fn<int(u32)>("allocatequeue");
	auto recycle = fn<int(u32, u32)>("recyclequeue");
	auto set_queue = fn<int(u32, u32, ratelimit_xmit_t)>("pkt_ratelimit_set_queue");
	std::atomic<int> owner[RATELIMIT_QUEUE_NUM] = {};
	std::atomic<int> overlaps{ 0 }, refused{ 0 };
	Meeting meet(threads_n);

	on_cpus([&](int t) {
		const u32 count = 1 + t % 3;
		for (int r = 0; r < kHandOutRounds; r++) {
			meet.wait();
			int first = allocate(count);
			if (first < 0)
				continue;
			for (u32 i = 0; i < count; i++)
				if (owner[first + i].exchange(t + 1) != 0)
					overlaps++;
			for (u32 i = 0; i < count; i++)
				if (set_queue((u32)first + i, 100, test_xmit) != 1)
					refused++;
			for (u32 i = 0; i < count; i++)
				if (owner[first + i].exchange(0) != t + 1)
					overlaps++;
			recycle((u32)first, count);
		}
	});

	EXPECT_EQ(overlaps.load(), 0) << threads_n << " CPUs";
	EXPECT_EQ(refused.load(), 0) << "a queue recycled while its holder used it";
	for (unsigned i = 0; i < RATELIMIT_QUEUE_NUM; i++) {
		EXPECT_EQ(q(i).allocated, 0u) << "queue " << i;
		EXPECT_EQ(q(i).rate_limit, 0u) << "queue " << i;
	}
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
