// Bus timer 2 as the module drives it: the bus clock and load value for
// every chip, the exact register writes of start, stop and acknowledge, and
// the interrupt period the chip then really produces.
#include "support/fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/irq.h"
#include "host/machine/machine.h"
#include "host/soc/bus.h"
#include "host/soc/bus_timer2.h"
#include "platform/soc.h"
#include "support/print.h"

using namespace velmar_test;
using host::machine;
using host::Picoseconds;

namespace {

constexpr u32 kCtrl = 0xBFBF0100;
constexpr u32 kLoad = 0xBFBF0114;
constexpr u32 kRun = 1u << 2;
constexpr u32 kAck = 1u << 18;

constexpr u32 code(u32 c)
{
	return c << 16;
}
constexpr u32 bit(unsigned n)
{
	return 1u << n;
}
constexpr u32 divider(u32 d)
{
	return d << 3;
}

class BusTimer2 : public ModuleTest {
protected:
	void start() { fn<void()>("start_bus_timer2")(); }
	void stop() { fn<void()>("stop_bus_timer2")(); }
	void ack() { fn<void()>("ack_bus_timer2")(); }
	s32 &interval() { return *mod.sym<s32>("q_update_token_interval"); }

	// The bus writes recorded since the trace was enabled.
	static std::vector<std::pair<u32, u32>> writes()
	{
		std::vector<std::pair<u32, u32>> w;
		for (const host::BusAccess &a : host::soc_trace())
			if (a.write)
				w.emplace_back(a.addr, a.value);
		return w;
	}
	static int reads_of(u32 addr)
	{
		int n = 0;
		for (const host::BusAccess &a : host::soc_trace())
			n += !a.write && a.addr == addr;
		return n;
	}
};

using Writes = std::vector<std::pair<u32, u32>>;

// ---- bus clock and load value, one table ----

struct ChipCase {
	std::string name;
	host::ChipConfig chip;
	u32 load; // ticks at the default interval of 1000 us
};

void PrintTo(const ChipCase &c, std::ostream *os)
{
	*os << c.name << ": " << chip_text(c.chip) << " -> load " << c.load;
}

std::vector<ChipCase> chip_cases()
{
	std::vector<ChipCase> c = {
		{ "Code6", { code(6), 0, 0, 0 }, 67500 },
		{ "Code6Bit31", { code(6), bit(31), 0, 0 }, 16000 },
		{ "Code5Bit31", { code(5), bit(31) | bit(9), 0, divider(3) }, 16000 },
		{ "Code4Bit31", { code(4), 0xFFFFFFFF, 0, 0 }, 12500 },
		{ "Code4Bit25Clear", { code(4), 0, 0, 0 }, 70000 },
		{ "Code4Bit25ClearBits9And26Set", { code(4), bit(9) | bit(26), 0, 0 }, 70000 },
		{ "Code4Bits25And9", { code(4), bit(25) | bit(9), 0, 0 }, 116500 },
		{ "Code4Bits25And9And26", { code(4), bit(25) | bit(9) | bit(26), 0, 0 }, 87500 },
		{ "Code4Bit25Only", { code(4), bit(25), 0, 0 }, 83000 },
		{ "Code4Bits25And26", { code(4), bit(25) | bit(26), 0, 0 }, 62500 },
		{ "Code3Bit31", { code(3), bit(31) | bit(9), 0, 0 }, 12500 },
		{ "Code3Bit9", { code(3), bit(9), 0, 0 }, 100000 },
		{ "Code3Bit9Clear", { code(3), 0, 0, 0 }, 83000 },
		{ "Code3LowBitsIgnored", { code(3) | 0xFFFF, bit(9), 0, 0 }, 100000 },
		{ "Code2", { code(2), 0xFFFFFFFF, 0, 0 }, 51000 },
		{ "Code1", { code(1), 0, 0, 0 }, 51000 },
		{ "Code0Pll", { code(0), 0, (99u << 16) | 1, 0 }, 37500 },
		{ "Code7Pll", { code(7), bit(31), (99u << 16) | 1, 0 }, 37500 },
		{ "Code65535PllMax", { code(65535), 0, 0xFFFF0000, 0 }, 49152000 },
		{ "PllZeroClock", { code(0), 0, 1, 0 }, 0 },
		{ "PllM31", { code(8), 0, (255u << 16) | 31, 0 }, 6000 },
		// Divider 0 is taken as 1: the undivided base.
		{ "Code5Base75000Div0", { code(5), 0, 0, 0 }, 375000 },
		{ "Code5Base25000Div0", { code(5), bit(10) | bit(9), 0, 0 }, 125000 },
	};
	// Chip code 5, bit 31 clear: bus clock (MHz) by divider d and base.
	static const u32 mhz[7][4] = {
		{ 750, 650, 500, 250 }, { 375, 325, 250, 125 }, { 250, 216, 166, 83 },
		{ 187, 162, 125, 62 },	{ 150, 130, 100, 50 },	{ 125, 108, 83, 41 },
		{ 107, 92, 71, 35 },
	};
	static const u32 base[4] = { 75000, 65000, 50000, 25000 };
	for (u32 d = 1; d <= 7; d++) {
		for (u32 sel = 0; sel < 4; sel++) {
			c.push_back({ "Code5Base" + std::to_string(base[sel]) + "Div" +
					      std::to_string(d),
				      { code(5), sel << 9, 0, divider(d) | 0xC7 },
				      mhz[d - 1][sel] * 500 });
		}
	}
	return c;
}

class BusTimer2Chip
	: public BusTimer2
	, public ::testing::WithParamInterface<ChipCase> {};

// Start loads half the bus cycles of one interval.
TEST_P(BusTimer2Chip, LoadsHalfAPeriodOfCycles)
{
	host::machine_reset(GetParam().chip);

	start();

	EXPECT_EQ(host::bus_timer2().load(), GetParam().load);
	EXPECT_EQ(fn<u32()>("bus_timer2_bus_clock")(), GetParam().load / 500);
	EXPECT_TRUE(host::bus_timer2().running());
}

INSTANTIATE_TEST_SUITE_P(Chips, BusTimer2Chip, ::testing::ValuesIn(chip_cases()),
			 [](const auto &info) { return info.param.name; });

// ---- load value and interval ----

struct IntervalCase {
	const char *name;
	s32 interval; // us
	u32 load;     // ticks at 233 MHz
};

void PrintTo(const IntervalCase &c, std::ostream *os)
{
	*os << c.name << ": interval " << c.interval << " us -> load " << c.load;
}

class BusTimer2Interval
	: public BusTimer2
	, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(BusTimer2Interval, LoadAt233MHz)
{
	interval() = GetParam().interval;

	start();

	EXPECT_EQ(host::bus_timer2().load(), GetParam().load);
}

// 18433336 us is the longest interval whose product with 233 fits 32 bits;
// past it the load keeps counting instead of wrapping, up to the register's
// limit, which 36866673 us exceeds.
INSTANTIATE_TEST_SUITE_P(
	Intervals, BusTimer2Interval,
	::testing::Values(IntervalCase{ "Default", 1000, 116500 },
			  IntervalCase{ "OddProductTruncated", 1001, 116616 },
			  IntervalCase{ "One", 1, 116 }, IntervalCase{ "Zero", 0, 0 },
			  IntervalCase{ "Negative", -1, 0 }, IntervalCase{ "Min", S32_MIN, 0 },
			  IntervalCase{ "LastProductIn32Bits", 18433336, 2147483644 },
			  IntervalCase{ "FirstProductPast32Bits", 18433337, 2147483760 },
			  IntervalCase{ "LastLoadIn32Bits", 36866672, 4294967288u },
			  IntervalCase{ "FirstLoadPast32BitsClamped", 36866673, 0xFFFFFFFFu },
			  IntervalCase{ "MaxClamped", S32_MAX, 0xFFFFFFFFu }),
	[](const auto &info) { return std::string(info.param.name); });

// ---- register writes ----

// Control bits the module does not own: bits 0, 5, 7, 8, 10, 13, 15 and 31.
constexpr u32 kOthers = 0x8000A5A1;

TEST_F(BusTimer2, StartWritesStopLoadRunInOrderKeepingOtherBits)
{
	soc_write32(kCtrl, kOthers);
	host::soc_trace_enable(true);

	start();

	EXPECT_EQ(writes(),
		  (Writes{ { kCtrl, kOthers }, { kLoad, 116500 }, { kCtrl, kOthers | kRun } }));
	EXPECT_EQ(reads_of(kCtrl), 1);
}

TEST_F(BusTimer2, StartOnARunningTimerStopsItFirst)
{
	soc_write32(kCtrl, kOthers | kRun);
	interval() = 2000;
	host::soc_trace_enable(true);

	start();

	EXPECT_EQ(writes(),
		  (Writes{ { kCtrl, kOthers }, { kLoad, 233000 }, { kCtrl, kOthers | kRun } }));
}

TEST_F(BusTimer2, StopClearsOnlyTheRunBit)
{
	soc_write32(kCtrl, kOthers | kRun);
	host::soc_trace_enable(true);

	stop();

	EXPECT_EQ(writes(), (Writes{ { kCtrl, kOthers } }));
	EXPECT_FALSE(host::bus_timer2().running());
}

TEST_F(BusTimer2, StopOnAStoppedTimerWritesTheValueUnchanged)
{
	soc_write32(kCtrl, kOthers);
	host::soc_trace_enable(true);

	stop();

	EXPECT_EQ(writes(), (Writes{ { kCtrl, kOthers } }));
}

TEST_F(BusTimer2, AckSetsOnlyBit18)
{
	soc_write32(kCtrl, kOthers | kRun);
	host::soc_trace_enable(true);

	ack();

	EXPECT_EQ(writes(), (Writes{ { kCtrl, kOthers | kRun | kAck } }));
	EXPECT_TRUE(host::bus_timer2().running());
}

TEST_F(BusTimer2, AckClearsAPendingInterrupt)
{
	start();
	// The refill handler may acknowledge or not; take the interrupt's
	// status as the device left it and acknowledge explicitly.
	ASSERT_EQ(host::run_timer2_interrupts(1), 1u);
	soc_write32(kCtrl, soc_read32(kCtrl) & ~kAck); // writing 0 keeps it pending

	ack();

	EXPECT_FALSE(host::bus_timer2().pending());
}

TEST_F(BusTimer2, StartReadsOnlyTheRegistersItsChipNeeds)
{
	host::soc_trace_enable(true);

	start();

	EXPECT_EQ(reads_of(0xBFB00064), 1);
	EXPECT_EQ(reads_of(0xBFB0008C), 1);
	EXPECT_EQ(reads_of(0xBFB00058), 0);
	EXPECT_EQ(reads_of(0xBFB000F8), 0);
}

// ---- the period the chip really produces ----

Picoseconds next_interrupt_time()
{
	EXPECT_EQ(host::run_timer2_interrupts(1), 1u);
	return machine().now();
}

TEST_F(BusTimer2, DefaultIntervalAt233MHzInterruptsEvery1000us)
{
	const Picoseconds us = host::kPsPerUs;

	start();

	EXPECT_EQ(host::bus_timer2().load(), 116500u);
	EXPECT_EQ(next_interrupt_time(), 1000 * us);
	EXPECT_EQ(next_interrupt_time(), 2000 * us);
	EXPECT_EQ(next_interrupt_time(), 3000 * us);
	EXPECT_EQ(host::irq_handled(7), 3u);
}

TEST_F(BusTimer2, IntervalChangeReachesTheTimerOnlyAtTheNextStart)
{
	const Picoseconds us = host::kPsPerUs;
	start();
	ASSERT_EQ(next_interrupt_time(), 1000 * us);

	interval() = 500;
	EXPECT_EQ(next_interrupt_time(), 2000 * us) << "changed without a restart";
	EXPECT_EQ(next_interrupt_time(), 3000 * us);

	machine().run_until(3100 * us);
	start();
	EXPECT_EQ(host::bus_timer2().load(), 58250u);
	EXPECT_EQ(next_interrupt_time(), 3600 * us);
	EXPECT_EQ(next_interrupt_time(), 4100 * us);
}

// The chip's true clock is 650/3 MHz; the module knows it as 216 MHz and
// loads 108000 ticks, so the chip interrupts every 996.923 us, not 1000.
TEST_F(BusTimer2, TruncatedBusClockShortensTheRealPeriod)
{
	host::machine_reset(host::ChipConfig{ code(5), bit(9), 0, divider(3) });

	start();

	EXPECT_EQ(host::bus_timer2().load(), 108000u);
	EXPECT_EQ(next_interrupt_time(), 996923076u);
}

TEST_F(BusTimer2, StopEndsTheInterrupts)
{
	start();
	ASSERT_EQ(host::run_timer2_interrupts(2), 2u);

	stop();
	machine().run_for(10 * host::kPsPerMs);

	EXPECT_EQ(host::bus_timer2().interrupts(), 2u);
}

// An acknowledge in the interrupt on another processor races with starts
// and stops here. Each is one locked read-modify-write, so an acknowledge
// never writes back a run bit read in the middle of a start: once a start
// has returned, timer 2 runs until the next stop.
TEST_F(BusTimer2, AcknowledgeOnAnotherCpuNeverUndoesAStart)
{
	auto ack_fn = fn<void()>("ack_bus_timer2");
	std::atomic<bool> done{ false };
	std::thread irq_cpu([&] {
		while (!done.load())
			ack_fn();
	});
	int stopped_after_start = 0;

	for (int i = 0; i < 20000; i++) {
		start();
		stopped_after_start += !host::bus_timer2().running();
		stop();
	}
	done = true;
	irq_cpu.join();

	EXPECT_EQ(stopped_after_start, 0);
}

} // namespace
