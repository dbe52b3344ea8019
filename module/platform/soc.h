/*
 * Register access on the system-on-chip: one 32-bit word at a fixed address
 * of the uncached segment (physical address + 0xA0000000). On the router
 * each call is one volatile access, performed in program order; the host
 * routes it to its device models.
 */
#ifndef VELMAR_PLATFORM_SOC_H
#define VELMAR_PLATFORM_SOC_H

#include "types.h"

extern "C" {
u32 soc_read32(u32 addr);
void soc_write32(u32 addr, u32 value);
}

#endif
