// SPDX-License-Identifier: GPL-2.0
/*
 * The chip's register window: soc_read32/soc_write32 at the addresses of
 * the uncached segment, routed to the two blocks the module uses (their
 * map is platform/soc_regs.h): the system registers in chip.c and the
 * timers in bus_timer2.c. Any other address, and a write to a read-only
 * register, is a bus error.
 */
#include <linux/export.h>

#include "test_platform.h"

/* Context: any. One 32-bit register read. */
u32 soc_read32(u32 addr)
{
	if (addr - SOC_SYS_BASE < SOC_SYS_SIZE)
		return velmar_chip_regs_read(addr - SOC_SYS_BASE);
	if (addr - SOC_TIMER_BASE < SOC_TIMER_SIZE)
		return velmar_t2_read(addr - SOC_TIMER_BASE);
	velmar_bus_error("read of an unmapped address", addr);
	return 0xFFFFFFFFu;
}
EXPORT_SYMBOL(soc_read32);

/* Context: any. One 32-bit register write. */
void soc_write32(u32 addr, u32 value)
{
	if (addr - SOC_SYS_BASE < SOC_SYS_SIZE) {
		velmar_bus_error("write to a read-only chip register", addr);
		return;
	}
	if (addr - SOC_TIMER_BASE < SOC_TIMER_SIZE) {
		velmar_t2_write(addr - SOC_TIMER_BASE, value);
		return;
	}
	velmar_bus_error("write to an unmapped address", addr);
}
EXPORT_SYMBOL(soc_write32);
