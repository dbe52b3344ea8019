// The chip's register bus: 32-bit accesses at fixed addresses of the
// uncached segment, routed to the device models (chip identification and
// clock registers, bus timer 2). An access no device decodes is a bus error:
// it is reported (host::report), a read returns 0xFFFFFFFF, a write is
// dropped. The module reaches the bus through soc_read32 / soc_write32
// (module/platform/soc.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/machine/machine.h"

namespace host {

// One register access as the bus saw it.
struct BusAccess {
	Picoseconds time; // ps: virtual time of the access
	uint32_t addr;	  // register address
	uint32_t value;	  // value written, or value the read returned
	bool write;	  // true for a write
	bool operator==(const BusAccess &) const = default;
};

void soc_trace_enable(bool on);	    // starts or stops recording every access
std::vector<BusAccess> soc_trace(); // accesses recorded so far, in order
void soc_trace_clear();		    // forgets the recorded accesses
void soc_reset();		    // every device to power-on state, trace off and empty

// "0x%08X" of v, as bus reports print addresses and values.
std::string hex32(uint32_t v);

// Reports a bus error for `addr`; `what` says what was attempted.
void bus_error(const std::string &what, uint32_t addr);

} // namespace host
