// Verbs for the chip and for time: the chip's configuration at boot, bus
// timer 2's registers, timer periods, interrupts, and runs with traffic.
#include <cinttypes>
#include <cstdio>
#include <ostream>

#include "host/kernel/context.h"
#include "host/kernel/irq.h"
#include "host/kernel/tasklet.h"
#include "host/machine/machine.h"
#include "host/soc/bus_timer2.h"
#include "platform/soc.h"
#include "sim/run_loop.h"
#include "sim/script/error.h"
#include "sim/script/limits.h"
#include "sim/script/numbers.h"
#include "sim/script/session.h"

namespace sim {
namespace {

constexpr uint32_t kTimerCtrlAddr = SOC_TIMER_BASE + SOC_TIMER_CTRL;
constexpr uint32_t kTimer2LoadAddr = SOC_TIMER_BASE + SOC_TIMER2_LOAD;
constexpr uint64_t kHzPerMHz = 1'000'000;

// A bus clock below 1 MHz reads as 0 in whole MHz, and a timer load derived
// from it is 0: bus timer 2 then runs without ever expiring. Said on the
// note stream when the chip is set, and by regs and report while it lasts.
void note_slow_clock(Session &s, const host::ChipConfig &c)
{
	host::Frequency f = host::true_bus_clock(c);
	if (f.num / f.den >= kHzPerMHz || s.options().quiet)
		return;
	char mhz[32];
	std::snprintf(mhz, sizeof mhz, "%.6g", double(f.num) / double(f.den) / 1e6);
	s.note() << "chip: the bus clock is " << mhz
		 << " MHz, 0 in whole MHz: a timer load derived from it is 0, "
		    "and bus timer 2 never expires with a load of 0\n";
}

void cmd_chip(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 7);
	if (s.module().loaded() || s.now_ps() != 0)
		throw ScriptError(
			"chip: the chip is set at boot, before insmod and before time runs");
	uint32_t code = parse_u32(inv.args[0], "chip CODE");
	if (code > 0xFFFF)
		throw ScriptError("chip CODE: '" + inv.args[0] + "' is not a 16-bit chip code");
	host::ChipConfig c{};
	c.chip_id = code << 16;
	c.clock_select = c.clock_config = c.bus_divider = 0; // registers not given read 0
	for (size_t i = 1; i < inv.args.size(); i += 2) {
		const std::string &reg = inv.args[i];
		if (i + 1 >= inv.args.size())
			throw ScriptError("chip: missing value after '" + reg + "'");
		uint32_t v = parse_u32(inv.args[i + 1], "chip " + reg);
		if (reg == "select")
			c.clock_select = v;
		else if (reg == "clkcfg")
			c.clock_config = v;
		else if (reg == "busdiv")
			c.bus_divider = v;
		else
			throw ScriptError("chip: unknown register '" + reg +
					  "' (select, clkcfg, busdiv)");
	}
	host::machine_reset(c);
	note_slow_clock(s, c);
}

void cmd_regs(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 0);
	char buf[64];
	std::snprintf(buf, sizeof buf, "timer control 0x%08X\n", soc_read32(kTimerCtrlAddr));
	s.out() << buf;
	std::snprintf(buf, sizeof buf, "timer2 load %u\n", soc_read32(kTimer2LoadAddr));
	s.out() << buf;
	if (host::bus_timer2().running() && host::bus_timer2().load() == 0)
		s.out() << "timer2 runs with load 0: it never expires, no interrupt comes\n";
}

// N periods of bus timer 2; a stopped timer's periods are those of its
// load register.
void cmd_tick(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 1);
	uint32_t n = inv.args.empty() ? 1 : parse_u32(inv.args[0], "tick N");
	host::BusTimer2 &t = host::bus_timer2();
	host::Picoseconds p = t.period_ps();
	if (n && p > (kVirtualTimeEnd - s.now_ps()) / n)
		throw ScriptError("tick: " + std::to_string(n) +
				  " periods go past the end of virtual time");
	if (!t.running()) {
		if (p == 0)
			throw ScriptError(
				"tick: bus timer 2 has no period yet (its load register is 0)");
		advance_to(s.world(), s.now_ps() + p * n);
		return;
	}
	if (n > kTicksMax)
		throw ScriptError("tick N: '" + inv.args[0] + "' is more than " +
				  std::to_string(kTicksMax) + ", the most one command does");
	for (uint32_t i = 0; i < n; i++) {
		if (i % kProgressEvery == kProgressEvery - 1 && s.progress)
			s.progress(double(i) / n);
		host::Picoseconds due;
		if (!t.next_expiry(&due))
			break; // the timer was stopped, or has a load of 0
		advance_to(s.world(), due);
	}
}

void cmd_run(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 1);
	uint64_t d = parse_duration_ps(inv.args[0], "run DURATION");
	if (d > kVirtualTimeEnd - s.now_ps())
		throw ScriptError("run: " + inv.args[0] + " from " + format_duration(s.now_ps()) +
				  " goes past the end of virtual time (" +
				  format_duration(kVirtualTimeEnd) + ")");
	run_until(s.world(), s.metrics(), s.traffic(), s.now_ps() + d, s.progress);
}

// N interrupts on line 7 back to back: they arrive while the CPU is in
// softirq context, so the tasklet cannot run between them; then it runs once.
void cmd_irq(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 1);
	uint32_t n = inv.args.empty() ? 1 : parse_count(inv.args[0], "irq N", kIrqsMax);
	host::cpu().softirq++;
	try {
		for (uint32_t i = 0; i < n; i++) {
			if (i % kProgressEvery == kProgressEvery - 1 && s.progress)
				s.progress(double(i) / n);
			host::irq_raise(SOC_TIMER2_IRQ);
		}
	} catch (...) {
		host::cpu().softirq--;
		throw;
	}
	host::cpu().softirq--;
	host::run_softirqs();
}

} // namespace

void add_time_commands(Session &s)
{
	s.add_command("chip", { cmd_chip,
				{ { "chip CODE [select 0xS] [clkcfg 0xV] [busdiv 0xV]",
				    "chip code and clock registers, set before\n"
				    "insmod; registers not given read 0 (the\n"
				    "default chip: code 4 at 233 MHz)" } } });
	s.add_command("regs",
		      { cmd_regs, { { "regs", "bus timer 2's control and load registers" } } });
	s.add_command("tick",
		      { cmd_tick,
			{ { "tick [N]", "advance N periods of bus timer 2 (default 1)" } } });
	s.add_command("run", { cmd_run,
			       { { "run DURATION",
				   "advance with traffic flowing (250ms, 10s,\n2min)" } } });
	s.add_command("irq",
		      { cmd_irq, { { "irq [N]", "raise line 7 N times, then run the tasklet" } } });
}

} // namespace sim
