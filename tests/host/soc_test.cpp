// The chip as the module sees it: the register bus, the chip's read-only
// clock registers, and bus timer 2 driven only through its registers while
// virtual time is stepped to just before and just after each deadline.
#include "support/fixture.h"

#include <vector>

#include "host/kernel/irq.h"
#include "host/machine/machine.h"
#include "host/soc/bus.h"
#include "host/soc/bus_timer2.h"
#include "host/soc/chip_regs.h"
#include "platform/kernel.h"
#include "platform/soc.h"
#include "support/print.h"

using namespace velmar_test;
using host::machine;
using host::Picoseconds;

namespace {

constexpr u32 kCtrl = 0xBFBF0100;
constexpr u32 kLoad = 0xBFBF0114;
constexpr u32 kRun = 1u << 2;
constexpr u32 kInt = 1u << 18;

std::vector<Picoseconds> irq_times;
// When false, the status bit stays set after an interrupt, so a case can look at it or let
// expiries pile up.
bool ack_in_handler;

// Acknowledges by writing back what it read with the status bit added. Writing the status bit
// alone would clear the run bit and stop the timer.
irqreturn_t timer_isr(int, void *)
{
	irq_times.push_back(machine().now());
	if (ack_in_handler)
		soc_write32(kCtrl, soc_read32(kCtrl) | kInt);
	return IRQ_HANDLED;
}

// Bus timer 2 with a handler on line 7 that records each interrupt's time
// and acknowledges it.
class Timer : public HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		irq_times.clear();
		ack_in_handler = true;
		ASSERT_EQ(request_threaded_irq(7, timer_isr, nullptr, 0, "timer_test", nullptr), 0);
	}
	void TearDown() override
	{
		free_irq(7, nullptr);
		HostTest::TearDown();
	}
	// The load goes first: written after the run bit, it would not count until the next reload.
	static void start(u32 load)
	{
		soc_write32(kLoad, load);
		soc_write32(kCtrl, kRun);
	}
};

} // namespace

// ---- the bus and the chip registers ----

class Bus : public HostTest {};

TEST_F(Bus, ChipRegistersShowTheMachineConfiguration)
{
	// Four different values, so a register that showed the wrong field would be caught.
	host::machine_reset(host::ChipConfig{ 0x0005ABCD, 0x80000600, 0x00630001, 0x18 });

	EXPECT_EQ(soc_read32(0xBFB00064), 0x0005ABCDu);
	EXPECT_EQ(soc_read32(0xBFB0008C), 0x80000600u);
	EXPECT_EQ(soc_read32(0xBFB00058), 0x00630001u);
	EXPECT_EQ(soc_read32(0xBFB000F8), 0x18u);
}

TEST_F(Bus, WriteToAChipRegisterIsReportedAndChangesNothing)
{
	soc_write32(0xBFB00064, 0x00050000);

	// The default chip has code 4 and the write carried code 5, so a write that got through would
	// show here.
	EXPECT_EQ(soc_read32(0xBFB00064), host::kDefaultChip.chip_id);
	expect_violation(
		"bus error: write of 0x00050000 to a read-only chip register at 0xBFB00064");
}

struct BadAccess {
	const char *name;
	u32 addr;
};

void PrintTo(const BadAccess &c, std::ostream *os)
{
	*os << c.name << ": " << hex(c.addr);
}

// HostTest already brings in the test base class, so just the parameter interface is added;
// TestWithParam would bring in a second one.
class BusError
	: public HostTest
	, public ::testing::WithParamInterface<BadAccess> {};

TEST_P(BusError, ReadGivesAllOnesAndIsReported)
{
	u32 v = soc_read32(GetParam().addr);

	EXPECT_EQ(v, 0xFFFFFFFFu);
	expect_violation("bus error");
	// The report has to name the address as well as the kind of error.
	expect_violation(host::hex32(GetParam().addr));
}

TEST_P(BusError, WriteIsReported)
{
	soc_write32(GetParam().addr, 1);

	expect_violation("bus error");
	expect_violation(host::hex32(GetParam().addr));
}

// 0xBFBF0110 and 0xBFBF0118 are the words on either side of the load register, 0xBFBF0102 lies
// inside the control word but is not a multiple of 4, and 0x1FBF0100 is the control register's
// address less 0xA0000000.
INSTANTIATE_TEST_SUITE_P(Addresses, BusError,
			 ::testing::Values(BadAccess{ "Unmapped", 0xBFC00000 },
					   BadAccess{ "UnknownChipRegister", 0xBFB00060 },
					   BadAccess{ "Timer1Load", 0xBFBF0110 },
					   BadAccess{ "PastTimer2Load", 0xBFBF0118 },
					   BadAccess{ "Unaligned", 0xBFBF0102 },
					   BadAccess{ "PhysicalNotUncached", 0x1FBF0100 }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(Bus, TraceRecordsEachAccessWithItsTime)
{
	host::soc_trace_enable(true);
	soc_write32(kLoad, 42);
	// Moves the clock between the write and the read, so the two entries must carry different
	// times, 0 and 7 us.
	machine().run_until(7 * host::kPsPerUs);
	u32 v = soc_read32(kLoad);

	std::vector<host::BusAccess> t = host::soc_trace();
	ASSERT_EQ(v, 42u);
	EXPECT_EQ(t, (std::vector<host::BusAccess>{ { 0, kLoad, 42, true },
						    { 7 * host::kPsPerUs, kLoad, 42, false } }));
	host::soc_trace_clear();
	EXPECT_TRUE(host::soc_trace().empty());
}

TEST_F(Bus, TraceIsOffUntilEnabled)
{
	soc_write32(kLoad, 42);

	EXPECT_TRUE(host::soc_trace().empty());
}

// ---- the true bus clock ----

struct ClockCase {
	const char *name;
	host::ChipConfig chip;
	// A fraction in hertz, since a clock such as 650/3 MHz has no exact integer value. It need not
	// be in lowest terms.
	host::Frequency hz;
};

void PrintTo(const ClockCase &c, std::ostream *os)
{
	*os << c.name << ": " << chip_text(c.chip);
}

class TrueBusClock : public ::testing::TestWithParam<ClockCase> {};

// Cross-multiplies so that equal fractions match in whatever terms they are given, in 128 bits
// because the product of two large terms may not fit in 64.
TEST_P(TrueBusClock, IsExact)
{
	host::Frequency f = host::true_bus_clock(GetParam().chip);

	// Compare as fractions: a/b == c/d.
	EXPECT_EQ(static_cast<unsigned __int128>(f.num) * GetParam().hz.den,
		  static_cast<unsigned __int128>(GetParam().hz.num) * f.den)
		<< f.num << "/" << f.den;
}

// The PLL rows follow 1.5 MHz x (N + 1) / (M + 1), with N in the upper half of the third field and
// M in the lower: N = 99, M = 1 gives 1.5 x 100 / 2 = 75 MHz, and N = 2, M = 2 gives 1.5 MHz,
// written 9000000/6. A divider field of 0 leaves the clock undivided.
INSTANTIATE_TEST_SUITE_P(
	Chips, TrueBusClock,
	::testing::Values(
		ClockCase{ "Code4Default", host::kDefaultChip, { 233000000, 1 } },
		ClockCase{ "Code5Base65000Div3",
			   { 5u << 16, 1u << 9, 0, 3u << 3 },
			   { 650000000, 3 } },
		ClockCase{ "Code5Base75000Div7", { 5u << 16, 0, 0, 7u << 3 }, { 750000000, 7 } },
		ClockCase{ "Code5Div0Undivided", { 5u << 16, 3u << 9, 0, 0 }, { 250000000, 1 } },
		ClockCase{ "Code5Bit31", { 5u << 16, 1u << 31, 0, 3u << 3 }, { 32000000, 1 } },
		ClockCase{ "PllN99M1", { 7u << 16, 0, (99u << 16) | 1, 0 }, { 75000000, 1 } },
		ClockCase{ "PllN0M1", { 0, 0, 1, 0 }, { 750000, 1 } },
		ClockCase{ "PllN2M2", { 0, 0, (2u << 16) | 2, 0 }, { 9000000, 6 } },
		ClockCase{ "Code3Bit9", { 3u << 16, 1u << 9, 0, 0 }, { 200000000, 1 } },
		ClockCase{ "Code1", { 1u << 16, 0xFFFFFFFF, 0, 0 }, { 102000000, 1 } }),
	[](const auto &info) { return std::string(info.param.name); });

// ---- bus timer 2 ----

// Default chip, 233 MHz. Load 116500 ticks = 233000 cycles = 1000 us exactly.
TEST_F(Timer, PeriodIsLoadTimesTwoBusCycles)
{
	const Picoseconds period = 1000 * host::kPsPerUs;
	start(116500);

	// Stopping one picosecond short and then on the deadline pins the expiry to that exact
	// picosecond, for the first period and again for the second.
	machine().run_until(period - 1);
	EXPECT_TRUE(irq_times.empty());
	machine().run_until(period);
	EXPECT_EQ(irq_times, (std::vector<Picoseconds>{ period }));
	machine().run_until(2 * period - 1);
	EXPECT_EQ(irq_times.size(), 1u);
	machine().run_until(2 * period);
	EXPECT_EQ(irq_times.size(), 2u);
	EXPECT_EQ(host::bus_timer2().period_ps(), period);
	EXPECT_EQ(host::bus_timer2().interrupts(), 2u);
	EXPECT_EQ(host::bus_timer2().unacknowledged(), 0u);
}

// Chip 5, base 65000 x 10 kHz, d = 3: the bus truly runs at 650/3 MHz.
// Load 108000 = 216000 cycles = 216000 x 3 / 650e6 s = 996923076.92... ps.
TEST_F(Timer, CountsFromTheTrueFractionalBusClock)
{
	// The handler requested in SetUp stays on its line across this reset, so the interrupts are
	// still recorded.
	host::machine_reset(host::ChipConfig{ 5u << 16, 1u << 9, 0, 3u << 3 });
	start(108000);

	machine().run_until(996923076 - 1);
	EXPECT_TRUE(irq_times.empty());
	machine().run_until(996923076);
	EXPECT_EQ(irq_times.size(), 1u);
	// Second deadline: floor(2 x 996923076.92) = 1993846153.
	machine().run_until(1993846153 - 1);
	EXPECT_EQ(irq_times.size(), 1u);
	machine().run_until(1993846153);
	EXPECT_EQ(irq_times.size(), 2u);
}

// The longest load at 650/3 MHz: a period of 39645851953846.15... ps. Each
// deadline is floor(k x period) from the start, so after 91 periods (about
// an hour) nothing has drifted; truncating each period would lose 14 ps.
TEST_F(Timer, DeadlinesDoNotDriftOverAnHour)
{
	host::machine_reset(host::ChipConfig{ 5u << 16, 1u << 9, 0, 3u << 3 });
	start(0xFFFFFFFF);

	// Runs event by event to the 91st interrupt, so an hour of virtual time costs just 91
	// expiries.
	uint64_t raised = host::run_timer2_interrupts(91);

	ASSERT_EQ(raised, 91u);
	// 91 x 4294967295 x 2 x 3 x 10^12 / 650e6, truncated.
	const Picoseconds expect =
		static_cast<Picoseconds>(static_cast<unsigned __int128>(91) * 4294967295u * 2 * 3 *
					 1000000000000ull / 650000000u);
	// The product behind expect reaches about 2.3 x 10^24, far past 64 bits, hence the 128-bit
	// arithmetic. The literal guards the formula itself.
	EXPECT_EQ(expect, 3607772527800000ull);
	EXPECT_EQ(irq_times.back(), expect);
}

TEST_F(Timer, ClearingRunStopsAndSettingItStartsAFreshPeriod)
{
	const Picoseconds period = 1000 * host::kPsPerUs;
	start(116500);
	machine().run_until(period / 2);

	soc_write32(kCtrl, 0);
	// Long enough for several expiries, had the stopped timer still been counting.
	machine().run_until(5 * period);
	EXPECT_TRUE(irq_times.empty());
	EXPECT_FALSE(host::bus_timer2().running());

	// Restarted at 5 periods, it expires at 6. Resuming the half period left over from before the
	// stop would give 5.5.
	soc_write32(kCtrl, kRun);
	machine().run_until(6 * period - 1);
	EXPECT_TRUE(irq_times.empty());
	machine().run_until(6 * period);
	EXPECT_EQ(irq_times, (std::vector<Picoseconds>{ 6 * period }));
}

TEST_F(Timer, WritingControlWhileRunningDoesNotRestart)
{
	const Picoseconds period = 1000 * host::kPsPerUs;
	start(116500);
	machine().run_until(period / 2);

	// The run bit is already set, so this write starts nothing; a restart would move the expiry to
	// 1.5 periods.
	soc_write32(kCtrl, kRun | 0x80000001);
	machine().run_until(period);

	EXPECT_EQ(irq_times, (std::vector<Picoseconds>{ period }));
	// The extra bits also survive the handler, which writes back what it read.
	EXPECT_EQ(soc_read32(kCtrl), kRun | 0x80000001);
}

TEST_F(Timer, NewLoadTakesEffectAtTheNextReload)
{
	const Picoseconds period = 1000 * host::kPsPerUs;
	start(116500);
	machine().run_until(period / 2);

	// Written halfway through the first period, which still ends at 1. The doubled load sets the
	// second period, so that one ends at 1 + 2 = 3.
	soc_write32(kLoad, 2 * 116500);
	host::run_timer2_interrupts(2);

	EXPECT_EQ(irq_times, (std::vector<Picoseconds>{ period, 3 * period }));
	EXPECT_EQ(soc_read32(kLoad), 2u * 116500);
}

TEST_F(Timer, InterruptStatusIsWriteOneToClear)
{
	ack_in_handler = false;
	start(116500);
	ASSERT_EQ(host::run_timer2_interrupts(1), 1u);
	ASSERT_EQ(soc_read32(kCtrl), kRun | kInt);

	soc_write32(kCtrl, kRun); // writing 0 leaves it
	EXPECT_EQ(soc_read32(kCtrl), kRun | kInt);
	// The run bit goes along with the status bit, or the acknowledgement would stop the timer as
	// well.
	soc_write32(kCtrl, kRun | kInt);
	EXPECT_EQ(soc_read32(kCtrl), kRun);
	EXPECT_FALSE(host::bus_timer2().pending());
}

TEST_F(Timer, ExpiryWithThePreviousInterruptPendingIsCounted)
{
	ack_in_handler = false;
	start(116500);

	host::run_timer2_interrupts(3);

	EXPECT_EQ(irq_times.size(), 3u) << "the line is raised at every expiry";
	EXPECT_EQ(host::bus_timer2().interrupts(), 3u);
	// The first expiry finds the status bit clear; the second and third find it still set, which
	// makes 2.
	EXPECT_EQ(host::bus_timer2().unacknowledged(), 2u);
}

TEST_F(Timer, LoadZeroNeverExpires)
{
	start(0);

	// Must come back with 0 instead of waiting for an interrupt that never arrives.
	uint64_t raised = host::run_timer2_interrupts(1);
	machine().run_for(host::kPsPerS);

	EXPECT_EQ(raised, 0u);
	EXPECT_TRUE(irq_times.empty());
	// The timer counts as running even though it has no deadline.
	EXPECT_TRUE(host::bus_timer2().running());
}

TEST_F(Timer, RunTimer2InterruptsStopsAtTheNthInterrupt)
{
	start(116500);

	uint64_t raised = host::run_timer2_interrupts(5);

	EXPECT_EQ(raised, 5u);
	// The clock stays at the fifth expiry, 5 x 1000 us, and does not run on past it.
	EXPECT_EQ(machine().now(), 5 * 1000 * host::kPsPerUs);
	EXPECT_EQ(host::run_timer2_interrupts(0), 0u);
}

TEST_F(Timer, RunTimer2InterruptsReturnsEarlyWhenStopped)
{
	// The timer was never started, so the call gives up at once with none of the 3 interrupts
	// raised.
	EXPECT_EQ(host::run_timer2_interrupts(3), 0u);
}

TEST_F(Timer, ResetStopsTheTimerAndClearsItsRegisters)
{
	start(116500);
	// One expiry leaves a nonzero count and the next deadline queued, so the reset has something
	// to clear in both.
	host::run_timer2_interrupts(1);

	host::machine_reset();

	EXPECT_FALSE(host::bus_timer2().running());
	EXPECT_EQ(soc_read32(kCtrl), 0u);
	EXPECT_EQ(soc_read32(kLoad), 0u);
	EXPECT_EQ(host::bus_timer2().interrupts(), 0u);
	// The queued expiry has to go too, or it would fire on the freshly reset machine.
	EXPECT_EQ(machine().pending(), 0u);
}
