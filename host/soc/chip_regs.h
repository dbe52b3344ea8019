// The chip's identification and clock registers, read-only, with the values
// of the machine's chip configuration; and the chip's true bus clock.
//
// The true bus clock is derived here from the same registers, but as the
// hardware produces it, as an exact frequency in Hz rather than whole MHz:
// chip code 5 with base 65000 (x 10 kHz) and d = 3 runs its bus at
// 216.666... MHz. Bus timer 2 counts from this clock, so a module that
// derives the clock wrongly (or rounds it) shows up in the timer's period.
//
// Not modelled: the registers' other fields, any effect of writing them (the
// clocks are set by straps and boot firmware), the clock select bits beyond
// those that pick the bus clock. A bus divider field d of 0 is modelled as
// an undivided base (the same as d = 1).
#pragma once
#include <cstdint>

#include "host/machine/machine.h"
#include "platform/soc_regs.h"

namespace host {

// A frequency as the exact fraction num / den Hz.
struct Frequency {
	uint64_t num; // Hz numerator
	uint64_t den; // denominator, >= 1
	bool operator==(const Frequency &) const = default;
};

// The bus clock the chip really runs at with configuration `c`; never 0.
Frequency true_bus_clock(const ChipConfig &c);

uint32_t chip_regs_read(uint32_t offset);	       // bus read of one register
void chip_regs_write(uint32_t offset, uint32_t value); // bus write: read-only, always reported

} // namespace host
