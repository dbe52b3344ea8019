// Focused concurrency cases, one per race the stress test has found; under
// ThreadSanitizer each fails (a reported race) if its fault comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
#include "platform/soc.h"
#include "support/concurrency.h"
#include "support/invariants.h"

namespace {

class Races : public ::testing::Test {
protected:
	void SetUp() override { host::kernel_reset(); }
	void TearDown() override
	{
		if (mod.loaded())
			mod.rmmod();
		for (const std::string &v : host::violations())
			ADD_FAILURE() << "host violation: " << v;
		host::clear_violations();
	}
	s32 setting(const char *name)
	{
		return __atomic_load_n(mod.sym<s32>(name), __ATOMIC_RELAXED);
	}

	host::Module mod;
};

// The value files used to scan straight into the setting with the C
// library's plain store, racing with the packet path's lock-free reads.
TEST_F(Races, ValueFileWritesBesideThePacketPath)
{
	ASSERT_EQ(mod.insmod(), 0);
	host::drivers::WifiDriver wifi;
	ASSERT_EQ(wifi.allocate(2), 0);
	ASSERT_EQ(wifi.configure(0, 64), 1);
	ASSERT_EQ(wifi.configure(1, 1000000), 1);
	host::ThreadedMachine m{ host::ThreadedConfig{} };
	m.start();
	// A writer and up to two senders, each for a few hundred rounds at
	// least, however slow the machine, and for 300 ms at most beyond.
	const velmar_test::Rounds rounds(200, 1u << 30, std::chrono::milliseconds(300));

	m.run_cpus(velmar_test::racing_threads(3), [&](unsigned cpu) {
		for (unsigned n = 0; rounds.more(n); n++) {
			if (cpu == 0) {
				host::proc_write("velmar/soft_ratelimit_qos_car",
						 n % 2 ? "1\n" : "0\n");
				host::proc_write("velmar/soft_ratelimit_q_info_debug",
						 n % 3 ? "1\n" : "0\n");
			} else {
				wifi.send(n % 2, 1500);
			}
		}
	});
	host::proc_write("velmar/soft_ratelimit_qos_car", "-7\n");
	host::proc_write("velmar/soft_ratelimit_q_info_debug", "2\n");
	m.stop();

	EXPECT_EQ(setting("qos_car_enable"), -7);
	EXPECT_EQ(setting("q_info_debug_level"), 2);
	EXPECT_EQ(velmar_test::table_invariants(mod.queue_table()), "");
}

// A bus timer 2 left running by an earlier load interrupts as soon as start
// has requested line 7; start used to zero the table after that, racing
// with the handler and the tasklet reading it.
TEST_F(Races, StartWhileTheTimerStillRunsFromAnEarlierLoad)
{
	soc_write32(SOC_TIMER_BASE + SOC_TIMER2_LOAD, 500); // a short period
	soc_write32(SOC_TIMER_BASE + SOC_TIMER_CTRL, SOC_TIMER_CTRL_T2_RUN);
	host::ThreadedConfig cfg;
	cfg.speedup = 1.0;
	host::ThreadedMachine m(cfg);
	m.start();
	uint64_t handled = 0;

	for (int i = 0; i < 50; i++) {
		uint64_t before = host::irq_handled(7);
		ASSERT_EQ(mod.insmod(), 0);
		// Let an interrupt reach this load before it goes again.
		ASSERT_TRUE(velmar_test::eventually([&] { return host::irq_handled(7) != before; }))
			<< "load " << i << ": no interrupt reached the module in "
			<< velmar_test::liveness().count() << " s";
		handled += host::irq_handled(7) - before;
		mod.rmmod();
		soc_write32(SOC_TIMER_BASE + SOC_TIMER_CTRL,
			    SOC_TIMER_CTRL_T2_RUN); // exit stopped it
	}
	m.stop();

	EXPECT_GE(handled, 50u) << "the interrupts did not reach the loaded module";
}

} // namespace
