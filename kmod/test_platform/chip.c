// SPDX-License-Identifier: GPL-2.0
/*
 * The chip as the test platform configures it: its identity and clock
 * registers (the system register block, read-only, whose map is
 * platform/soc_regs.h), the bus clock they select, and the count of bus
 * errors that every block of the register window reports here.
 *
 * A bus error is counted, and reported once in the kernel log as the
 * guest error it is. The chip configuration defaults to chip code 4 with
 * clock select bits 25 and 9, a 233 MHz bus.
 */
#include <linux/math64.h>
#include <linux/printk.h>
#include <linux/spinlock.h>

#include "test_platform.h"

#define HZ_PER_MHZ   1000000ull
#define HZ_PER_10KHZ 10000ull

/*
 * Guards chip; written only between module loads. Bus timer 2 reads the
 * chip under its own raw t2_lock, also from its expiry in hard-interrupt
 * context, so this lock nests inside a raw one with interrupts off: it is
 * raw too, and always taken with interrupts off, or a write from process
 * context holding it could be interrupted by an expiry that waits on a CPU
 * that holds t2_lock and waits for it.
 */
static DEFINE_RAW_SPINLOCK(chip_lock);
static struct velmar_chip chip = {
	.chip_id = 4u << 16,
	.clock_select = (1u << 25) | (1u << 9),
};
static atomic64_t bus_errors = ATOMIC64_INIT(0);

void velmar_chip_set(const struct velmar_chip *c)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&chip_lock, flags);
	chip = *c;
	raw_spin_unlock_irqrestore(&chip_lock, flags);
}

void velmar_chip_get(struct velmar_chip *c)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&chip_lock, flags);
	*c = chip;
	raw_spin_unlock_irqrestore(&chip_lock, flags);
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
	static const u64 base_10khz[4] = SOC_CHIP5_BUS_BASE_10KHZ;
	u32 s = c->clock_select;

	switch (c->chip_id >> SOC_CHIP_CODE_SHIFT) {
	case 6:
		return mhz(bit(s, 31) ? 32 : 135, num, den);
	case 5:
		if (bit(s, 31))
			return mhz(32, num, den);
		*num = base_10khz[(bit(s, 10) << 1) | bit(s, 9)] * HZ_PER_10KHZ;
		*den = (c->bus_divider >> SOC_BUS_DIV_SHIFT) & SOC_BUS_DIV_MASK;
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
		*num = ((u64)(c->clock_config >> SOC_CLK_CFG_N_SHIFT) + 1) * 3 *
		       HZ_PER_MHZ;
		*den = ((u64)(c->clock_config & SOC_CLK_CFG_M_MASK) + 1) * 2;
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

/* Context: any. A read of the system register block at `offset`. */
u32 velmar_chip_regs_read(u32 offset)
{
	struct velmar_chip c;

	velmar_chip_get(&c);
	switch (offset) {
	case SOC_SYS_CLK_CFG:
		return c.clock_config;
	case SOC_SYS_CHIP_ID:
		return c.chip_id;
	case SOC_SYS_CLK_SEL:
		return c.clock_select;
	case SOC_SYS_BUS_DIV:
		return c.bus_divider;
	default:
		velmar_bus_error("read of an unknown chip register",
				 SOC_SYS_BASE + offset);
		return 0xFFFFFFFFu;
	}
}
