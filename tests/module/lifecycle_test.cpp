// Module start and stop: the order of what start sets up, its two failures
// and their clean-up, and what stop leaves behind.
#include "support/fixture.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "host/drivers/wifi_driver.h"
#include "host/kernel/irq.h"
#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "host/soc/bus_timer2.h"
#include "module/fifo_builder.h"
#include "platform/hooks.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

// The order matters beyond the comparison after a good start: the failure test takes the first n
// names of this list as the files start should have tried.
const std::vector<std::string> kFilesInCreationOrder = {
	"velmar/softqdma_ratelimit",	"velmar/softqdma_q_info",
	"velmar/soft_ratelimit_q_info", "velmar/soft_ratelimit_q_info_debug",
	"velmar/soft_ratelimit_config", "velmar/soft_ratelimit_qos_car",
};

// Not the creation order: the config file is removed before the debug file, though it was created
// after it.
const std::vector<std::string> kFilesInRemovalOrder = {
	"velmar/softqdma_ratelimit",	      "velmar/softqdma_q_info",
	"velmar/soft_ratelimit_q_info",	      "velmar/soft_ratelimit_config",
	"velmar/soft_ratelimit_q_info_debug", "velmar/soft_ratelimit_qos_car",
};

// Covers the five hooks that start publishes. The QDMA dequeue hook is left out because stop does
// not clear it; the stop test checks that one separately.
bool any_hook_set()
{
	return soft_ratelimit_enqueue_hook || soft_ratelimit_set_queue_hook ||
	       soft_ratelimit_allocatequeue_hook || soft_ratelimit_recyclequeue_hook ||
	       soft_qdma_ratelimit_enqueue_hook;
}

// Only the address is used, as a value to recognise in the hook after stop.
int dummy_dequeue(struct sk_buff *)
{
	return 0;
}

} // namespace

TEST_F(HostTest, StartSetsUpEverythingInOrderAndPublishesTheHooks)
{
	host::Module mod;

	ASSERT_EQ(mod.insmod(), 0);

	EXPECT_EQ(host::klog_read(), "\nsoft_ratelimit_init\n");
	EXPECT_TRUE(host::irq_registered(7));
	EXPECT_EQ(host::irq_name(7), "wifi_ratelimit");
	EXPECT_EQ(host::proc_creation_log(), kFilesInCreationOrder);
	for (const std::string &f : kFilesInCreationOrder)
		EXPECT_EQ(host::proc_mode(f), 0100444u)
			<< f; // mode 0: a regular file readable by all
	EXPECT_EQ((void *)soft_ratelimit_enqueue_hook, mod.symbol("pktRatelimit_hook"));
	EXPECT_EQ((void *)soft_ratelimit_set_queue_hook, mod.symbol("pkt_ratelimit_set_queue"));
	EXPECT_EQ((void *)soft_ratelimit_allocatequeue_hook, mod.symbol("allocatequeue"));
	EXPECT_EQ((void *)soft_ratelimit_recyclequeue_hook, mod.symbol("recyclequeue"));
	EXPECT_EQ((void *)soft_qdma_ratelimit_enqueue_hook,
		  mod.symbol("pktSoftQdmaRatelimit_hook"));
	auto *table = mod.queue_table();
	const unsigned char *bytes = reinterpret_cast<const unsigned char *>(table);
	EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(PktRatelimitQueue) * RATELIMIT_TABLE_SIZE,
				[](unsigned char b) { return b == 0; }));
}

TEST_F(HostTest, StopWithdrawsEverythingAndLeavesTheQdmaDequeueHook)
{
	host::Module mod;
	ASSERT_EQ(mod.insmod(), 0);
	// Planted before stop because an empty hook would look the same whether stop cleared it or
	// left it alone.
	soft_qdma_ratelimit_dequeue_hook = dummy_dequeue;

	mod.rmmod();

	EXPECT_EQ(host::klog_read(), "\nsoft_ratelimit_init\n\nwifi_ratelimit_exit enter\n");
	EXPECT_FALSE(host::irq_registered(7));
	EXPECT_TRUE(host::proc_list().empty());
	EXPECT_FALSE(any_hook_set());
	EXPECT_EQ(soft_qdma_ratelimit_dequeue_hook, dummy_dequeue);
}

TEST_F(HostTest, LineSevenHeldByAnotherDriverFailsStartWithNothingSetUp)
{
	host::Module mod;
	host::irq_fault_busy(7);

	EXPECT_EQ(mod.insmod(), -19);

	EXPECT_EQ(host::klog_read(),
		  "\nsoft_ratelimit_init\nRequest the interrupt service routine fail, irq:7.\n");
	// The interrupt line is requested before any proc file is created, so a busy line leaves no
	// creation attempt in the log and nothing to remove.
	EXPECT_TRUE(host::proc_creation_log().empty());
	EXPECT_FALSE(any_hook_set());
	EXPECT_FALSE(mod.loaded());
}

struct ProcFailCase {
	// Counts from 1, in creation order.
	unsigned nth;
	const char *message;
};

void PrintTo(const ProcFailCase &c, std::ostream *os)
{
	*os << "proc creation " << c.nth << " fails";
}

class ProcCreationFails
	: public HostTest
	, public ::testing::WithParamInterface<ProcFailCase> {};

// Start returns -12 and releases what it set up.
TEST_P(ProcCreationFails, Minus12AndReleased)
{
	host::Module mod;
	host::proc_fail_nth(GetParam().nth);

	EXPECT_EQ(mod.insmod(), -12);

	EXPECT_EQ(host::klog_read(), std::string("\nsoft_ratelimit_init\n") + GetParam().message);
	std::vector<std::string> attempted(kFilesInCreationOrder.begin(),
					   kFilesInCreationOrder.begin() + GetParam().nth);
	EXPECT_EQ(host::proc_creation_log(), attempted); // later files not attempted
	EXPECT_TRUE(host::proc_list().empty());		 // earlier files removed again
	EXPECT_FALSE(host::irq_registered(7));
	EXPECT_FALSE(any_hook_set());

	// Nothing dangles: the next load succeeds.
	host::klog_clear();
	EXPECT_EQ(mod.insmod(), 0);
	EXPECT_EQ(host::proc_list().size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
	EachFile, ProcCreationFails,
	::testing::Values(ProcFailCase{ 1, "\nFAILED: create proc for softqdma_ratelimit\n" },
			  ProcFailCase{ 2, "\nFAILED: create proc for softqdma_q_info\n" },
			  ProcFailCase{ 3, "\nFAILED: create proc for soft_ratelimit_q_info\n" },
			  ProcFailCase{ 4,
					"\nFAILED: create proc for soft_ratelimit_q_info_debug\n" },
			  ProcFailCase{ 5, "\nFAILED: create proc for ratelimit_config\n" },
			  ProcFailCase{ 6, "\nFAILED: create proc for soft_ratelimit_qos_car\n" }),
	[](const ::testing::TestParamInfo<ProcFailCase> &i) {
		return "File" + std::to_string(i.param.nth);
	});

// Loads the module twice through one Module object and dirties its data in between, so a value
// that survived the unload would be seen.
TEST_F(HostTest, EveryLoadStartsFromTheSettingsLoadValues)
{
	host::Module mod;
	ASSERT_EQ(mod.insmod(), 0);
	const char *names[] = { "q_max_len",  "q_soft_qdma_max_len", "q_update_token_interval",
				"rate_delta", "qos_car_enable",	     "q_info_debug_level" };
	// In the order of names. None of them is 77, the value written below, so every setting has to
	// change back.
	const s32 load_values[] = { 256, 5000, 1000, 0, 0, 0 };
	for (const char *n : names)
		*mod.sym<s32>(n) = 77;
	mod.sym<u32>("shaping_flags")[5] = 1;
	mod.rmmod();

	ASSERT_EQ(mod.insmod(), 0);

	// The symbols are looked up again after the second load; pointers from the first one are not
	// reused.
	for (size_t i = 0; i < std::size(names); i++)
		EXPECT_EQ(*mod.sym<s32>(names[i]), load_values[i]) << names[i];
	EXPECT_EQ(mod.sym<u32>("shaping_flags")[5], 0u);
}

TEST_F(ModuleTest, StopFreesEveryPacketStillQueued)
{
	host::SkbPool &pool = host::skb_pool();
	// One ordinary queue and the QDMA queue, two packets each, so stop must free 4. A stop that
	// walked only queues 0 to 39 would free 2.
	for (unsigned idx : { 3u, 40u })
		queue_pool_buffers(q(idx), 2);

	mod.rmmod();

	EXPECT_EQ(pool.counts().freed, 4u);
	EXPECT_EQ(pool.counts().in_module, 0u);
}

TEST_F(HostTest, WrongVersionMagicIsRefusedBeforeAnyModuleCodeRuns)
{
	// A copy of the module whose version magic names another kernel.
	std::string path = ::testing::TempDir() + "/soft_ratelimit_other.so";
	{
		std::ifstream in(VELMAR_PLAIN_MODULE, std::ios::binary);
		std::string img((std::istreambuf_iterator<char>(in)),
				std::istreambuf_iterator<char>());
		// The prefix "vermagic=" is 9 characters long, so the version starts at at + 9. The
		// replacement has the same 6 characters, which keeps every offset in the object file
		// valid.
		size_t at = img.find("vermagic=2.6.36 SMP");
		ASSERT_NE(at, std::string::npos);
		img.replace(at + 9, 6, "2.6.37");
		// The temporary stream is closed at the end of this statement, so the copy is complete on
		// disk before insmod opens it.
		std::ofstream(path, std::ios::binary) << img;
	}
	host::Module mod;

	EXPECT_EQ(mod.insmod(path), -8);

	// The message starts with the file's own name without its suffix. As it is the whole log, the
	// init line that a start prints is shown to be absent.
	EXPECT_EQ(
		host::klog_read(),
		"soft_ratelimit_other: version magic '2.6.37 SMP mod_unload MIPS32_R2 32BIT MT_SMTC' "
		"should be '2.6.36 SMP mod_unload MIPS32_R2 32BIT MT_SMTC'\n");
	EXPECT_FALSE(mod.loaded());
	EXPECT_FALSE(any_hook_set());
}

TEST_F(ModuleTest, StopRemovesTheFilesInItsOwnOrder)
{
	mod.rmmod();

	EXPECT_EQ(host::proc_removal_log(), kFilesInRemovalOrder);
}

struct TimerStartCase {
	const char *name;
	bool qdma; // the QDMA rate file, else a Wi-Fi queue's rate
};

void PrintTo(const TimerStartCase &c, std::ostream *os)
{
	*os << c.name;
}

class StopWithARate
	: public ModuleTest
	, public ::testing::WithParamInterface<TimerStartCase> {};

// Either kind of rate can start the shared timer, so stop is tried after each of the two ways of
// setting one.
TEST_P(StopWithARate, StopsTheTimerTheRateStarted)
{
	host::drivers::WifiDriver wifi;
	if (GetParam().qdma) {
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", "2000\n"), 5);
	} else {
		ASSERT_EQ(wifi.allocate(1), 0);
		ASSERT_EQ(wifi.configure(0, 2000), 1);
	}
	// Without this check the test would also pass if the rate had never started the timer.
	ASSERT_TRUE(host::bus_timer2().running());

	mod.rmmod();

	EXPECT_FALSE(host::bus_timer2().running());
}

INSTANTIATE_TEST_SUITE_P(EachPath, StopWithARate,
			 ::testing::Values(TimerStartCase{ "WifiQueueRate", false },
					   TimerStartCase{ "QdmaRateFile", true }),
			 [](const ::testing::TestParamInfo<TimerStartCase> &i) {
				 return i.param.name;
			 });

// A driver still inside the ordinary entry while rmmod runs on another CPU:
// in CAR mode a conforming packet goes to the queue's transmit callback from
// inside pktRatelimit_hook, and the callback holds its sender there. Stop
// withdraws every way in and then waits for that call before it stops the
// timer and frees what is queued.
TEST_F(ModuleTest, StopWaitsForADriverStillInsideAnEntryBeforeItFrees)
{
	host::drivers::WifiDriver wifi;
	ASSERT_EQ(wifi.allocate(2), 0);
	// Queue 0 has room for the packet that will be held in its callback. Queue 1 gets so low a
	// rate that its first packet uses up the tokens and the next two stay queued.
	ASSERT_EQ(wifi.configure(0, 1000), 1);
	ASSERT_EQ(wifi.configure(1, 8), 1);
	for (int n = 0; n < 3; n++)
		wifi.send(1, 1500); // one passes, the rest queue
	ASSERT_EQ(q(1).q_len, 2u);
	// CAR mode is switched on only once queue 1 holds its two packets. Clearing the log then
	// removes the enable message, so the last check sees the exit line alone.
	ASSERT_EQ(host::proc_write("velmar/soft_ratelimit_qos_car", "1\n"), 2);
	host::klog_clear();
	std::atomic<int> stage{ 0 }; // 1: the sender is inside, 2: it may go on
	// Set after the three sends above, because the packet that passed there would otherwise spin
	// in this callback on the test's own thread with nobody to release it.
	wifi.set_observer([&](const host::drivers::HandOff &h) {
		// A packet that gets past this test sets stage to 1 and waits for a new 2, so other exits
		// must return at once.
		if (h.exit != host::drivers::Exit::Transmitted)
			return;
		stage = 1;
		while (stage.load() != 2)
			std::this_thread::yield();
	});
	std::thread sender([&] { wifi.send(0, 100); });
	// Unloading may begin only when the sender is known to be inside. If rmmod ran first, the
	// sender could find the hook already withdrawn and there would be nothing to wait for.
	while (stage.load() != 1)
		std::this_thread::yield();
	std::atomic<bool> unloaded{ false };
	std::thread unloader([&] {
		mod.rmmod();
		unloaded = true;
	});
	// Ends when stop is waiting, but also on a recorded violation or a finished unload, so that a
	// stop which does not wait fails the checks below instead of hanging the test.
	while (host::rcu_waiters() == 0 && host::violations().empty() && !unloaded)
		std::this_thread::yield();

	// Everything withdrawn; the timer and the queues not touched yet.
	EXPECT_EQ(host::rcu_waiters(), 1u);
	// These are EXPECTs because an ASSERT would leave the function with both threads still
	// joinable, and destroying such a std::thread ends the program.
	EXPECT_FALSE(any_hook_set());
	EXPECT_FALSE(host::proc_exists("velmar/softqdma_ratelimit"));
	EXPECT_TRUE(host::bus_timer2().running());
	EXPECT_EQ(host::skb_pool().count(host::SkbOwner::Module), 2u);
	// Releases the callback. The sender leaves the hook, which ends the wait in rmmod, and both
	// joins can then return.
	stage = 2;
	sender.join();
	unloader.join();

	EXPECT_FALSE(host::bus_timer2().running());
	EXPECT_EQ(host::skb_pool().count(host::SkbOwner::Module), 0u);
	// The held packet was transmitted once and was not lost to the unload.
	EXPECT_EQ(wifi.stats(0).xmit, 1u);
	EXPECT_EQ(host::klog_read(), "\nwifi_ratelimit_exit enter\n");
}

// Bus timer 2 runs until stop stops it, so its interrupt may come at any
// step of stop before that. One that comes right after the tasklet's kill
// must find line 7 released already: a handler would schedule the killed
// tasklet again, to run, or be left scheduled, once the module is gone.
// The interrupt is raised from the kill's own return, so the order of
// stop's two steps alone decides what it meets.
namespace {
struct AfterKill {
	bool handled = false;	  // the interrupt found a handler
	uint64_t runs_gained = 0; // tasklet runs it caused
	bool rescheduled = false;
};
AfterKill after_kill;
} // namespace

TEST_F(ModuleTest, AnInterruptRightAfterTheTaskletKillFindsLineSevenReleased)
{
	host::drivers::WifiDriver wifi;
	ASSERT_EQ(wifi.allocate(1), 0);
	ASSERT_EQ(wifi.configure(0, 8), 1);
	for (int n = 0; n < 3; n++)
		wifi.send(0, 1500); // one passes, two are queued: the tasklet has work
	ASSERT_TRUE(host::bus_timer2().running());
	after_kill = {};
	host::tasklet_set_after_kill([](tasklet_struct *t) {
		const uint64_t handled = host::irq_handled(7), runs = host::tasklet_runs(t);
		host::irq_raise(7);
		after_kill.handled = host::irq_handled(7) != handled;
		after_kill.runs_gained = host::tasklet_runs(t) - runs;
		after_kill.rescheduled = host::tasklet_pending(t);
	});

	mod.rmmod();
	host::tasklet_set_after_kill(nullptr);

	EXPECT_FALSE(after_kill.handled) << "line 7 still had the module's handler after the kill";
	EXPECT_EQ(after_kill.runs_gained, 0u) << "the tasklet ran after its kill";
	EXPECT_FALSE(after_kill.rescheduled);
	EXPECT_EQ(host::irq_unhandled(7), 1u);
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u);
}

// A configuration that read the set_queue hook just before stop withdrew
// it is still inside the module while stop waits for the grace period: it
// gives a queue a rate, which starts bus timer 2, and sends on it, which
// queues a packet. Stop stops the timer and frees the queues only after
// that wait, so neither outlives the module. The driver makes its calls
// only once stop is waiting for it, so the order of stop's steps alone
// decides what they meet.
TEST_F(ModuleTest, AConfigurationInsideTheGracePeriodIsWaitedForBeforeTheTimerStops)
{
	host::drivers::WifiDriver wifi;
	ASSERT_EQ(wifi.allocate(1), 0);
	ASSERT_FALSE(host::bus_timer2().running());
	std::atomic<bool> inside{ false };
	int configured = -1;
	host::drivers::SendResult sends[2];
	std::thread driver([&] {
		host::RcuReadSection section;
		auto *set_queue = host::rcu_dereference(soft_ratelimit_set_queue_hook);
		auto *enqueue = host::rcu_dereference(soft_ratelimit_enqueue_hook);
		inside = true;
		// Until stop is in synchronize_net (or gone on without it).
		while (host::rcu_waiters() == 0 && host::violations().empty())
			std::this_thread::yield();
		configured = set_queue(0, 8, host::drivers::WifiDriver::xmit_for(0));
		for (host::drivers::SendResult &r : sends)
			r = host::drivers::send_own(host::skb_pool().alloc_in_call(1500), enqueue,
						    0, "driver inside the grace period");
	});
	while (!inside)
		std::this_thread::yield();

	mod.rmmod();
	driver.join();

	EXPECT_EQ(configured, 1);
	EXPECT_EQ(sends[0].outcome, host::drivers::SendOutcome::Passed);
	EXPECT_EQ(sends[1].outcome, host::drivers::SendOutcome::Queued);
	EXPECT_FALSE(host::bus_timer2().running()) << "the timer runs on after the unload";
	EXPECT_EQ(host::skb_pool().counts().in_module, 0u)
		<< "a packet held by the unloaded module";
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}
