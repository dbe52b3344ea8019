// SPDX-License-Identifier: GPL-2.0
/*
 * Senders beside the command line, for the test kernel's SMP runs: each
 * "flood" starts a kernel thread bound to a processor of its own that sends
 * buffers through an enqueue hook in batches (velmar_driver_send_batch: one
 * hook read and one rcu_read_lock_bh section each), while the command line
 * goes on reading dumps, changing settings, reconfiguring queues or
 * unloading the module, and bus timer 2 (in real time) refills from hard
 * interrupts on any processor.
 *
 *   flood wifi IDX LEN COUNT | flood qdma LEN COUNT | flood wait
 *   flood across
 *
 * A flood runs by the order of events, never by how fast it sends: "flood"
 * returns once the new thread's first batch is done, so that whatever the
 * command line does next finds it under way, and the thread sends on until
 * "flood wait" asks it to stop; it stops after a batch that began once the
 * stop was asked, so a flood that outlived an rmmod has sent without the
 * module at least once. COUNT (buffers) only bounds a flood: one that sent
 * all COUNT before "flood wait" fails that wait, naming the bound.
 *
 * "flood across" (after "flood wait") tells whether every flood of the last
 * round sent both with the module behind its hook and without it: that an
 * rmmod in between came while they were all mid-flight.
 */
#include <linux/completion.h>
#include <linux/cpumask.h>
#include <linux/err.h>
#include <linux/kthread.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/string.h>

#include "test_platform.h"

#define FLOODS_MAX	   4
#define FLOOD_FIRST_SEND_S 60 /* s: longest wait for a flood's first batch */

struct flood {
	struct task_struct *task;
	struct completion first; /* its first batch is done */
	struct completion done;	 /* it sends no more */
	bool qdma;
	u32 idx, len, count;
	u32 hooked,
		unhooked; /* batches with and without a module behind the hook */
	bool stop;	  /* "flood wait" asked it to stop */
	bool exhausted;	  /* it sent all COUNT buffers before that */
};

/* Guards floods and nfloods: the command line's. */
static DEFINE_MUTEX(flood_lock);
static struct flood floods[FLOODS_MAX];
static int nfloods;
static struct flood last[FLOODS_MAX]; /* the round "flood wait" ended */
static int nlast;

/*
 * Context: process (the flood's thread). Sends in batches until asked to
 * stop, and one batch more after that (begun once the stop was seen), COUNT
 * buffers at most.
 */
static int flood_main(void *arg)
{
	struct flood *f = arg;
	bool stopping = false, hooked;
	u32 sent = 0, n;

	while (sent < f->count) {
		/* Pairs with flood_stop_all(): what came before it is seen. */
		stopping = smp_load_acquire(&f->stop);
		n = velmar_driver_send_batch(f->qdma, f->idx, f->len,
					     f->count - sent, &hooked);
		if (hooked)
			f->hooked++;
		else
			f->unhooked++;
		if (f->hooked + f->unhooked == 1)
			complete(&f->first);
		sent += n;
		if (stopping)
			break;
		cond_resched();
	}
	f->exhausted = !stopping;
	complete(&f->first);
	complete(&f->done);
	while (!kthread_should_stop()) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 0;
}

static int flood_start(bool qdma, u32 idx, u32 len, u32 count,
		       struct seq_buf *o)
{
	struct flood *f;
	unsigned int nth;
	int cpu;

	if (nfloods == FLOODS_MAX) {
		seq_buf_printf(o, "flood: at most %d at once (flood wait)\n",
			       FLOODS_MAX);
		return -EINVAL;
	}
	f = &floods[nfloods];
	*f = (struct flood){ .qdma = qdma,
			     .idx = idx,
			     .len = len,
			     .count = count };
	init_completion(&f->first);
	init_completion(&f->done);
	f->task = kthread_create(flood_main, f, "velmar_flood%d", nfloods);
	if (IS_ERR(f->task))
		return PTR_ERR(f->task);
	/*
	 * Round the online processors by the flood's number, the first on the
	 * second processor: any two floods send from two processors, wherever
	 * the command line that starts them happens to run.
	 */
	nth = (nfloods + 1) % num_online_cpus();
	for_each_online_cpu(cpu)
		if (nth-- == 0)
			break;
	kthread_bind(f->task, cpu);
	wake_up_process(f->task);
	nfloods++;
	if (!wait_for_completion_timeout(&f->first, FLOOD_FIRST_SEND_S * HZ)) {
		seq_buf_printf(o, "flood: no first batch sent within %d s\n",
			       FLOOD_FIRST_SEND_S);
		return -ETIMEDOUT;
	}
	return 0;
}

/*
 * Context: process. Asks every flood to stop, waits for each and ends its
 * thread. Returns how many had sent all COUNT buffers before the ask.
 */
static int flood_stop_all(struct seq_buf *o)
{
	int i, exhausted = 0;

	mutex_lock(&flood_lock);
	for (i = 0; i < nfloods; i++)
		smp_store_release(&floods[i].stop, true);
	nlast = nfloods;
	while (nfloods) {
		struct flood *f = &floods[--nfloods];

		wait_for_completion(&f->done);
		kthread_stop(f->task);
		last[nfloods] = *f;
	}
	for (i = 0; i < nlast; i++) {
		if (!last[i].exhausted)
			continue;
		exhausted++;
		if (o)
			seq_buf_printf(
				o,
				"flood %d: sent all COUNT %u buffers before flood wait\n",
				i, last[i].count);
	}
	mutex_unlock(&flood_lock);
	return exhausted;
}

void velmar_flood_stop(void)
{
	flood_stop_all(NULL);
}

static void flood_across(struct seq_buf *o)
{
	bool across;
	int i;

	mutex_lock(&flood_lock);
	across = nlast > 0;
	for (i = 0; i < nlast; i++)
		across = across && last[i].hooked && last[i].unhooked;
	if (across)
		seq_buf_printf(o, "every flood ran on across the unload\n");
	for (i = 0; !across && i < nlast; i++)
		seq_buf_printf(
			o, "flood %d: %u batches with the module, %u without\n",
			i, last[i].hooked, last[i].unhooked);
	if (!nlast)
		seq_buf_printf(
			o, "flood across: no flood has ended (flood wait)\n");
	mutex_unlock(&flood_lock);
}

int velmar_flood_command(int argc, char **argv, struct seq_buf *o)
{
	u32 idx = 0, len, count;
	int err;

	if (velmar_want_args(argc, argv, 1, 4, o))
		return -EINVAL;
	if (!strcmp(argv[1], "wait")) {
		if (velmar_want_args(argc, argv, 1, 1, o))
			return -EINVAL;
		return flood_stop_all(o) ? -EINVAL : 0;
	}
	if (!strcmp(argv[1], "across")) {
		if (velmar_want_args(argc, argv, 1, 1, o))
			return -EINVAL;
		flood_across(o);
		return 0;
	}
	if (!strcmp(argv[1], "wifi")) {
		if (velmar_want_args(argc, argv, 4, 4, o) ||
		    velmar_parse_u32(argv[2], "flood wifi IDX", &idx, o) ||
		    velmar_parse_u32(argv[3], "flood wifi LEN", &len, o) ||
		    velmar_parse_u32(argv[4], "flood wifi COUNT", &count, o))
			return -EINVAL;
	} else if (!strcmp(argv[1], "qdma")) {
		if (velmar_want_args(argc, argv, 3, 3, o) ||
		    velmar_parse_u32(argv[2], "flood qdma LEN", &len, o) ||
		    velmar_parse_u32(argv[3], "flood qdma COUNT", &count, o))
			return -EINVAL;
	} else {
		seq_buf_printf(
			o,
			"flood: 'wifi', 'qdma', 'wait' or 'across', not '%s'\n",
			argv[1]);
		return -EINVAL;
	}
	if (!count) {
		seq_buf_printf(o, "flood COUNT: at least 1 buffer\n");
		return -EINVAL;
	}
	if (len > 65535) {
		seq_buf_printf(
			o,
			"flood LEN: at most 65535 bytes in the test kernel\n");
		return -EINVAL;
	}
	mutex_lock(&flood_lock);
	err = flood_start(!strcmp(argv[1], "qdma"), idx, len, count, o);
	mutex_unlock(&flood_lock);
	return err;
}
