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
//
// Each round closes its books in three short phases of traffic alone, with
// the rates, the settings and CAR mode standing still, so that each book
// is exact. With the timer held (no refill, no dequeue), once in CAR mode
// and once shaping, every limited queue's bucket loses exactly the cost of
// what it let through and its counters move exactly as the drivers'
// answers say; with the timer running (shaping) q_in = q_out + the dequeue's drops
// + the growth of the FIFO, what the dequeue handed on is what the driver
// received, and the bucket gained no more than its refills add.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

	// One queue's books: the record's counters and bucket, the drivers'.
	struct Book {
		uint32_t rate_limit, token_max, q_token, per_interval, q_in, q_out, q_drop, q_len;
		host::drivers::QueueStats s;
	};
	std::vector<Book> books()
	{
		const PktRatelimitQueue *table = mod_.queue_table();
		std::vector<Book> b(RATELIMIT_TABLE_SIZE);
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
			const PktRatelimitQueue &q = table[i];
			b[i] = { q.rate_limit,
				 q.token_max,
				 q.q_token,
				 q.token_per_interval,
				 q.q_in,
				 q.q_out,
				 q.q_drop,
				 q.q_len,
				 i < SOFT_QDMA_QUEUE_IDX ? wifi_->stats(i) : qdma_->stats() };
		}
		return b;
	}

	// Traffic alone on the queues as they stand: Wi-Fi on 0..39 and the
	// QDMA entry on 40, bounded by count. Half the Wi-Fi packets, short
	// ones, go to one hot queue, so that the senders meet on its bucket.
	void books_traffic(host::ThreadedMachine &m, uint64_t seed, uint32_t hot)
	{
		static constexpr uint32_t lens[] = { 64, 100, 576, 1000, 1500, 9000, 20000 };
		static constexpr uint32_t short_lens[] = { 64, 100, 576 };
		m.run_cpus(kSenders, [&](unsigned cpu) {
			Rng r(seed + cpu * 0x9E3779B97F4A7C15ull);
			for (unsigned n = 0; n < 3000; n++) {
				if (chance(r, 20))
					qdma_->send(pick(r, lens), static_cast<uint32_t>(r()));
				else if (chance(r, 50))
					wifi_->send(hot, pick(r, short_lens),
						    static_cast<uint32_t>(r()));
				else
					wifi_->send(static_cast<uint32_t>(r() % 40), pick(r, lens),
						    static_cast<uint32_t>(r()));
			}
		});
		m.pause_timer();
		m.drain_softirqs();
	}

	// The ordinary queue with the most tokens (0 when none is limited).
	static uint32_t fullest(const std::vector<Book> &b)
	{
		uint32_t best = 0;
		for (uint32_t i = 0; i < SOFT_QDMA_QUEUE_IDX; i++) {
			if (b[i].rate_limit && b[i].q_token > b[best].q_token)
				best = i;
		}
		return best;
	}

	// The books of one round (timer held on entry and on return): with the
	// timer held in CAR mode and in shaping mode, then with it running.
	void check_books(unsigned round, host::ThreadedMachine &m, Rng &master)
	{
		host::proc_write("velmar/soft_ratelimit_q_info_debug", "1\n");
		qdma_->set_hook(true);
		for (bool car : { true, false })
			check_books_held(round, m, master, car);
		check_books_running(round, m, master);
	}

	// The timer held: each bucket loses exactly what it let through.
	void check_books_held(unsigned round, host::ThreadedMachine &m, Rng &master, bool car)
	{
		host::proc_write("velmar/soft_ratelimit_qos_car", car ? "1\n" : "0\n");
		const std::vector<Book> b0 = books();
		books_traffic(m, master(), fullest(b0));
		const std::vector<Book> b1 = books();
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
			if (!b0[i].rate_limit)
				continue;
			const Book &a = b0[i], &b = b1[i];
			const bool policed = car && i < SOFT_QDMA_QUEUE_IDX;
			const uint64_t passed = b.s.passed - a.s.passed,
				       queued = b.s.queued - a.s.queued,
				       freed = b.s.taken_freed - a.s.taken_freed,
				       sent = b.s.xmit - a.s.xmit;
			const uint64_t cost =
				policed ? 8 * (b.s.xmit_bytes - a.s.xmit_bytes + 24 * sent) :
					  8 * (b.s.passed_bytes - a.s.passed_bytes);
			const std::string at = "round " + std::to_string(round) + ", queue " +
					       std::to_string(i) + (policed ? " (CAR)" : "") +
					       ", timer held: ";
			EXPECT_EQ(int64_t(a.q_token) - int64_t(b.q_token), int64_t(cost))
				<< at
				<< "the bucket lost other than the cost of what it let through";
			EXPECT_EQ(b.q_in - a.q_in, policed ? 0 : queued) << at << "q_in";
			EXPECT_EQ(b.q_drop - a.q_drop, policed ? 0 : freed) << at << "q_drop";
			EXPECT_EQ(b.q_out, a.q_out) << at << "q_out";
			EXPECT_EQ(b.q_len - a.q_len, b.q_in - a.q_in) << at << "q_len";
			EXPECT_EQ(passed + queued + freed + sent, b.s.sent - a.s.sent) << at;
		}
	}

	// The timer running, shaping: what the FIFO took left it or is held,
	// and each bucket gained no more than its refills add.
	void check_books_running(unsigned round, host::ThreadedMachine &m, Rng &master)
	{
		host::proc_write("velmar/soft_ratelimit_qos_car", "0\n");
		const std::vector<Book> b0 = books();
		const uint64_t irq0 = host::irq_handled(SOC_TIMER2_IRQ);
		m.resume_timer();
		books_traffic(m, master(), fullest(b0));
		const std::vector<Book> b1 = books();
		const uint64_t refills = host::irq_handled(SOC_TIMER2_IRQ) - irq0;
		for (unsigned i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
			if (!b0[i].rate_limit)
				continue;
			const Book &a = b0[i], &b = b1[i];
			const std::string at = "round " + std::to_string(round) + ", queue " +
					       std::to_string(i) + ", timer running: ";
			// The module took what it did not answer 0 to; of that it freed
			// at the FIFO what it freed during the call. What it took and
			// the dequeue sent on before the call returned counts as neither
			// queued nor freed.
			const uint64_t in = b.q_in - a.q_in, out = b.q_out - a.q_out,
				       enq_drops = b.s.taken_freed - a.s.taken_freed,
				       taken = (b.s.sent - a.s.sent) - (b.s.passed - a.s.passed);
			EXPECT_EQ(in, taken - enq_drops) << at << "q_in";
			EXPECT_LE(b.s.queued - a.s.queued, in) << at << "q_in";
			EXPECT_EQ(out, b.s.xmit - a.s.xmit)
				<< at << "q_out against what was received";
			EXPECT_GE(b.q_drop - a.q_drop, enq_drops) << at << "q_drop";
			EXPECT_EQ(int64_t(in), int64_t(out) +
						       int64_t(b.q_drop - a.q_drop - enq_drops) +
						       (int64_t(b.q_len) - int64_t(a.q_len)))
				<< at << "q_in against q_out, the dequeue's drops and q_len";
			const int64_t gain = int64_t(b.q_token) - int64_t(a.q_token) +
					     8 * int64_t(b.s.passed_bytes - a.s.passed_bytes +
							 b.s.xmit_bytes - a.s.xmit_bytes);
			EXPECT_GE(gain, 0) << at << "the bucket lost more than it let through";
			EXPECT_LE(gain, int64_t(refills) * a.per_interval)
				<< at << "the bucket gained more than " << refills
				<< " refills add";
		}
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
		check_books(round, m, master);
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
