/*
 * velmar/softqdma_ratelimit: the rate of queue 40, the soft QDMA path's one
 * queue, in kbps. It is the only way to set that rate, and so the only way
 * to take the queue out of shaping. A write of 0..1000000 (compared as an
 * unsigned number, so every negative number is out of range) configures the
 * queue as rate configuration does, without a transmit callback: queue 40's
 * packets leave through the QDMA dequeue hook. A text without a number is a
 * write of 0. A read prints the rate as configured, before the margin.
 */
#include "control/control.h"
#include "control/write_convention.h"
#include "core/state.h"
#include "queues/queues.h"

#define QDMA_RATE_FILE_LIMIT 32 /* bytes: a write must be shorter */

extern "C" {

/**
 * soft_qdma_ratelimit_read_proc() - Read handler of velmar/softqdma_ratelimit.
 *
 * Prints queue 40's rate as configured, before the margin.
 *
 * Context: process (reader).
 * Return: CTL_READ_NOTHING.
 */
int soft_qdma_ratelimit_read_proc(char *, char **, off_t, int, int *, void *)
{
	printk("%10d(kbps)\n",
	       (s32)READ_ONCE(pktRatelimitGlobal[SOFT_QDMA_QUEUE_IDX].rate));
	return CTL_READ_NOTHING;
}

/**
 * soft_qdma_ratelimit_write_proc() - Write handler of velmar/softqdma_ratelimit.
 * @buffer: the writer's text
 * @count: bytes in @buffer
 *
 * Context: process (writer); copies from user memory. Takes
 * ratelimit_config_lock, then queue 40's pktRatelimitLock.
 * Return: @count, or the write convention's refusal.
 */
int soft_qdma_ratelimit_write_proc(struct file *, const char __user *buffer,
				   unsigned long count, void *)
{
	char buf[QDMA_RATE_FILE_LIMIT];
	s32 value = 0; /* kbps */
	int err;

	err = ctl_write_fetch(buf, sizeof(buf), buffer, count);
	if (err)
		return err;
	sscanf(buf, "%d", &value);
	if ((u32)value > QDMA_RATE_MAX) {
		printk("echo ratelimit(kbps) > /proc/velmar/softqdma_ratelimit\n");
		printk("Example:echo 100000 > /proc/velmar/softqdma_ratelimit\n");
		return (int)count;
	}
	ratelimit_apply_rate(SOFT_QDMA_QUEUE_IDX, (u32)value, NULL);
	return (int)count;
}
}
