// SPDX-License-Identifier: GPL-2.0
/*
 * The platform's Wi-Fi and soft QDMA drivers, as the rate-limit module's
 * callers: they allocate, configure and recycle queues through the hooks,
 * send packet buffers of given lengths and marks through the enqueue hooks,
 * receive what the module transmits, and count everything, so that every
 * buffer is accounted for: handed back, transmitted once, or freed once by
 * the module.
 *
 * A buffer the drivers allocate carries their tag in its control block and
 * their destructor: when the module frees it (dev_kfree_skb_any), the
 * destructor finds no release mark and counts it as freed by the module.
 * Buffers that come back (result 0) or are transmitted are consumed by the
 * driver, which marks them released first.
 *
 * Transmit paths: the Wi-Fi driver's transmit callback, given with every
 * rate, and the QDMA dequeue hook (set unless switched off). Both run in the
 * module's tasklet, or in CAR mode inside the enqueue hook call.
 */
#include <linux/bottom_half.h>
#include <linux/cpu.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "platform/hooks.h"
#include "host.h"


#define TAG_MAGIC 0x56454C4Du /* "VELM" */
#define PATH_WIFI 0
#define PATH_QDMA 1
#define SEND_LIST_MAX 16      /* results listed one by one up to this count */
#define SEND_LEN_MAX 65535u   /* bytes: longest buffer the drivers make */

/*
 * The drivers' tag, behind the first words of the control block (which the
 * kernel's deferred free uses for its own record).
 */
struct skb_tag {
	u32 magic;
	u32 queue;       /* queue the Wi-Fi driver sent it on */
	u32 sent_mark;   /* mark word when handed to the module */
	u8 path;         /* PATH_WIFI or PATH_QDMA */
	u8 xmitted;      /* seen by a transmit path */
	u8 released;     /* consumed by a driver: not a module free */
};

/*
 * The buffer the current send command has inside an enqueue hook call, and
 * the mark word a transmit path saw on it during the call (CAR sends it at
 * once). Only compared, never followed: the transmit path owns the buffer.
 */
static struct sk_buff *in_call_skb;
static bool in_call_xmitted;
static u32 in_call_xmit_mark;

#define TAG_OFFSET 16
static_assert(TAG_OFFSET + sizeof(struct skb_tag) <=
	      sizeof_field(struct sk_buff, cb));

static struct skb_tag *tag(struct sk_buff *skb)
{
	return (struct skb_tag *)(skb->cb + TAG_OFFSET);
}

struct xmit_count {
	u64 pkts;
	u64 bytes;
};

/* Guards the counts; taken with interrupts off from any context. */
static DEFINE_SPINLOCK(count_lock);
static struct xmit_count wifi_xmit[RATELIMIT_TABLE_SIZE];
static struct xmit_count qdma_xmit;
static u64 allocated, released, module_freed, errors;

static void count_error(void)
{
	unsigned long flags;

	spin_lock_irqsave(&count_lock, flags);
	errors++;
	spin_unlock_irqrestore(&count_lock, flags);
}

static void skb_destructor(struct sk_buff *skb)
{
	unsigned long flags;

	spin_lock_irqsave(&count_lock, flags);
	if (tag(skb)->magic != TAG_MAGIC)
		errors++;
	else if (tag(skb)->released)
		released++;
	else
		module_freed++;
	spin_unlock_irqrestore(&count_lock, flags);
}

static struct sk_buff *driver_alloc(u8 path, u32 queue, u32 len, u32 mark)
{
	struct sk_buff *skb = alloc_skb(len, GFP_KERNEL);
	unsigned long flags;

	if (!skb)
		return NULL;
	skb_put_zero(skb, len);
	skb->mark = mark;
	skb->destructor = skb_destructor;
	*tag(skb) = (struct skb_tag){ .magic = TAG_MAGIC, .queue = queue,
				      .sent_mark = mark, .path = path };
	spin_lock_irqsave(&count_lock, flags);
	allocated++;
	spin_unlock_irqrestore(&count_lock, flags);
	return skb;
}

/* The driver is done with the buffer. Context: any. */
static void driver_release(struct sk_buff *skb)
{
	tag(skb)->released = 1;
	dev_kfree_skb_any(skb);
}

static void note_in_call(struct sk_buff *skb)
{
	if (READ_ONCE(in_call_skb) != skb)
		return;
	in_call_xmit_mark = skb->mark;
	WRITE_ONCE(in_call_xmitted, true);
}

/* Transmit callback of every Wi-Fi queue. Context: tasklet or caller's. */
static int wifi_xmit_cb(struct sk_buff *skb)
{
	struct skb_tag *t = tag(skb);
	unsigned long flags;

	if (t->magic != TAG_MAGIC || t->path != PATH_WIFI || t->xmitted) {
		count_error();
		return 0;
	}
	t->xmitted = 1;
	note_in_call(skb);
	spin_lock_irqsave(&count_lock, flags);
	if (t->queue < RATELIMIT_TABLE_SIZE) {
		wifi_xmit[t->queue].pkts++;
		wifi_xmit[t->queue].bytes += skb->len;
	}
	spin_unlock_irqrestore(&count_lock, flags);
	driver_release(skb);
	return 0;
}

/* The QDMA driver's dequeue hook. Context: tasklet or caller's. */
static int qdma_dequeue_cb(struct sk_buff *skb)
{
	struct skb_tag *t = tag(skb);
	unsigned long flags;

	if (t->magic != TAG_MAGIC || t->path != PATH_QDMA || t->xmitted) {
		count_error();
		return 0;
	}
	t->xmitted = 1;
	note_in_call(skb);
	spin_lock_irqsave(&count_lock, flags);
	qdma_xmit.pkts++;
	qdma_xmit.bytes += skb->len;
	spin_unlock_irqrestore(&count_lock, flags);
	driver_release(skb);
	return 0;
}

/*
 * Buffers freed from interrupt context (or with interrupts off) wait on a
 * processor's completion queue for its NET_TX softirq; running every
 * processor's pending softirqs makes the counts final.
 */
static void drain_cpu(struct work_struct *w)
{
	local_bh_disable();
	local_bh_enable();
}

static DEFINE_PER_CPU(struct work_struct, drain_work);

static void drain_deferred_frees(void)
{
	int cpu;

	cpus_read_lock();
	for_each_online_cpu(cpu) {
		INIT_WORK(per_cpu_ptr(&drain_work, cpu), drain_cpu);
		queue_work_on(cpu, system_highpri_wq, per_cpu_ptr(&drain_work, cpu));
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(&drain_work, cpu));
	cpus_read_unlock();
}

/* ---- commands ---- */

/*
 * Without the module behind a hook the drivers work alone: allocation and
 * recycling answer -1, configuration 0, and a send is the driver's own (0).
 */
static int wifi_alloc(int argc, char **argv, struct seq_buf *out)
{
	int (*hook)(u32) = READ_ONCE(soft_ratelimit_allocatequeue_hook);
	u32 count;

	if (velmar_want_args(argc, argv, 2, 2, out) ||
	    velmar_parse_u32(argv[2], "wifi alloc COUNT", &count, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", hook ? hook(count) : -1);
	return 0;
}

static int wifi_recycle(int argc, char **argv, struct seq_buf *out)
{
	int (*hook)(u32, u32) = READ_ONCE(soft_ratelimit_recyclequeue_hook);
	u32 first, count;

	if (velmar_want_args(argc, argv, 3, 3, out) ||
	    velmar_parse_u32(argv[2], "wifi recycle FIRST", &first, out) ||
	    velmar_parse_u32(argv[3], "wifi recycle COUNT", &count, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", hook ? hook(first, count) : -1);
	return 0;
}

/* Queues 0..40 have a transmit callback; a larger index gets none. */
static int wifi_rate(int argc, char **argv, struct seq_buf *out)
{
	int (*hook)(u32, u32, ratelimit_xmit_t) = READ_ONCE(soft_ratelimit_set_queue_hook);
	u32 idx, kbps;

	if (velmar_want_args(argc, argv, 3, 3, out) ||
	    velmar_parse_u32(argv[2], "wifi rate IDX", &idx, out) ||
	    velmar_parse_u32(argv[3], "wifi rate KBPS", &kbps, out))
		return -EINVAL;
	seq_buf_printf(out, "%d\n", hook ? hook(idx, kbps, idx < RATELIMIT_TABLE_SIZE ?
						 wifi_xmit_cb : NULL) : 0);
	return 0;
}

/*
 * Sends one buffer through an enqueue hook, as a driver's transmit path
 * does: with bottom halves off. Adds its result to the line, with the mark
 * when the driver finds it changed; returns the result (or -ENOMEM).
 */
static int send_one(u8 path, u32 idx, u32 len, u32 mark, bool list,
		    struct seq_buf *out, bool first)
{
	struct sk_buff *skb = driver_alloc(path, idx, len, mark);
	int (*wifi_hook)(struct sk_buff *, u32) = READ_ONCE(soft_ratelimit_enqueue_hook);
	int (*qdma_hook)(struct sk_buff *) = READ_ONCE(soft_qdma_ratelimit_enqueue_hook);
	bool xmitted;
	u32 xmit_mark;
	int r = 0;

	if (!skb)
		return -ENOMEM;
	WRITE_ONCE(in_call_xmitted, false);
	WRITE_ONCE(in_call_skb, skb);
	local_bh_disable();
	if (path == PATH_WIFI && wifi_hook)
		r = wifi_hook(skb, idx);
	else if (path == PATH_QDMA && qdma_hook)
		r = qdma_hook(skb);
	local_bh_enable();
	WRITE_ONCE(in_call_skb, NULL);
	xmitted = READ_ONCE(in_call_xmitted);
	xmit_mark = in_call_xmit_mark;
	/*
	 * Result 0: the buffer is the driver's again; it notes a changed mark
	 * and sends the buffer itself. Result 1: the module has it (queued,
	 * freed, or already handed to a transmit path) and the driver does not
	 * touch it again.
	 */
	if (r != 0 && r != 1)
		count_error();
	if (list) {
		if (!first)
			seq_buf_printf(out, " ");
		if (r == 0 && skb->mark != mark)
			seq_buf_printf(out, "%d:0x%x", r, skb->mark);
		else if (r == 1 && xmitted && xmit_mark != mark)
			seq_buf_printf(out, "%d:0x%x", r, xmit_mark);
		else
			seq_buf_printf(out, "%d", r);
	}
	if (r == 0)
		driver_release(skb);
	return r;
}

/*
 * One send without reporting, for senders running beside the command line
 * (flood.c). Returns the hook's result or -ENOMEM.
 */
int velmar_driver_send(bool qdma, u32 idx, u32 len)
{
	struct sk_buff *skb = driver_alloc(qdma ? PATH_QDMA : PATH_WIFI, idx, len, 0);
	int (*wifi_hook)(struct sk_buff *, u32) = READ_ONCE(soft_ratelimit_enqueue_hook);
	int (*qdma_hook)(struct sk_buff *) = READ_ONCE(soft_qdma_ratelimit_enqueue_hook);
	int r = 0;

	if (!skb)
		return -ENOMEM;
	local_bh_disable();
	if (!qdma && wifi_hook)
		r = wifi_hook(skb, idx);
	else if (qdma && qdma_hook)
		r = qdma_hook(skb);
	local_bh_enable();
	if (r != 0 && r != 1)
		count_error();
	if (r == 0)
		driver_release(skb);
	return r;
}

/* Every buffer the drivers made is back, transmitted or freed: none live. */
int velmar_drivers_accounted(int argc, char **argv, struct seq_buf *out)
{
	unsigned long flags;
	u64 a, r, f;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	a = allocated;
	r = released;
	f = module_freed;
	spin_unlock_irqrestore(&count_lock, flags);
	if (a == r + f)
		seq_buf_printf(out, "every packet accounted for\n");
	else
		seq_buf_printf(out, "skb made %llu, back or sent %llu, freed %llu: %lld live\n",
			       a, r, f, (long long)(a - r - f));
	return 0;
}

static int send(u8 path, u32 idx, u32 len, u32 count, u32 mark,
		struct seq_buf *out)
{
	bool list = count <= SEND_LIST_MAX;
	u64 n0 = 0, n1 = 0;
	u32 i;

	if (len > SEND_LEN_MAX) {
		seq_buf_printf(out, "%s send LEN: at most %u bytes in the test kernel\n",
			       path == PATH_WIFI ? "wifi" : "qdma", SEND_LEN_MAX);
		return -EINVAL;
	}
	for (i = 0; i < count; i++) {
		int r = send_one(path, idx, len, mark, list, out, i == 0);

		if (r < 0) {
			seq_buf_printf(out, "\nout of packet buffers\n");
			return -EINVAL;
		}
		if (r == 0)
			n0++;
		else
			n1++;
		cond_resched();
	}
	if (!list)
		seq_buf_printf(out, "0:%llu 1:%llu", n0, n1);
	seq_buf_printf(out, "\n");
	return 0;
}

static int wifi_send(int argc, char **argv, struct seq_buf *out)
{
	u32 idx, len, count = 1, mark = 0;

	if (velmar_want_args(argc, argv, 3, 5, out) ||
	    velmar_parse_u32(argv[2], "wifi send IDX", &idx, out) ||
	    velmar_parse_u32(argv[3], "wifi send LEN", &len, out) ||
	    (argc > 4 && velmar_parse_u32(argv[4], "wifi send COUNT", &count, out)) ||
	    (argc > 5 && velmar_parse_u32(argv[5], "wifi send MARK", &mark, out)))
		return -EINVAL;
	return send(PATH_WIFI, idx, len, count, mark, out);
}

static int qdma_send(int argc, char **argv, struct seq_buf *out)
{
	u32 len, count = 1;

	if (velmar_want_args(argc, argv, 2, 3, out) ||
	    velmar_parse_u32(argv[2], "qdma send LEN", &len, out) ||
	    (argc > 3 && velmar_parse_u32(argv[3], "qdma send COUNT", &count, out)))
		return -EINVAL;
	return send(PATH_QDMA, 0, len, count, 0, out);
}

static int qdma_hook(int argc, char **argv, struct seq_buf *out)
{
	if (velmar_want_args(argc, argv, 2, 2, out))
		return -EINVAL;
	if (!strcmp(argv[2], "on")) {
		WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook, qdma_dequeue_cb);
	} else if (!strcmp(argv[2], "off")) {
		WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook, NULL);
	} else {
		seq_buf_printf(out, "qdma hook: 'on' or 'off', not '%s'\n", argv[2]);
		return -EINVAL;
	}
	return 0;
}

static int stats(int argc, char **argv, struct seq_buf *out)
{
	struct xmit_count w[RATELIMIT_TABLE_SIZE], q;
	unsigned long flags;
	u64 freed;
	int i;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	memcpy(w, wifi_xmit, sizeof(w));
	q = qdma_xmit;
	freed = module_freed;
	spin_unlock_irqrestore(&count_lock, flags);
	for (i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		if (w[i].pkts)
			seq_buf_printf(out, "wifi %d xmit %llu %llu\n", i,
				       w[i].pkts, w[i].bytes);
	seq_buf_printf(out, "qdma xmit %llu %llu\n", q.pkts, q.bytes);
	seq_buf_printf(out, "freed %llu\n", freed);
	return 0;
}

static int skbs(int argc, char **argv, struct seq_buf *out)
{
	unsigned long flags;
	u64 live, freed;

	if (velmar_want_args(argc, argv, 0, 0, out))
		return -EINVAL;
	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	live = allocated - released - module_freed;
	freed = module_freed;
	spin_unlock_irqrestore(&count_lock, flags);
	seq_buf_printf(out, "skb live %llu freed %llu\n", live, freed);
	return 0;
}

/* Buffers made and not yet back, transmitted or freed. Context: process. */
u64 velmar_drivers_live(void)
{
	unsigned long flags;
	u64 live;

	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	live = allocated - released - module_freed;
	spin_unlock_irqrestore(&count_lock, flags);
	return live;
}

/* Errors the drivers saw: a buffer transmitted twice, a foreign buffer. */
u64 velmar_drivers_errors(void)
{
	return READ_ONCE(errors);
}

/*
 * Runs one driver command ("wifi ...", "qdma ...", "stats", "skbs").
 * Returns 0, -EINVAL with the reason in out, or -ENOENT when it is not a
 * driver command.
 */
int velmar_drivers_command(int argc, char **argv, struct seq_buf *out)
{
	if (!strcmp(argv[0], "stats"))
		return stats(argc, argv, out);
	if (!strcmp(argv[0], "skbs"))
		return skbs(argc, argv, out);
	if (!strcmp(argv[0], "wifi")) {
		if (velmar_want_args(argc, argv, 1, 5, out))
			return -EINVAL;
		if (!strcmp(argv[1], "alloc"))
			return wifi_alloc(argc, argv, out);
		if (!strcmp(argv[1], "recycle"))
			return wifi_recycle(argc, argv, out);
		if (!strcmp(argv[1], "rate"))
			return wifi_rate(argc, argv, out);
		if (!strcmp(argv[1], "send"))
			return wifi_send(argc, argv, out);
		seq_buf_printf(out, "wifi: unknown verb '%s' (alloc, recycle, rate, send)\n", argv[1]);
		return -EINVAL;
	}
	if (!strcmp(argv[0], "qdma")) {
		if (velmar_want_args(argc, argv, 1, 3, out))
			return -EINVAL;
		if (!strcmp(argv[1], "send"))
			return qdma_send(argc, argv, out);
		if (!strcmp(argv[1], "hook"))
			return qdma_hook(argc, argv, out);
		seq_buf_printf(out, "qdma: unknown verb '%s' (send, hook)\n", argv[1]);
		return -EINVAL;
	}
	return -ENOENT;
}

/* Context: process; the module is not loaded (no hook is set). */
void velmar_drivers_reset(void)
{
	unsigned long flags;

	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	memset(wifi_xmit, 0, sizeof(wifi_xmit));
	memset(&qdma_xmit, 0, sizeof(qdma_xmit));
	allocated = released = module_freed = errors = 0;
	spin_unlock_irqrestore(&count_lock, flags);
	WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook, qdma_dequeue_cb);
}

int velmar_drivers_init(void)
{
	WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook, qdma_dequeue_cb);
	return 0;
}

void velmar_drivers_exit(void)
{
	WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook, NULL);
	drain_deferred_frees();
}
