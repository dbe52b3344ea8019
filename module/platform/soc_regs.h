/*
 * The chip's registers the module uses: one map, written in C, for the
 * module, its glue, the kernel's test platform and the userspace host's
 * device models alike. Addresses are in the uncached segment (physical
 * address + 0xA0000000); each register is one 32-bit word.
 *
 * What a register does lives with its device model (host/soc/ and
 * kmod/test_platform/); how the module derives its bus clock from the
 * clock registers lives in timer/bus_timer2.cpp.
 */
#ifndef VELMAR_PLATFORM_SOC_REGS_H
#define VELMAR_PLATFORM_SOC_REGS_H

/* ---- system registers: identification and clocks, read only ---- */
#define SOC_SYS_BASE 0xBFB00000u
#define SOC_SYS_SIZE 0x100u /* bytes decoded by the block */

#define SOC_SYS_CLK_CFG 0x58u /* clock configuration: N, M */
#define SOC_SYS_CHIP_ID 0x64u /* chip identification: chip code */
#define SOC_SYS_CLK_SEL 0x8Cu /* clock select */
#define SOC_SYS_BUS_DIV 0xF8u /* bus divider: d */

#define SOC_CHIP_CODE_SHIFT 16	  /* chip identification: code, bits 16..31 */
#define SOC_CLK_CFG_N_SHIFT 16	  /* clock configuration: N, bits 16..31 */
#define SOC_CLK_CFG_M_MASK  0x1Fu /* clock configuration: M, bits 0..4 */
#define SOC_BUS_DIV_SHIFT   3	  /* bus divider: d, bits 3..5 */
#define SOC_BUS_DIV_MASK    0x7u

/*
 * Chip code 5 with clock select bit 31 clear: the bus clock's base, in
 * 10 kHz, picked by clock select bits 10..9 and divided by d. An
 * initializer, so that C and C++ each keep the table in their own array.
 */
/* clang-format off */
#define SOC_CHIP5_BUS_BASE_10KHZ { 75000u, 65000u, 50000u, 25000u }
/* clang-format on */

/* ---- timer block: bus timer 2 ---- */
#define SOC_TIMER_BASE 0xBFBF0100u
#define SOC_TIMER_SIZE 0x100u /* bytes decoded by the block */

#define SOC_TIMER_CTRL	0x00u /* timer control */
#define SOC_TIMER2_LOAD 0x14u /* ticks: timer 2 period */

#define SOC_TIMER_CTRL_T2_RUN (1u << 2) /* timer 2 counts while set */
/* timer 2 interrupt: reads 1 while pending; writing 1 acknowledges it */
#define SOC_TIMER_CTRL_T2_INT (1u << 18)

#define SOC_TIMER2_IRQ		   7 /* interrupt line of timer 2 */
#define SOC_TIMER2_CYCLES_PER_TICK 2 /* bus-clock cycles per timer tick */

#endif
