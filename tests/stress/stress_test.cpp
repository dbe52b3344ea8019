// A randomized stress test of the module on an SMP host: CPU threads send on
// random queues through both entries while others reconfigure rates (0 among
// them), allocate and recycle, set the QDMA rate, toggle CAR mode and the
// debug level and change the four settings; the timer thread interrupts at
// bus timer 2's period and softirq threads run the dequeue tasklet. Between
// rounds the module is unloaded (interrupts still arriving) and loaded again.
//
// Seeded (STRESS_SEED), bounded in time (STRESS_SECONDS, split into rounds)
// and in count (a cap on each thread's operations per round); it stops by
// itself. After each round, at a quiescent point:
//   - every packet is accounted for: each sent packet was handed back,
//     handed on exactly once or freed exactly once (the pool's owner states
//     and the drivers report every wrong transition), and the totals agree;
//   - no spinlock was held across a hand-off (the drivers report it);
//   - q_len equals the chain length, q_token <= token_max, and every buffer
//     the module holds is on a chain;
//   - bus timer 2 runs if some queue is limited;
// and after the unload no buffer is held and nothing points into the
// module (the loader's checks).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/irq.h"
#include "host/kernel/loader.h"
#include "host/kernel/lock.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/machine/threaded.h"
#include "host/soc/bus_timer2.h"
#include "platform/soc.h"
#include "support/invariants.h"
#include "stress/totals.h"

namespace {

using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

uint64_t env_u64(const char *name, uint64_t dflt)
{
	const char *v = std::getenv(name);
	return v && *v ? std::strtoull(v, nullptr, 10) : dflt;
}

constexpr unsigned kSenders = 4;	   // CPU threads sending packets
constexpr unsigned kCpus = kSenders + 2;   // plus the configurator and the controller
constexpr uint64_t kOpsPerThread = 400000; // count bound per thread and round

template <class T, size_t N> T pick(Rng &r, const T (&choices)[N])
{
	return choices[r() % N];
}
bool chance(Rng &r, unsigned percent)
{
	return r() % 100 < percent;
}

using velmar_test::Totals;
using velmar_test::totals;

class Stress : public ::testing::Test {
protected:
	void SetUp() override
	{
		host::kernel_reset();
		seed_ = env_u64("STRESS_SEED", 20240611);
		seconds_ = env_u64("STRESS_SECONDS", 6);
		std::printf("stress: seed %llu, %llu s\n", (unsigned long long)seed_,
			    (unsigned long long)seconds_);
	}

	void TearDown() override
	{
		if (mod_.loaded())
			mod_.rmmod();
		host::clear_violations();
	}

	// One sender: random queues, both entries, lengths around the MTU and
	// now and then beyond any bucket, marks with bits outside 4..7.
	void sender(Rng &r, Clock::time_point end)
	{
		static constexpr uint32_t lens[] = { 64,   100,	 576,  1000, 1500,
						     1514, 1600, 9000, 20000 };
		for (uint64_t n = 0; n < kOpsPerThread && (n % 64 || Clock::now() < end); n++) {
			uint32_t len = chance(r, 90) ? pick(r, lens) :
						       static_cast<uint32_t>(r() % 70000);
			uint32_t mark = static_cast<uint32_t>(r());
			if (chance(r, 20)) {
				qdma_->send(len, mark);
				continue;
			}
			uint32_t idx = chance(r, 98) ? static_cast<uint32_t>(r() % 41) :
						       (chance(r, 50) ? 41u : 0xFFFFFFFFu);
			for (unsigned burst = chance(r, 10) ? 16 : 1; burst > 0; burst--)
				wifi_->send(idx, len, mark);
		}
	}

	// Allocation, recycling and rates, 0 among them, on both kinds of queue.
	void configurator(Rng &r, Clock::time_point end)
	{
		static constexpr uint32_t rates[] = { 0,   0,	 0,	8,	64,
						      512, 1455, 10000, 100000, 1000000 };
		for (uint64_t n = 0; n < kOpsPerThread && Clock::now() < end; n++) {
			switch (r() % 6) {
			case 0: wifi_->allocate(1 + static_cast<uint32_t>(r() % 8)); break;
			case 1:
				if (chance(r, 30))
					wifi_->recycle(static_cast<uint32_t>(r() % 40),
						       1 + static_cast<uint32_t>(r() % 4));
				break;
			case 2:
			case 3:
				wifi_->configure(static_cast<uint32_t>(r() % 41), pick(r, rates));
				break;
			case 4: {
				uint32_t rate = chance(r, 5) ? 1000001u : pick(r, rates);
				host::proc_write("velmar/softqdma_ratelimit",
						 std::to_string(rate) + "\n");
				break;
			}
			default: qdma_->set_hook(chance(r, 90)); break;
			}
			std::this_thread::yield();
		}
	}

	// The control files: CAR, debug level, the four settings, the reads.
	void controller(Rng &r, Clock::time_point end)
	{
		static constexpr int levels[] = { 0, 0, 1, 2, 3, -1 };
		static constexpr const char *sets[] = {
			"set q_max_len 0",
			"set q_max_len 16",
			"set q_max_len 256",
			"set q_max_len 512",
			"set q_soft_qdma_max_len 0",
			"set q_soft_qdma_max_len 100",
			"set q_soft_qdma_max_len 5000",
			"set q_update_token_interval 250",
			"set q_update_token_interval 1000",
			"set q_update_token_interval 2000",
			"set q_update_token_interval 0",
			"set rate_delta -50",
			"set rate_delta 0",
			"set rate_delta 10",
			"set rate_delta 100",
			"get q_max_len",
			"get rate_delta",
			"set nonsense 1",
		};
		static constexpr const char *reads[] = {
			"velmar/soft_ratelimit_q_info",	      "velmar/softqdma_q_info",
			"velmar/softqdma_ratelimit",	      "velmar/soft_ratelimit_qos_car",
			"velmar/soft_ratelimit_q_info_debug",
		};
		for (uint64_t n = 0; n < kOpsPerThread && Clock::now() < end; n++) {
			switch (r() % 4) {
			case 0:
				host::proc_write("velmar/soft_ratelimit_qos_car",
						 chance(r, 50) ? "1\n" : "0\n");
				break;
			case 1:
				host::proc_write("velmar/soft_ratelimit_q_info_debug",
						 std::to_string(chance(r, 10) ?
									pick(r, levels) :
									static_cast<int>(r() % 3)) +
							 "\n");
				break;
			case 2:
				host::proc_write("velmar/soft_ratelimit_config",
						 std::string(pick(r, sets)) + "\n");
				break;
			default: host::proc_read(pick(r, reads)); break;
			}
			if (host::klog_size() > (8u << 20))
				host::klog_clear(); // trace messages at level 3 pile up fast
			std::this_thread::sleep_for(std::chrono::microseconds(50));
		}
	}

	// The checks at the quiescent point after a round; false if one failed.
	bool check_round(unsigned round, const Totals &before)
	{
		const PktRatelimitQueue *table = mod_.queue_table();
		std::string broken = velmar_test::table_invariants(table);
		EXPECT_EQ(broken, "") << "round " << round;
		EXPECT_EQ(host::skb_pool().count(host::SkbOwner::Caller), 0u) << "round " << round;
		EXPECT_EQ(host::skb_pool().count(host::SkbOwner::InCall), 0u) << "round " << round;
		EXPECT_EQ(host::skb_pool().count(host::SkbOwner::Transmitted), 0u)
			<< "round " << round;
		if (velmar_test::some_queue_limited(table)) {
			EXPECT_TRUE(host::bus_timer2().running())
				<< "round " << round << ": a queue is limited, the timer stopped";
		}
		Totals now = totals(*wifi_, *qdma_);
		uint64_t held = host::skb_pool().count(host::SkbOwner::Module);
		EXPECT_EQ(now.sent - before.sent, (now.passed - before.passed) +
							  (now.xmit - before.xmit) +
							  (now.freed - before.freed) + held)
			<< "round " << round << ": sent packets not accounted for";
		return broken.empty() && !::testing::Test::HasFailure();
	}

	bool check_violations(unsigned round, const char *when)
	{
		std::vector<std::string> v = host::violations();
		for (size_t i = 0; i < v.size() && i < 10; i++)
			ADD_FAILURE()
				<< "round " << round << " " << when << ": host violation: " << v[i];
		host::clear_violations();
		return v.empty();
	}

	uint64_t seed_ = 0, seconds_ = 0;
	host::Module mod_;
	host::drivers::WifiDriver *wifi_ = nullptr;
	host::drivers::QdmaDriver *qdma_ = nullptr;
};

TEST_F(Stress, RandomTrafficAndControlOnAnSmpHostWithReloads)
{
	host::drivers::WifiDriver wifi;
	host::drivers::QdmaDriver qdma;
	wifi_ = &wifi;
	qdma_ = &qdma;
	host::ThreadedConfig cfg;
	cfg.softirq_threads = 2;
	cfg.speedup = 4.0; // a refill every 250 us of real time at the default interval
	host::ThreadedMachine m(cfg);
	m.start();

	const auto round_len = std::chrono::milliseconds(1500);
	const auto deadline = Clock::now() + std::chrono::seconds(seconds_);
	Rng master(seed_);
	unsigned round = 0;
	uint64_t cpu_ms = 0;
	do {
		// Now and then the timer still runs from "an earlier load", so its
		// interrupt may arrive as soon as start has requested line 7.
		if (chance(master, 30))
			soc_write32(SOC_TIMER_BASE + SOC_TIMER_CTRL,
				    soc_read32(SOC_TIMER_BASE + SOC_TIMER_CTRL) |
					    SOC_TIMER_CTRL_T2_RUN);
		ASSERT_EQ(mod_.insmod(), 0) << host::klog_read();
		Totals before = totals(wifi, qdma);
		auto t0 = Clock::now();
		auto end = std::min(t0 + round_len, deadline);
		uint64_t seed = master();

		m.run_cpus(kCpus, [&](unsigned cpu) {
			Rng r(seed + cpu * 0x9E3779B97F4A7C15ull);
			if (cpu < kSenders)
				sender(r, end);
			else if (cpu == kSenders)
				configurator(r, end);
			else
				controller(r, end);
		});
		cpu_ms += kCpus * static_cast<uint64_t>(
					  std::chrono::duration_cast<std::chrono::milliseconds>(
						  Clock::now() - t0)
						  .count());

		m.pause_timer();
		m.drain_softirqs();
		bool ok = check_round(round, before);
		m.resume_timer();
		mod_.rmmod(); // with packets queued and the timer interrupting
		EXPECT_EQ(host::skb_pool().count(host::SkbOwner::Module), 0u)
			<< "round " << round << ": held after unload";
		ok = check_violations(round, "") && ok;
		host::klog_clear();
		ASSERT_TRUE(ok) << "stopping at round " << round << " (seed " << seed_ << ")";
		round++;
	} while (Clock::now() < deadline);
	m.stop();

	Totals t = totals(wifi, qdma);
	host::SkbCounts c = host::skb_pool().counts();
	EXPECT_EQ(c.live, 0u);
	EXPECT_EQ(c.errors, 0u);
	std::printf(
		"stress: %u rounds, %u CPU threads x %.1f s, %llu packets sent, %llu passed back, %llu handed on, "
		"%llu freed, %llu interrupts, %llu tasklet runs\n",
		round, kCpus, cpu_ms / 1000.0 / kCpus, (unsigned long long)t.sent,
		(unsigned long long)t.passed, (unsigned long long)t.xmit,
		(unsigned long long)t.freed, (unsigned long long)m.interrupts(),
		(unsigned long long)m.softirq_passes());
	RecordProperty("rounds", static_cast<int>(round));
	RecordProperty("packets_sent", std::to_string(t.sent));
}

} // namespace
