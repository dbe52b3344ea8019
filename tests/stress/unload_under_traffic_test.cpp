// rmmod while the drivers are mid-flight: four CPU threads send on the 40
// Wi-Fi queues and the QDMA queue, and a fifth unloads the module 0.3 to 1 ms
// after every sender has sent with it, so that senders are inside
// pktRatelimit_hook and pktSoftQdmaRatelimit_hook, having read the hook
// pointer, while stop runs; each sender goes on until it has sent once more
// after the unload, with the hooks gone.
// A sixth CPU writes the QDMA rate file meanwhile: each write completes
// before its file goes, or finds no file. A seventh gives the Wi-Fi
// queues new rates through the set-queue hook, each of which starts the
// timer; one that read the hook before stop withdrew it may still be
// inside.
// Stop must wait for them before it stops the timer and frees the queues:
// no call may still be inside the module when it is unmapped, no buffer may
// be left held, and every packet sent is accounted for (passed back, handed
// on once or freed once). The loader's checks after every unload report
// into host::violations().
//
// UNLOAD_LOADS sets the number of unloads (a short run by default); the
// test goes on unloading beyond it until an unload has met a sender inside
// an entry, which is what it is for, and fails at UNLOAD_MAX_LOADS without
// one. UNLOAD_SEED sets the random delays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/loader.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "host/kernel/skb.h"
#include "host/machine/threaded.h"
#include "host/soc/bus_timer2.h"
#include "stress/totals.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t env_u64(const char *name, uint64_t dflt)
{
	const char *v = std::getenv(name);
	return v && *v ? std::strtoull(v, nullptr, 10) : dflt;
}

constexpr unsigned kSenders = 4;
constexpr unsigned kUnloader = kSenders;       // the CPU that runs rmmod
constexpr unsigned kWriter = kSenders + 1;     // the CPU that writes a control file
constexpr unsigned kConfigurer = kSenders + 2; // the CPU that gives queues rates
constexpr uint32_t kWifiQueues = RATELIMIT_QUEUE_NUM;

// Rates that keep some queues passing, most shaping and queuing.
constexpr uint32_t kRates[] = { 8, 64, 512, 1455, 10000, 100000, 1000000, 64, 512, 8 };

using velmar_test::Totals;
using velmar_test::totals;

// Spins until `until`: a sleep would overshoot the fraction of a millisecond.
void spin_until(Clock::time_point until)
{
	while (Clock::now() < until)
		std::this_thread::yield();
}

TEST(UnloadUnderTraffic, RmmodWhileSendersAreInsideBothEntries)
{
	host::kernel_reset();
	host::drivers::WifiDriver wifi;
	host::drivers::QdmaDriver qdma;
	host::ThreadedConfig cfg;
	cfg.softirq_threads = 2;
	cfg.speedup = 4.0;
	host::ThreadedMachine m(cfg);
	m.start();
	host::Module mod;
	const uint64_t loads = env_u64("UNLOAD_LOADS", 100);
	const uint64_t max_loads = std::max(loads, env_u64("UNLOAD_MAX_LOADS", 5000));
	std::mt19937_64 rng(env_u64("UNLOAD_SEED", 20261224));
	uint64_t inside_at_unload = 0;
	const uint64_t waited_before = host::rcu_grace_periods_waited();

	uint64_t load = 0;
	for (; load < loads ||
	       (load < max_loads && host::rcu_grace_periods_waited() == waited_before);
	     load++) {
		ASSERT_EQ(mod.insmod(), 0) << "load " << load;
		ASSERT_EQ(wifi.allocate(kWifiQueues), 0) << "load " << load;
		for (uint32_t q = 0; q < kWifiQueues; q++)
			ASSERT_EQ(wifi.configure(q, kRates[q % std::size(kRates)]), 1);
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", "2000\n"), 5);
		const auto delay = std::chrono::microseconds(300 + rng() % 701);
		std::atomic<bool> stop{ false };
		std::atomic<uint64_t> calls[kSenders] = {}; // sends by each sender
		std::atomic<uint64_t> bad_writes{ 0 };
		std::atomic<uint64_t> configured{ 0 }; // set-queue calls made

		m.run_cpus(kSenders + 3, [&](unsigned cpu) {
			if (cpu == kConfigurer) {
				for (uint32_t n = 0; !stop.load(std::memory_order_relaxed); n++) {
					wifi.configure(n % kWifiQueues,
						       kRates[n % std::size(kRates)]);
					configured.fetch_add(1, std::memory_order_release);
				}
				return;
			}
			if (cpu == kWriter) {
				for (unsigned n = 0; !stop.load(std::memory_order_relaxed); n++) {
					const char *text = n % 2 ? "0\n" : "2000\n";
					long r =
						host::proc_write("velmar/softqdma_ratelimit", text);
					if (r != static_cast<long>(std::strlen(text)) &&
					    r != host::kProcNoFile)
						bad_writes++;
				}
				return;
			}
			if (cpu == kUnloader) {
				uint64_t at[kSenders];
				for (unsigned s = 0; s < kSenders; s++)
					while (calls[s].load() == 0)
						std::this_thread::yield();
				while (configured.load() == 0)
					std::this_thread::yield();
				spin_until(Clock::now() + delay);
				for (unsigned s = 0; s < kSenders; s++)
					inside_at_unload += calls[s].load();
				mod.rmmod();
				// Every sender goes on with the hooks gone: a send begun
				// after the unload returned finds them null.
				for (unsigned s = 0; s < kSenders; s++)
					at[s] = calls[s].load();
				for (unsigned s = 0; s < kSenders; s++)
					while (calls[s].load() < at[s] + 2)
						std::this_thread::yield();
				stop.store(true);
				return;
			}
			for (uint32_t n = cpu; !stop.load(std::memory_order_relaxed); n++) {
				if (n % (kWifiQueues + 1) == kWifiQueues)
					qdma.send(1500);
				else
					wifi.send(n % (kWifiQueues + 1), 64 + 16 * (n % 90));
				calls[cpu].fetch_add(1, std::memory_order_release);
			}
		});
		m.drain_softirqs();

		EXPECT_EQ(bad_writes.load(), 0u)
			<< "load " << load << ": a write racing rmmod failed otherwise";
		std::vector<std::string> v = host::violations();
		ASSERT_TRUE(v.empty()) << "load " << load << ": " << v.front();
		ASSERT_EQ(host::skb_pool().count(host::SkbOwner::Module), 0u)
			<< "load " << load << ": held after unload";
		ASSERT_EQ(host::skb_pool().count(host::SkbOwner::InCall), 0u) << "load " << load;
		EXPECT_FALSE(host::bus_timer2().running())
			<< "load " << load << ": the timer runs after the unload";
		host::klog_clear();
	}
	m.stop();

	Totals t = totals(wifi, qdma);
	host::SkbCounts c = host::skb_pool().counts();
	EXPECT_EQ(c.live, 0u) << "packet buffers leaked";
	EXPECT_EQ(c.errors, 0u);
	EXPECT_EQ(t.sent, t.passed + t.xmit + c.freed) << "sent packets not accounted for";
	EXPECT_EQ(host::proc_list().size(), 0u);
	// The shape works only if unloads do meet senders inside the module.
	const uint64_t waited = host::rcu_grace_periods_waited() - waited_before;
	EXPECT_GT(waited, 0u) << "no unload of " << load
			      << " (the bound, UNLOAD_MAX_LOADS) found a sender inside an entry";
	std::printf(
		"unload under traffic (%s): %llu unloads, %llu of them waited for a sender inside, %llu sends "
		"before the unloads, %llu sent, %llu passed back, %llu handed on, %llu freed\n",
		host::rcu_uses_membarrier() ? "membarrier" : "read-modify-write entries",
		(unsigned long long)load, (unsigned long long)waited,
		(unsigned long long)inside_at_unload, (unsigned long long)t.sent,
		(unsigned long long)t.passed, (unsigned long long)t.xmit,
		(unsigned long long)c.freed);
}

} // namespace
