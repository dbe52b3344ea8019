// SPDX-License-Identifier: GPL-2.0
/*
 * bench PATH BATCHES: the module's packet paths timed inside the kernel,
 * with the guest's clock. Under QEMU with -icount shift=0 one guest
 * nanosecond is one instruction, so the figures are instruction counts.
 *
 * Each path has a queue of its own (allocated and configured through the
 * hooks, as a driver does) and runs in batches: the state is put back
 * where a batch starts (not timed), the batch is timed, and every answer,
 * transmit and free is checked afterwards, so that no figure is printed for
 * a path that was not taken. A batch runs with bottom halves off, as a
 * driver's transmit path does; the printed figure is the median batch's
 * time per operation.
 *
 *   pass_unlimited  the entry, queue not limited
 *   pass_charged    the entry's charged pass
 *   append          the entry, queue in shaping: appended
 *   drop_full       the entry, queue in shaping, FIFO full: freed
 *   car_conform     CAR (qos_car on): charged, marked, transmitted
 *   car_exceed      CAR (qos_car on): marked, handed back
 *   dequeue         line 7 and the tasklet it schedules, per packet sent
 *   round_trip      the entries, then line 7 and the tasklet, per packet
 *   irq_entry       a self-interrupt that raises nothing, per interrupt
 *   floor           one bucket under spin_lock_irqsave, through a pointer
 *
 * Line 7 is raised inside a real interrupt (a self-interrupt), so the
 * dequeue and the round trip include the kernel's interrupt entry and exit
 * and the softirq run on the way out, once per batch.
 *
 * Output: "PATH ops N ns T per_op X.Y" or the reason it could not run.
 * A path that fails leaves its batch's buffers to the module or to the
 * kernel's leak, never frees one twice.
 */
#include <linux/irq_work.h>
#include <linux/irqflags.h>
#include <linux/kernel.h>
#include <linux/ktime.h>
#include <linux/math64.h>
#include <linux/netdevice.h>
#include <linux/rcupdate.h>
#include <linux/skbuff.h>
#include <linux/slab.h>
#include <linux/sort.h>
#include <linux/spinlock.h>
#include <linux/string.h>

#include "platform/hooks.h"
#include "test_platform.h"

#define BENCH_BATCH 256 /* packets per batch */
#define BENCH_LEN   64	/* bytes per packet */
#define BENCH_FAST \
	1000000u /* kbps: bucket 32000000 bits, refill 1000000 bits/ms */
#define BENCH_SLOW	  1u   /* kbps: bucket 12800 bits, the least */
#define BENCH_FIFO	  256u /* q_max_len at load */
#define BENCH_BATCHES_MAX 1001

struct bench_run {
	u32 q;				  /* the path's queue */
	struct sk_buff *skb[BENCH_BATCH]; /* the batch's buffers */
	u32 n;				  /* buffers in the batch */
	int sum;			  /* answers of the last batch */
	u64 xmits0;			  /* transmits before the batch */
	u32 entries0;			  /* self-interrupts before the batch */
	const char *why;		  /* set when the path cannot run */
};

static u64 bench_xmits;

/*
 * The queues' transmit callback: counts, and leaves a batch's buffer to the
 * bench, which sends it again. A buffer of another length is one of the
 * set-up packets, sent once: it is freed here.
 * Context: the module's tasklet, or the caller's in CAR mode.
 */
static int bench_xmit(struct sk_buff *skb)
{
	WRITE_ONCE(bench_xmits, bench_xmits + 1);
	if (skb->len != BENCH_LEN)
		dev_kfree_skb_any(skb);
	return 0;
}

static struct sk_buff *bench_alloc(u32 len)
{
	struct sk_buff *skb = alloc_skb(len, GFP_KERNEL);

	if (skb)
		skb_put_zero(skb, len);
	return skb;
}

static int fill(struct bench_run *r, u32 n, u32 len)
{
	u32 i;

	for (i = 0; i < n; i++) {
		r->skb[i] = bench_alloc(len);
		if (!r->skb[i]) {
			r->n = i;
			r->why = "out of memory";
			return -ENOMEM;
		}
	}
	r->n = n;
	return 0;
}

/* The buffers the bench still holds (not those the module took). */
static void drop_all(struct bench_run *r)
{
	u32 i;

	for (i = 0; i < r->n; i++)
		if (r->skb[i])
			kfree_skb(r->skb[i]);
	r->n = 0;
}

static int enqueue(struct sk_buff *skb, u32 q)
{
	int (*hook)(struct sk_buff *, u32) =
		READ_ONCE(soft_ratelimit_enqueue_hook);

	return hook ? hook(skb, q) : -1;
}

/* One packet outside the timed region: its answer. */
static int send_one(struct bench_run *r, u32 len)
{
	struct sk_buff *skb = bench_alloc(len);
	int a;

	if (!skb)
		return -1;
	rcu_read_lock_bh();
	a = enqueue(skb, r->q);
	rcu_read_unlock_bh();
	if (a == 0)
		kfree_skb(skb);
	return a;
}

static bool set_rate(struct bench_run *r, u32 kbps)
{
	int (*hook)(u32, u32, ratelimit_xmit_t) =
		READ_ONCE(soft_ratelimit_set_queue_hook);

	if (!hook || hook(r->q, kbps, bench_xmit) != 1) {
		r->why = "the rate was refused";
		return false;
	}
	return true;
}

static void entries(struct bench_run *r)
{
	int s = 0;
	u32 i;

	rcu_read_lock_bh();
	for (i = 0; i < r->n; i++)
		s += enqueue(r->skb[i], r->q);
	rcu_read_unlock_bh();
	r->sum = s;
}

/*
 * Line 7 entered as the kernel enters any interrupt. irq_enter and irq_exit
 * are not exported to modules, so the bench raises a real one: an irq_work,
 * which the CPU delivers as a self-interrupt. Its entry does irq_enter,
 * the handler raises line 7 through generic_handle_irq, and irq_exit runs
 * the softirqs it left pending, the module's tasklet among them.
 */
static bool irq_raise_line; /* the self-interrupt raises line 7 */
static u32 irq_entries;	    /* self-interrupts taken */

/* Context: hard interrupt, local interrupts off. */
static void bench_irq(struct irq_work *w)
{
	WRITE_ONCE(irq_entries, irq_entries + 1);
	if (READ_ONCE(irq_raise_line))
		velmar_irq_line_raise();
}

static struct irq_work bench_irq_work = IRQ_WORK_INIT_HARD(bench_irq);

/* Context: process, interrupts on. Returns when the interrupt has been taken. */
static void self_interrupt(bool raise_line)
{
	WRITE_ONCE(irq_raise_line, raise_line);
	irq_work_queue(&bench_irq_work);
	irq_work_sync(&bench_irq_work);
}

static void interrupt(void)
{
	self_interrupt(true);
}

static bool can_interrupt(struct bench_run *r)
{
	if (arch_irq_work_has_interrupt())
		return true;
	r->why = "this CPU has no self-interrupt for irq_work";
	return false;
}

/* ---- the floor ---- */

static DEFINE_SPINLOCK(floor_lock);
static u32 floor_tokens;

static noinline int floor_charge(u32 len)
{
	u32 cost = len * 8;
	unsigned long flags;
	int r = 1;

	spin_lock_irqsave(&floor_lock, flags);
	if (floor_tokens >= cost) {
		floor_tokens -= cost;
		r = 0;
	}
	spin_unlock_irqrestore(&floor_lock, flags);
	return r;
}

static int (*volatile floor_fn)(u32 len) = floor_charge;

/* ---- paths ---- */

enum bench_path {
	P_PASS_UNLIMITED,
	P_PASS_CHARGED,
	P_APPEND,
	P_DROP_FULL,
	P_CAR_CONFORM,
	P_CAR_EXCEED,
	P_DEQUEUE,
	P_ROUND_TRIP,
	P_IRQ_ENTRY,
	P_FLOOR,
	P_COUNT
};

static const char *const path_names[P_COUNT] = {
	"pass_unlimited", "pass_charged", "append",  "drop_full",
	"car_conform",	  "car_exceed",	  "dequeue", "round_trip",
	"irq_entry",	  "floor",
};

/* Sets the path up once; false with r->why when it cannot run. */
static bool setup(enum bench_path p, struct bench_run *r)
{
	int (*alloc)(u32) = READ_ONCE(soft_ratelimit_allocatequeue_hook);
	int first;
	u32 i;

	if (p == P_FLOOR)
		return true;
	if (p == P_IRQ_ENTRY)
		return can_interrupt(r);
	if (!alloc) {
		r->why = "the module is not loaded";
		return false;
	}
	first = alloc(1);
	if (first < 0) {
		r->why = "no free queue";
		return false;
	}
	r->q = first;
	switch (p) {
	case P_PASS_UNLIMITED:
		return true;
	case P_PASS_CHARGED:
	case P_CAR_CONFORM:
		return set_rate(r, BENCH_FAST);
	case P_APPEND:
		return true; /* each batch configures afresh */
	case P_DROP_FULL:
	case P_CAR_EXCEED:
		if (!set_rate(r, BENCH_SLOW))
			return false;
		/* spend the bucket: one packet of its whole size */
		if (send_one(r,
			     p == P_CAR_EXCEED ? 12800 / 8 - 24 : 12800 / 8) !=
		    (p == P_CAR_EXCEED)) {
			r->why =
				p == P_CAR_EXCEED ?
					"CAR is off or the bucket did not conform" :
					"a packet of the bucket's size did not pass";
			return false;
		}
		for (i = 0; p == P_DROP_FULL && i < BENCH_FIFO; i++)
			if (send_one(r, BENCH_LEN) != 1) {
				r->why = "the FIFO did not take its packets";
				return false;
			}
		return true;
	case P_DEQUEUE:
	case P_ROUND_TRIP:
		if (!can_interrupt(r) || !set_rate(r, BENCH_FAST))
			return false;
		/* spend the bucket with whole-bucket packets, then one more queues */
		for (i = 0; i < 32000000 / 12000 + 1; i++)
			if (send_one(r, 1500) == 1)
				break;
		if (i > 32000000 / 12000) {
			r->why = "the queue did not go into shaping";
			return false;
		}
		interrupt(); /* sends the queued one from the refilled bucket */
		return true;
	default:
		return false;
	}
}

static int prepare(enum bench_path p, struct bench_run *r, u32 batch)
{
	r->xmits0 = READ_ONCE(bench_xmits);
	r->entries0 = READ_ONCE(irq_entries);
	switch (p) {
	case P_PASS_CHARGED:
	case P_CAR_CONFORM:
		/* a full bucket before the batches could empty it */
		if (batch % 64 == 0 && !set_rate(r, BENCH_FAST))
			return -EINVAL;
		return r->n ? 0 : fill(r, BENCH_BATCH, BENCH_LEN);
	case P_APPEND:
		/* an empty FIFO (the configuration frees the last batch), the
		 * bucket spent, the queue in shaping */
		r->n = 0;
		if (!set_rate(r, BENCH_SLOW) || send_one(r, 12800 / 8) != 0 ||
		    send_one(r, BENCH_LEN) != 1) {
			r->why = "could not put the queue into shaping";
			return -EINVAL;
		}
		return fill(r, BENCH_FIFO - 1, BENCH_LEN);
	case P_DROP_FULL:
		return fill(r, BENCH_BATCH, BENCH_LEN);
	case P_DEQUEUE:
		if (r->n == 0 && fill(r, BENCH_BATCH, BENCH_LEN))
			return -ENOMEM;
		entries(r); /* not timed: the batch times the hand-off */
		return 0;
	case P_FLOOR:
		floor_tokens = 32000000;
		r->n = BENCH_BATCH;
		return 0;
	case P_IRQ_ENTRY:
		return 0;
	default:
		return r->n ? 0 : fill(r, BENCH_BATCH, BENCH_LEN);
	}
}

static void timed(enum bench_path p, struct bench_run *r)
{
	u32 i;
	int s;

	switch (p) {
	case P_DEQUEUE:
		interrupt();
		break;
	case P_ROUND_TRIP:
		entries(r);
		interrupt();
		break;
	case P_FLOOR:
		s = 0;
		for (i = 0; i < r->n; i++)
			s += floor_fn(BENCH_LEN);
		r->sum = s;
		break;
	case P_IRQ_ENTRY:
		for (i = 0; i < BENCH_BATCH; i++)
			self_interrupt(false);
		break;
	default:
		entries(r);
		break;
	}
}

static const char *check(enum bench_path p, struct bench_run *r)
{
	u64 sent = READ_ONCE(bench_xmits) - r->xmits0;

	switch (p) {
	case P_PASS_UNLIMITED:
	case P_PASS_CHARGED:
	case P_FLOOR:
		return r->sum == 0 && sent == 0 ? NULL :
						  "a packet was not passed";
	case P_APPEND:
		r->n = 0; /* the module holds them */
		return r->sum == BENCH_FIFO - 1 && sent == 0 ?
			       NULL :
			       "a packet was not appended";
	case P_DROP_FULL:
		r->n = 0; /* the module freed them */
		return r->sum == BENCH_BATCH && sent == 0 ?
			       NULL :
			       "a packet was not dropped";
	case P_CAR_CONFORM:
		return r->sum == BENCH_BATCH && sent == BENCH_BATCH ?
			       NULL :
			       "a packet did not conform (is CAR on?)";
	case P_CAR_EXCEED:
		return r->sum == 0 && sent == 0 ?
			       NULL :
			       "a packet conformed (is CAR on?)";
	case P_DEQUEUE:
	case P_ROUND_TRIP:
		return r->sum == BENCH_BATCH && sent == BENCH_BATCH &&
				       READ_ONCE(irq_entries) - r->entries0 ==
					       1 ?
			       NULL :
			       "the interrupt did not send the batch";
	case P_IRQ_ENTRY:
		return READ_ONCE(irq_entries) - r->entries0 == BENCH_BATCH &&
				       sent == 0 ?
			       NULL :
			       "an interrupt was not taken";
	default:
		return "no such path";
	}
}

static void teardown(enum bench_path p, struct bench_run *r)
{
	int (*recycle)(u32, u32) = READ_ONCE(soft_ratelimit_recyclequeue_hook);

	if (p != P_FLOOR && p != P_IRQ_ENTRY && recycle)
		recycle(r->q, 1); /* frees what the module still holds */
	drop_all(r);
}

static int cmp_u64(const void *a, const void *b)
{
	u64 x = *(const u64 *)a, y = *(const u64 *)b;

	return x < y ? -1 : x > y;
}

int velmar_bench_command(int argc, char **argv, struct seq_buf *o)
{
	struct bench_run *r;
	enum bench_path p;
	u64 *ns, med;
	u32 batches, b;
	int err = 0;

	if (velmar_want_args(argc, argv, 2, 2, o))
		return -EINVAL;
	for (p = 0; p < P_COUNT && strcmp(argv[1], path_names[p]); p++)
		;
	if (p == P_COUNT) {
		seq_buf_printf(o, "bench: unknown path '%s'\n", argv[1]);
		return -EINVAL;
	}
	if (velmar_parse_u32(argv[2], "bench BATCHES", &batches, o))
		return -EINVAL;
	if (batches < 1 || batches > BENCH_BATCHES_MAX) {
		seq_buf_printf(o, "bench BATCHES: %u is not in 1..%u\n",
			       batches, BENCH_BATCHES_MAX);
		return -EINVAL;
	}
	r = kzalloc(sizeof(*r), GFP_KERNEL);
	ns = kcalloc(batches, sizeof(*ns), GFP_KERNEL);
	if (!r || !ns) {
		kfree(r);
		kfree(ns);
		return -ENOMEM;
	}
	if (!setup(p, r))
		goto out;
	for (b = 0; b < batches; b++) {
		const char *bad;
		u64 t0;

		if (prepare(p, r, b))
			break;
		t0 = ktime_get_ns();
		timed(p, r);
		ns[b] = ktime_get_ns() - t0;
		bad = check(p, r);
		if (bad) {
			/* some buffers may be the module's: none is freed twice */
			r->why = bad;
			r->n = 0;
			break;
		}
	}
out:
	teardown(p, r);
	if (r->why) {
		seq_buf_printf(o, "%s n/a: %s\n", path_names[p], r->why);
		err = -EIO;
	} else {
		u32 per = p == P_APPEND ? BENCH_FIFO - 1 : BENCH_BATCH;
		u32 rem;
		u64 whole;

		sort(ns, batches, sizeof(*ns), cmp_u64, NULL);
		med = ns[batches / 2];
		whole = div_u64_rem(med, per, &rem);
		seq_buf_printf(o, "%s ops %u ns %llu per_op %llu.%u\n",
			       path_names[p], per, med, whole, rem * 10 / per);
	}
	kfree(ns);
	kfree(r);
	return err;
}
