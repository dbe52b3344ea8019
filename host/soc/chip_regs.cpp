/*
 * Answers reads of four chip registers from the machine's configuration and derives the bus clock
 * from those same values. The chip code, the upper 16 bits of the chip id, selects the rule, and
 * the result is a fraction so that a divided clock is not rounded. Writes change nothing and are
 * only reported, with separate messages for known and unknown offsets.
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
	static constexpr uint64_t base_10khz[4] = { 75000, 65000, 50000, 25000 };
	// Bit 10 is the high bit of the index: bit 10 set and bit 9 clear give 2, the 50000 base. With
	// a bus divider of 0x18, d is 3 and the result is 500000000 / 3 Hz.
	unsigned pick = (bit(c.clock_select, 10) << 1) | bit(c.clock_select, 9);
	uint64_t d = (c.bus_divider >> 3) & 7u;
	return Frequency{ base_10khz[pick] * kHzPer10kHz, d ? d : 1 };
}

Frequency chip4_bus_clock(uint32_t s)
{
	// The order sets the priority: bit 31 overrides the rest, and bits 9 and 26 count only when
	// bit 25 is set. A select value of 0x02000200 therefore gives 233 MHz.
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
	uint64_t n = cfg >> 16;
	uint64_t m = cfg & 0x1Fu;
	// Adding 1 to M keeps the denominator above zero. A configuration of 0x00630000 has N = 99 and
	// M = 0, which gives 300000000 / 2 Hz, or 150 MHz.
	return Frequency{ (n + 1) * 3 * kHzPerMHz, (m + 1) * 2 };
}

} // namespace

Frequency true_bus_clock(const ChipConfig &c)
{
	uint32_t s = c.clock_select;
	switch (c.chip_id >> 16) {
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
	case kRegClockConfig: return c.clock_config;
	case kRegChipId: return c.chip_id;
	case kRegClockSelect: return c.clock_select;
	case kRegBusDivider: return c.bus_divider;
	default:
		bus_error("read of an unknown chip register", kChipRegsBase + offset);
		return 0xFFFFFFFFu;
	}
}

void chip_regs_write(uint32_t offset, uint32_t value)
{
	switch (offset) {
	case kRegClockConfig:
	case kRegChipId:
	case kRegClockSelect:
	case kRegBusDivider:
		bus_error("write of " + hex32(value) + " to a read-only chip register",
			  kChipRegsBase + offset);
		return;
	default:
		bus_error("write of " + hex32(value) + " to an unknown chip register",
			  kChipRegsBase + offset);
	}
}

} // namespace host
