/*
 * Bus timer 2 and the chip's bus clock.
 *
 * The timer counts one tick per two bus-clock cycles, so one refill interval
 * of T us at a bus clock of F MHz is
 *
 *     load = F [MHz] * T [us] / 2     ticks (an odd product loses its last bit)
 *
 * The bus clock is known only in whole MHz (fractions truncated), so the real
 * period can be shorter than T by up to one part in F: 216.666 MHz taken as
 * 216 gives 996.9 us for 1000 us.
 *
 * Each operation is a read-modify-write of the one timer control register
 * that changes only timer 2's own bit and writes every other bit back as
 * read. Unserialised, an acknowledge in the interrupt on another processor
 * that read the register during a start (run bit clear) and writes it back
 * after would leave timer 2 stopped while queues are limited, and one that
 * read it before a stop would start it again. bus_timer2_lock serialises the
 * three sequences against one another; the register has no other user in
 * the module.
 */
#include "timer/bus_timer2.h"

#include "core/state.h"
#include "platform/kernel.h"
#include "platform/soc.h"
#include "platform/soc_regs.h"

/* Register addresses. */
#define TIMER_CTRL_REG	(SOC_TIMER_BASE + SOC_TIMER_CTRL)
#define TIMER2_LOAD_REG (SOC_TIMER_BASE + SOC_TIMER2_LOAD)
#define CHIP_ID_REG	(SOC_SYS_BASE + SOC_SYS_CHIP_ID)
#define CLK_SEL_REG	(SOC_SYS_BASE + SOC_SYS_CLK_SEL)
#define CLK_CFG_REG	(SOC_SYS_BASE + SOC_SYS_CLK_CFG)
#define BUS_DIV_REG	(SOC_SYS_BASE + SOC_SYS_BUS_DIV)

/* Guards the timer control register's read-modify-write sequences. */
static DEFINE_SPINLOCK(bus_timer2_lock);

/* Context: process (module start), before line 7 is requested. */
void bus_timer2_lock_init(void)
{
	spin_lock_init(&bus_timer2_lock);
}

/* Chip code 5: bus clock bases picked by clock select bits 10..9, 10 kHz. */
static constexpr u32 chip5_base[4] = SOC_CHIP5_BUS_BASE_10KHZ;

/**
 * sel_bit() - Is bit @n of the clock select value set?
 * @sel: clock select register value
 * @n: bit number
 *
 * Return: true when it is set.
 */
static bool sel_bit(u32 sel, unsigned int n)
{
	return sel & BIT(n);
}

/**
 * chip5_bus_clock() - Bus clock of chip code 5, in MHz.
 * @sel: clock select register value
 *
 * A divider field of 0 is taken as 1: the base undivided.
 *
 * Return: the clock.
 */
static u32 chip5_bus_clock(u32 sel)
{
	u32 pick = (sel_bit(sel, 10) ? 2u : 0u) | (sel_bit(sel, 9) ? 1u : 0u);
	u32 d = (soc_read32(BUS_DIV_REG) >> SOC_BUS_DIV_SHIFT) &
		SOC_BUS_DIV_MASK;

	if (d == 0)
		d = 1;
	return chip5_base[pick] / d / 100;
}

/**
 * chip4_bus_clock() - Bus clock of chip code 4, in MHz.
 * @sel: clock select register value
 *
 * Return: the clock.
 */
static u32 chip4_bus_clock(u32 sel)
{
	if (sel_bit(sel, 31))
		return 25;
	if (!sel_bit(sel, 25))
		return 140;
	if (sel_bit(sel, 9))
		return sel_bit(sel, 26) ? 175 : 233;
	return sel_bit(sel, 26) ? 125 : 166;
}

/**
 * pll_bus_clock() - Bus clock from the PLL configuration, in MHz.
 *
 * For chip codes without a row of their own: (N + 1) * 3 / ((M + 1) * 2).
 *
 * Return: the clock, 0 when the configuration gives none.
 */
static u32 pll_bus_clock(void)
{
	u32 cfg = soc_read32(CLK_CFG_REG);
	u32 n = cfg >> SOC_CLK_CFG_N_SHIFT;
	u32 m = cfg & SOC_CLK_CFG_M_MASK;

	return ((n + 1) * 3) / ((m + 1) * 2);
}

extern "C" {

/**
 * bus_timer2_bus_clock() - The bus clock in whole MHz.
 *
 * Reads the chip identification register and, as the chip code requires,
 * the clock select, clock configuration or bus divider register.
 *
 * Context: any.
 * Return: the clock, 0 when the configuration gives none.
 */
u32 bus_timer2_bus_clock(void)
{
	u32 code = soc_read32(CHIP_ID_REG) >> SOC_CHIP_CODE_SHIFT;
	u32 sel;

	switch (code) {
	case 1:
	case 2:
		return 102;
	case 3:
		sel = soc_read32(CLK_SEL_REG);
		if (sel_bit(sel, 31))
			return 25;
		return sel_bit(sel, 9) ? 200 : 166;
	case 4:
		return chip4_bus_clock(soc_read32(CLK_SEL_REG));
	case 5:
		sel = soc_read32(CLK_SEL_REG);
		return sel_bit(sel, 31) ? 32 : chip5_bus_clock(sel);
	case 6:
		sel = soc_read32(CLK_SEL_REG);
		return sel_bit(sel, 31) ? 32 : 135;
	default:
		return pll_bus_clock();
	}
}
}

/**
 * bus_timer2_load() - Ticks in one interval.
 * @clock: bus clock, MHz
 * @interval: refill period, us
 *
 * The product is formed in 64 bits and clamped to the register, so an
 * interval too long for it gives the longest period instead of a wrapped,
 * short one.
 *
 * Return: the load value, 0 for an interval of 0 or less.
 */
static u32 bus_timer2_load(u32 clock, s32 interval)
{
	u64 ticks;

	if (interval <= 0)
		return 0;
	ticks = ((u64)clock * (u32)interval) >> 1;
	return ticks > U32_MAX ? U32_MAX : (u32)ticks;
}

extern "C" {

/**
 * start_bus_timer2() - Program one refill interval and start timer 2.
 *
 * Exactly three register writes, in this order: control with timer 2
 * stopped, load, control with timer 2 running; every other control bit is
 * written back as read at the beginning. A start on a running timer begins a
 * fresh period with the new load.
 *
 * Context: any. Takes and releases bus_timer2_lock.
 */
void start_bus_timer2(void)
{
	unsigned long flags;
	u32 ctrl;
	u32 load;

	spin_lock_irqsave(&bus_timer2_lock, flags);
	ctrl = soc_read32(TIMER_CTRL_REG);
	soc_write32(TIMER_CTRL_REG, ctrl & ~SOC_TIMER_CTRL_T2_RUN);
	load = bus_timer2_load(bus_timer2_bus_clock(),
			       READ_ONCE(q_update_token_interval));
	soc_write32(TIMER2_LOAD_REG, load);
	soc_write32(TIMER_CTRL_REG, ctrl | SOC_TIMER_CTRL_T2_RUN);
	spin_unlock_irqrestore(&bus_timer2_lock, flags);
}

/**
 * stop_bus_timer2() - Clear timer 2's run bit; the load register is left alone.
 *
 * Context: any. Takes and releases bus_timer2_lock.
 */
void stop_bus_timer2(void)
{
	unsigned long flags;

	spin_lock_irqsave(&bus_timer2_lock, flags);
	soc_write32(TIMER_CTRL_REG,
		    soc_read32(TIMER_CTRL_REG) & ~SOC_TIMER_CTRL_T2_RUN);
	spin_unlock_irqrestore(&bus_timer2_lock, flags);
}

/**
 * ack_bus_timer2() - Acknowledge timer 2's interrupt.
 *
 * Context: hard interrupt (the refill handler). Takes and releases
 * bus_timer2_lock.
 */
void ack_bus_timer2(void)
{
	unsigned long flags;

	spin_lock_irqsave(&bus_timer2_lock, flags);
	soc_write32(TIMER_CTRL_REG,
		    soc_read32(TIMER_CTRL_REG) | SOC_TIMER_CTRL_T2_INT);
	spin_unlock_irqrestore(&bus_timer2_lock, flags);
}
}
