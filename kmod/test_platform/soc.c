// SPDX-License-Identifier: GPL-2.0
/*
 * The chip's register window: soc_read32/soc_write32 at the addresses of
 * the uncached segment, routed to the two blocks the module uses (their
 * map is platform/soc_regs.h): the system registers, read-only, here, and
 * the timers in bus_timer2.c.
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

static u32 chip_regs_read(u32 offset)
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

/* Context: any. One 32-bit register read. */
u32 soc_read32(u32 addr)
{
	if (addr - SOC_SYS_BASE < SOC_SYS_SIZE)
		return chip_regs_read(addr - SOC_SYS_BASE);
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
