/*
 * The two statistics dumps, printed to the kernel log as a table:
 *   velmar/soft_ratelimit_q_info  queues 0..39, five blocks of eight columns
 *   velmar/softqdma_q_info        queue 40 alone
 *
 * A line is an 8-wide label and one 12-wide column per queue (104 or 20
 * characters before the newline). A signed 32-bit value takes at most 11
 * characters, so columns never run together. The counter rows come only
 * while q_info_debug_level is not 0, read once per block.
 *
 * No lock is taken: each value is one word read as it is printed, so every
 * value is one the field really held, but a dump is not a snapshot.
 */
#include "control/control.h"
#include "control/write_convention.h"
#include "core/state.h"

#define DUMP_BLOCK 8 /* queues side by side */

typedef u32 PktRatelimitQueue::*dump_field;

/**
 * dump_header() - The dump's header line: one "queueN" cell per queue.
 * @first: first queue of the block
 * @n: queues in the block
 */
static void dump_header(u32 first, u32 n)
{
	char name[8]; /* "queue40" at most */

	printk("%8s", "");
	for (u32 i = first; i < first + n; i++) {
		sprintf(name, "queue%d", (int)i);
		printk("%12s", name);
	}
	printk("\n");
}

/**
 * dump_row() - One row of the dump: one field of each queue of a block.
 * @label: the row's name
 * @field: the field shown
 * @first: first queue of the block
 * @n: queues in the block
 */
static void dump_row(const char *label, dump_field field, u32 first, u32 n)
{
	printk("%8s", label);
	for (u32 i = first; i < first + n; i++)
		printk("%12d", (s32)READ_ONCE(pktRatelimitGlobal[i].*field));
	printk("\n");
}

/**
 * dump_counters() - The three counter rows of a block.
 * @first: first queue of the block
 * @n: queues in the block
 */
static void dump_counters(u32 first, u32 n)
{
	dump_row("q_in:", &PktRatelimitQueue::q_in, first, n);
	dump_row("q_out:", &PktRatelimitQueue::q_out, first, n);
	dump_row("q_drop:", &PktRatelimitQueue::q_drop, first, n);
}

extern "C" {

/**
 * soft_queue_info_read_proc() - Read handler of velmar/soft_ratelimit_q_info.
 *
 * Dumps queues 0..39 in blocks of DUMP_BLOCK, side by side.
 *
 * Context: process (reader). Changes nothing.
 * Return: CTL_READ_NOTHING.
 */
int soft_queue_info_read_proc(char *, char **, off_t, int, int *, void *)
{
	for (u32 b = 0; b < RATELIMIT_QUEUE_NUM; b += DUMP_BLOCK) {
		dump_header(b, DUMP_BLOCK);
		dump_row("q_len:", &PktRatelimitQueue::q_len, b, DUMP_BLOCK);
		dump_row("rate:", &PktRatelimitQueue::rate, b, DUMP_BLOCK);
		if (debug_counters_on())
			dump_counters(b, DUMP_BLOCK);
		dump_row("q_token:", &PktRatelimitQueue::q_token, b,
			 DUMP_BLOCK);
	}
	return CTL_READ_NOTHING;
}

/**
 * soft_qdma_queue_info_read_proc() - Read handler of velmar/softqdma_q_info.
 *
 * Dumps queue 40.
 *
 * Context: process (reader). Changes nothing.
 * Return: CTL_READ_NOTHING.
 */
int soft_qdma_queue_info_read_proc(char *, char **, off_t, int, int *, void *)
{
	dump_header(SOFT_QDMA_QUEUE_IDX, 1);
	dump_row("q_len:", &PktRatelimitQueue::q_len, SOFT_QDMA_QUEUE_IDX, 1);
	if (debug_counters_on())
		dump_counters(SOFT_QDMA_QUEUE_IDX, 1);
	dump_row("q_token:", &PktRatelimitQueue::q_token, SOFT_QDMA_QUEUE_IDX,
		 1);
	return CTL_READ_NOTHING;
}
}
