// SPDX-License-Identifier: GPL-2.0
/*
 * The register window on the router (built without the test platform,
 * whose velmar_test_platform.ko provides soc_read32/soc_write32 instead): one
 * volatile 32-bit access at the address, which on MIPS32 lies in the
 * unmapped, uncached segment KSEG1, performed where the module makes it.
 */
#include <linux/types.h>

#ifndef CONFIG_MIPS
#error "the chip's registers are at KSEG1 addresses: build for the router (ARCH=mips) or with VELMAR_TEST_PLATFORM=y"
#endif

u32 soc_read32(u32 addr);
void soc_write32(u32 addr, u32 value);

u32 soc_read32(u32 addr)
{
	return *(volatile u32 *)(unsigned long)addr;
}

void soc_write32(u32 addr, u32 value)
{
	*(volatile u32 *)(unsigned long)addr = value;
}
