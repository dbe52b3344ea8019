// SPDX-License-Identifier: GPL-2.0
/*
 * The chip's register window: soc_read32/soc_write32 at the addresses of
 * the uncached segment, routed to the two blocks the module uses.
 *
 *   0xBFB00000..0xBFB000FF  system registers, read-only:
 *     0x58 clock configuration (N bits 16..31, M bits 0..4)
 *     0x64 chip identification (chip code bits 16..31)
 *     0x8C clock select
 *     0xF8 bus divider (d bits 3..5)
 *   0xBFBF0100..0xBFBF01FF  timers (bus_timer2.c)
 *
 * Any other address, and a write to a read-only register, is a bus error:
 * counted, and reported once in the kernel log as the guest error it is.
 * The chip configuration defaults to chip code 4 with clock select bits 25
 * and 9, a 233 MHz bus.
 */
#include <linux/export.h>
#include <linux/math64.h>
#include <linux/printk.h>
#include <linux/spinlock.h>

#include "test_platform.h"

#define CHIP_REGS_BASE 0xBFB00000u
#define CHIP_REGS_SIZE 0x100u
#define TIMER_BASE     0xBFBF0100u
#define TIMER_SIZE     0x100u

#define REG_CLOCK_CONFIG 0x58u
#define REG_CHIP_ID	 0x64u
#define REG_CLOCK_SELECT 0x8Cu
#define REG_BUS_DIVIDER	 0xF8u

#define HZ_PER_MHZ   1000000ull
#define HZ_PER_10KHZ 10000ull

/* Guards chip; written only between module loads. */
static DEFINE_SPINLOCK(chip_lock);
static struct velmar_chip chip = {
	.chip_id = 4u << 16,
	.clock_select = (1u << 25) | (1u << 9),
};
static atomic64_t bus_errors = ATOMIC64_INIT(0);

void velmar_chip_set(const struct velmar_chip *c)
{
	spin_lock(&chip_lock);
	chip = *c;
	spin_unlock(&chip_lock);
}

void velmar_chip_get(struct velmar_chip *c)
{
	spin_lock(&chip_lock);
	*c = chip;
	spin_unlock(&chip_lock);
}

static bool bit(u32 v, unsigned int n)
{
	return (v >> n) & 1u;
}

static void mhz(u64 m, u64 *num, u64 *den)
{
	*num = m * HZ_PER_MHZ;
	*den = 1;
}

/*
 * The chip's true bus clock, as exact Hz (num / den), derived here from the
 * registers independently of the module: chip code 5 with base 65000 x
 * 10 kHz and d = 3 runs at 216.666... MHz. A divider field of 0 counts as 1.
 */
void velmar_true_bus_clock(const struct velmar_chip *c, u64 *num, u64 *den)
{
	static const u64 base_10khz[4] = { 75000, 65000, 50000, 25000 };
	u32 s = c->clock_select;

	switch (c->chip_id >> 16) {
	case 6:
		return mhz(bit(s, 31) ? 32 : 135, num, den);
	case 5:
		if (bit(s, 31))
			return mhz(32, num, den);
		*num = base_10khz[(bit(s, 10) << 1) | bit(s, 9)] * HZ_PER_10KHZ;
		*den = (c->bus_divider >> 3) & 7u;
		if (!*den)
			*den = 1;
		return;
	case 4:
		if (bit(s, 31))
			return mhz(25, num, den);
		if (!bit(s, 25))
			return mhz(140, num, den);
		if (bit(s, 9))
			return mhz(bit(s, 26) ? 175 : 233, num, den);
		return mhz(bit(s, 26) ? 125 : 166, num, den);
	case 3:
		return mhz(bit(s, 31) ? 25 : bit(s, 9) ? 200 : 166, num, den);
	case 2:
	case 1:
		return mhz(102, num, den);
	default:
		*num = ((u64)(c->clock_config >> 16) + 1) * 3 * HZ_PER_MHZ;
		*den = ((u64)(c->clock_config & 0x1Fu) + 1) * 2;
		if (!*num)
			*num = 1;
		return;
	}
}

void velmar_bus_error(const char *what, u32 addr)
{
	atomic64_inc(&bus_errors);
	pr_err_ratelimited("velmar_test_platform: bus error: %s at 0x%08X\n",
			   what, addr);
}

u64 velmar_bus_errors(void)
{
	return atomic64_read(&bus_errors);
}

void velmar_bus_errors_reset(void)
{
	atomic64_set(&bus_errors, 0);
}

static u32 chip_regs_read(u32 offset)
{
	struct velmar_chip c;

	velmar_chip_get(&c);
	switch (offset) {
	case REG_CLOCK_CONFIG:
		return c.clock_config;
	case REG_CHIP_ID:
		return c.chip_id;
	case REG_CLOCK_SELECT:
		return c.clock_select;
	case REG_BUS_DIVIDER:
		return c.bus_divider;
	default:
		velmar_bus_error("read of an unknown chip register",
				 CHIP_REGS_BASE + offset);
		return 0xFFFFFFFFu;
	}
}

/* Context: any. One 32-bit register read. */
u32 soc_read32(u32 addr)
{
	if (addr - CHIP_REGS_BASE < CHIP_REGS_SIZE)
		return chip_regs_read(addr - CHIP_REGS_BASE);
	if (addr - TIMER_BASE < TIMER_SIZE)
		return velmar_t2_read(addr - TIMER_BASE);
	velmar_bus_error("read of an unmapped address", addr);
	return 0xFFFFFFFFu;
}
EXPORT_SYMBOL(soc_read32);

/* Context: any. One 32-bit register write. */
void soc_write32(u32 addr, u32 value)
{
	if (addr - CHIP_REGS_BASE < CHIP_REGS_SIZE) {
		velmar_bus_error("write to a read-only chip register", addr);
		return;
	}
	if (addr - TIMER_BASE < TIMER_SIZE) {
		velmar_t2_write(addr - TIMER_BASE, value);
		return;
	}
	velmar_bus_error("write to an unmapped address", addr);
}
EXPORT_SYMBOL(soc_write32);
