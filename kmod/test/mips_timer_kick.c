// SPDX-License-Identifier: GPL-2.0
/*
 * For the MIPS test kernel under QEMU's software emulation only: gives each
 * CPU back the timer interrupt that the secondary CPU's start can take from
 * it.
 *
 * When CPU1 comes up, the counter synchronisation (sync-r4k.c) sets both
 * Count registers and then, on each CPU, writes Compare as Count + 100
 * without checking it. Reading Count ends QEMU's translated block, and
 * translating the next one (which holds the write) takes longer than those
 * 100 counts, so the write lands behind Count (on CPU0 at every boot, on
 * CPU1 now and then): that CPU's next timer interrupt waits until its
 * 32-bit Count wraps round to Compare (about 26 s at the emulated 166 MHz
 * count), and meanwhile it runs no timers and RCU stalls. A real processor
 * makes the 100 counts and never needs this.
 *
 * Loaded before anything else, this sets every CPU's Compare a few
 * milliseconds ahead from an interrupt-off call on that CPU; the interrupt
 * comes, and its handler programs the tick as always (it checks its own
 * writes against Count). A tick that was already working is delayed once,
 * by that much. The guest's /init then checks that every CPU's timer count
 * rises.
 *
 * It also tells where the kernel's tick count is in physical memory, and
 * its rate (clock_phys, clock_hz): kernel-test's watchdog reads the count
 * through QEMU's monitor when the guest's heartbeat stops, to tell a guest
 * that still keeps time (slow, its programs starved of the emulator's
 * threads) from one that has stopped.
 */
#include <linux/io.h>
#include <linux/jiffies.h>
#include <linux/module.h>
#include <linux/smp.h>
#include <asm/mipsregs.h>

/* Count ticks to the interrupt: 6 ms at 166 MHz, far beyond a translation. */
#define KICK_COUNTS 1000000

/*
 * Context: hard interrupt (IPI) on each CPU, interrupts off. Should the write
 * land behind Count all the same (the emulator's thread held up), it is
 * made again further ahead, as the clockevent's own programming does.
 */
static void mips_timer_kick_cpu(void *unused)
{
	u32 delta, compare;

	for (delta = KICK_COUNTS; delta < 1U << 30; delta *= 2) {
		compare = read_c0_count() + delta;
		write_c0_compare(compare);
		if ((s32)(read_c0_count() - compare) < 0)
			break;
	}
}

static unsigned long clock_phys;
module_param(clock_phys, ulong, 0444);
MODULE_PARM_DESC(clock_phys, "physical address of jiffies (read-only)");
static unsigned int clock_hz = HZ;
module_param(clock_hz, uint, 0444);
MODULE_PARM_DESC(clock_hz, "jiffies per second (read-only)");

static int __init mips_timer_kick_init(void)
{
	clock_phys = virt_to_phys((const void *)&jiffies);
	on_each_cpu(mips_timer_kick_cpu, NULL, 1);
	return 0;
}

static void __exit mips_timer_kick_exit(void) {}

module_init(mips_timer_kick_init);
module_exit(mips_timer_kick_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"QEMU test kernel: restarts the CPUs' timers after SMP start");
