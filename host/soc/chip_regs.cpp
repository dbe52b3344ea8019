/*
 * Derives the bus clock from a chip configuration and answers bus accesses to the registers that
 * hold it. The chip code picks a fixed rate, a select-bit decision or a computed fraction;
 * division is left to the caller, so no precision is lost. Reads return the machine's
 * configuration, while writes change nothing and end in a bus error.
 */
#include "host/soc/chip_regs.h"

#include "host/soc/bus.h"

namespace host {
namespace {

constexpr uint64_t kHzPerMHz = 1000000;
constexpr uint64_t kHzPer10kHz = 10000;

Frequency mhz(uint64_t m)
{
	return Frequency{ m * kHzPerMHz, 1 };
}

bool bit(uint32_t v, unsigned n)
{
	return (v >> n) & 1u;
}

// Chip code 5 with select bit 31 clear: a base picked by select bits 10..9,
// divided by the bus divider.
Frequency chip5_bus_clock(const ChipConfig &c)
{
	static constexpr uint64_t base_10khz[4] = SOC_CHIP5_BUS_BASE_10KHZ;
	// Bit 10 is the high half of the index: select 0x400 gives pick 2. Two bits cannot exceed the
	// four-entry table.
	unsigned pick = (bit(c.clock_select, 10) << 1) | bit(c.clock_select, 9);
	uint64_t d = (c.bus_divider >> SOC_BUS_DIV_SHIFT) & SOC_BUS_DIV_MASK;
	return Frequency{ base_10khz[pick] * kHzPer10kHz, d ? d : 1 };
}

Frequency chip4_bus_clock(uint32_t s)
{
	// Order matters: bit 31 overrides the rest, and bits 9 and 26 count only with bit 25 set. Bits
	// 25 and 9 without 26 give 233 MHz.
	if (bit(s, 31))
		return mhz(25);
	if (!bit(s, 25))
		return mhz(140);
	if (bit(s, 9))
		return mhz(bit(s, 26) ? 175 : 233);
	return mhz(bit(s, 26) ? 125 : 166);
}

// Codes without a row of their own: the PLL's (N + 1) * 3 / ((M + 1) * 2) MHz.
Frequency pll_bus_clock(uint32_t cfg)
{
	uint64_t n = cfg >> SOC_CLK_CFG_N_SHIFT;
	uint64_t m = cfg & SOC_CLK_CFG_M_MASK;
	// Adding 1 keeps both terms nonzero: N = 9, M = 0 gives 30000000 / 2, or 15 MHz.
	return Frequency{ (n + 1) * 3 * kHzPerMHz, (m + 1) * 2 };
}

} // namespace

Frequency true_bus_clock(const ChipConfig &c)
{
	uint32_t s = c.clock_select;
	switch (c.chip_id >> SOC_CHIP_CODE_SHIFT) {
	case 6: return mhz(bit(s, 31) ? 32 : 135);
	case 5: return bit(s, 31) ? mhz(32) : chip5_bus_clock(c);
	case 4: return chip4_bus_clock(s);
	case 3: return mhz(bit(s, 31) ? 25 : bit(s, 9) ? 200 : 166);
	case 2:
	case 1: return mhz(102);
	default: return pll_bus_clock(c.clock_config);
	}
}

uint32_t chip_regs_read(uint32_t offset)
{
	const ChipConfig &c = machine().chip();
	switch (offset) {
	case SOC_SYS_CLK_CFG: return c.clock_config;
	case SOC_SYS_CHIP_ID: return c.chip_id;
	case SOC_SYS_CLK_SEL: return c.clock_select;
	case SOC_SYS_BUS_DIV: return c.bus_divider;
	default:
		bus_error("read of an unknown chip register", SOC_SYS_BASE + offset);
		// The read still needs a value after the report, so it yields all ones.
		return 0xFFFFFFFFu;
	}
}

void chip_regs_write(uint32_t offset, uint32_t value)
{
	switch (offset) {
	case SOC_SYS_CLK_CFG:
	case SOC_SYS_CHIP_ID:
	case SOC_SYS_CLK_SEL:
	case SOC_SYS_BUS_DIV:
		bus_error("write of " + hex32(value) + " to a read-only chip register",
			  SOC_SYS_BASE + offset);
		return;
	default:
		bus_error("write of " + hex32(value) + " to an unknown chip register",
			  SOC_SYS_BASE + offset);
	}
}

} // namespace host
