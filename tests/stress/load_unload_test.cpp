// Loads and unloads the module 1000 times on the threaded host, with packets
// queued on ordinary queues and on queue 40 at every unload and the timer
// interrupting throughout: nothing is leaked, nothing is handed on after the
// unload, and no interrupt or tasklet reaches the unloaded module (the
// loader checks hooks, line 7, pending tasklets, proc handlers and held
// buffers after every unload and reports into host::violations()).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/drivers/qdma_driver.h"
#include "host/drivers/wifi_driver.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/irq.h"
#include "host/kernel/loader.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/machine/threaded.h"
#include "host/soc/bus_timer2.h"
#include "support/invariants.h"

namespace {

constexpr int kLoads = 1000;
constexpr int kBurst = 24; // packets per queue per load, most of them queued

uint64_t handed_on(const host::drivers::WifiDriver &wifi, const host::drivers::QdmaDriver &qdma)
{
	uint64_t n = qdma.stats().xmit;
	for (uint32_t i = 0; i <= host::drivers::WifiDriver::kQueues; i++)
		n += wifi.stats(i).xmit;
	return n;
}

TEST(LoadUnload, AThousandTimesWithTrafficQueued)
{
	host::kernel_reset();
	host::drivers::WifiDriver wifi;
	host::drivers::QdmaDriver qdma;
	host::ThreadedConfig cfg;
	cfg.speedup = 200.0; // a refill every 5 us of real time, as fast as the thread goes
	host::ThreadedMachine m(cfg);
	m.start();
	host::Module mod;
	uint64_t queued_at_unload = 0, late_handoffs = 0;

	for (int i = 0; i < kLoads; i++) {
		ASSERT_EQ(mod.insmod(), 0) << "load " << i;
		ASSERT_EQ(wifi.allocate(4), 0) << "load " << i;
		ASSERT_EQ(wifi.configure(0, 64), 1); // 64 kbps: one packet passes, the rest queue
		ASSERT_EQ(wifi.configure(1, 100000), 1); // drains within a few intervals
		ASSERT_EQ(wifi.configure(3, 8), 1);
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", "64\n"), 3);
		// The burst goes in with the timer held, so that what is queued
		// does not depend on how many refills a busy machine fits in
		// between; three refills and tasklet runs follow, raised here.
		m.pause_timer();
		for (int n = 0; n < kBurst; n++) {
			wifi.send(0, 1500);
			wifi.send(1, 1500);
			wifi.send(2, 1500); // not limited: passes back
			wifi.send(3, 1000);
			qdma.send(1500);
		}
		for (int n = 0; n < 3; n++)
			host::irq_raise(7);
		m.drain_softirqs();
		// Count what is queued at this quiescent point, then let the timer
		// go on: queue 3 at 8 kbps holds its packets for some 22 s of chip time.
		const PktRatelimitQueue *table = mod.queue_table();
		uint64_t queued = 0;
		for (unsigned q = 0; q < RATELIMIT_TABLE_SIZE; q++)
			queued += table[q].q_len;
		m.resume_timer();
		ASSERT_GT(queued, 0u) << "load " << i << ": nothing queued at the unload";
		queued_at_unload += queued;

		mod.rmmod(); // the timer thread keeps raising line 7 meanwhile
		uint64_t out = handed_on(wifi, qdma);
		host::irq_raise(7); // an interrupt after the unload finds no handler
		m.drain_softirqs();
		late_handoffs += handed_on(wifi, qdma) - out;

		EXPECT_FALSE(host::bus_timer2().running()) << "load " << i;
		ASSERT_EQ(host::skb_pool().count(host::SkbOwner::Module), 0u) << "load " << i;
		std::vector<std::string> v = host::violations();
		ASSERT_TRUE(v.empty()) << "load " << i << ": " << v.front();
	}
	m.stop();

	host::SkbCounts c = host::skb_pool().counts();
	EXPECT_EQ(late_handoffs, 0u) << "packets handed on after an unload";
	EXPECT_EQ(c.live, 0u) << "packet buffers leaked";
	EXPECT_EQ(c.errors, 0u);
	EXPECT_GE(host::irq_unhandled(7), static_cast<uint64_t>(kLoads));
	EXPECT_EQ(host::proc_list().size(), 0u);
	std::printf(
		"load/unload: %d loads, %llu packets queued at unload, %llu sent, %llu freed, %llu interrupts handled\n",
		kLoads, (unsigned long long)queued_at_unload, (unsigned long long)c.allocated,
		(unsigned long long)c.freed, (unsigned long long)host::irq_handled(7));
}

} // namespace
