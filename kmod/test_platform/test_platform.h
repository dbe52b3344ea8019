/* SPDX-License-Identifier: GPL-2.0 */
/* Internals of velmar_test_platform.ko shared between its files. */
#ifndef VELMAR_TEST_PLATFORM_INTERNAL_H
#define VELMAR_TEST_PLATFORM_INTERNAL_H

#include <linux/seq_buf.h>
#include <linux/types.h>

#include "platform/hooks.h"
#include "platform/soc_regs.h"
#include "velmar_test_platform.h"

/* Chip configuration: the identification and clock registers. */
struct velmar_chip {
	u32 chip_id; /* chip code in bits 16..31 */
	u32 clock_select;
	u32 clock_config; /* N in bits 16..31, M in bits 0..4 */
	u32 bus_divider;  /* d in bits 3..5 */
};

/* chip.c: the chip's configuration, its system registers, bus errors. */
void velmar_chip_set(const struct velmar_chip *c);
void velmar_chip_get(struct velmar_chip *c);
u32 velmar_chip_regs_read(u32 offset);
/* The bus clock the chip really runs at: num / den Hz, never 0. */
void velmar_true_bus_clock(const struct velmar_chip *c, u64 *num, u64 *den);
u64 velmar_bus_errors(void);
void velmar_bus_errors_reset(void);
void velmar_bus_error(const char *what, u32 addr);

/* soc.c: the register window, routed to chip.c and bus_timer2.c. */
u32 soc_read32(u32 addr);
void soc_write32(u32 addr, u32 value);

/* irq_line.c: the chip's interrupt line 7 as a Linux interrupt. */
int velmar_irq_line_init(void);
void velmar_irq_line_exit(void);
void velmar_irq_line_raise(void);    /* Context: hard interrupt. */
int velmar_irq_line_hold(bool held); /* another driver holds line 7 */

/* bus_timer2.c: the timer device, its clock and the deterministic tick. */
int velmar_t2_init(void);
void velmar_t2_exit(void);
u32 velmar_t2_read(u32 offset);
void velmar_t2_write(u32 offset, u32 value);
bool velmar_t2_running(void);
u64 velmar_t2_interrupts(void);
u64 velmar_t2_unacknowledged(void);
u64 velmar_t2_missed(void); /* real time: periods not raised */
int velmar_t2_tick(u32 n);  /* -EAGAIN: stopped, no period; Context: process */
void velmar_t2_irq_burst(u32 n); /* line 7 n times, then the tasklet */
int velmar_t2_set_realtime(bool on);
bool velmar_t2_realtime(void);
void velmar_t2_watch(u32 absorb_us); /* the lateness figures start again */
void velmar_t2_lateness(u32 *max_us, u32 *beyond_us, u32 *late_n);
u64 velmar_virtual_ns(void); /* virtual time, advanced by ticks */
void velmar_t2_reset(void);  /* power-on state */

/* module_link.c: what the loaded module registered. */
void velmar_settle_module(void); /* its tasklet has run out */
void velmar_flush_module_log(void);

/* drivers.c: the Wi-Fi and soft QDMA drivers. */
#define VELMAR_PATH_WIFI 0
#define VELMAR_PATH_QDMA 1

struct xmit_count {
	u64 pkts;
	u64 bytes;
};

struct velmar_driver_counts {
	struct xmit_count wifi[RATELIMIT_TABLE_SIZE]; /* by the queue sent on */
	struct xmit_count qdma;
	u64 allocated, released, module_freed;
};

int velmar_drivers_init(void);
void velmar_drivers_exit(void);
void velmar_drivers_reset(void);
int velmar_wifi_alloc(u32 count);
int velmar_wifi_recycle(u32 first, u32 count);
int velmar_wifi_rate(u32 idx, u32 kbps);
int velmar_driver_send_one(u8 path, u32 idx, u32 len, u32 *mark);
#define VELMAR_SEND_BATCH_MAX 256 /* buffers in one batch of sends */
u32 velmar_driver_send_batch(bool qdma, u32 idx, u32 len, u32 n, bool *hooked);
void velmar_qdma_set_hook(bool on);
void velmar_drivers_counts(struct velmar_driver_counts *c);
u64 velmar_wifi_xmitted(u32 idx); /* packets transmitted on queue idx */

/* driver_commands.c: wifi, qdma, stats, skbs, accounted. */
int velmar_drivers_command(int argc, char **argv, struct seq_buf *out);

/* flood.c: senders on other processors, beside the command line. */
int velmar_flood_command(int argc, char **argv, struct seq_buf *out);
void velmar_flood_stop(void);
u64 velmar_drivers_errors(void);
u64 velmar_drivers_live(void);

/* netdev.c: rl0 and rl1, real sockets through the module. */
int velmar_net_command(int argc, char **argv, struct seq_buf *out);
bool velmar_net_owns(struct sk_buff *skb);
void velmar_net_qdma_dequeue(struct sk_buff *skb);
s64 velmar_net_live(void);
u64 velmar_net_errors(void);
void velmar_net_reset(void); /* Context: process; the module not loaded */
void velmar_net_exit(void);

/* bench.c: the module's paths timed with the guest's clock. */
int velmar_bench_command(int argc, char **argv, struct seq_buf *out);

/* args.c: argument checks, with the operator tool's messages. */
int velmar_want_args(int argc, char **argv, int min, int max,
		     struct seq_buf *o);
int velmar_parse_u32(const char *text, const char *what, u32 *v,
		     struct seq_buf *o);

/* faults.c */
void velmar_fault_proc(u32 nth);
void velmar_fault_copy(void);
void velmar_faults_reset(void);

#endif
