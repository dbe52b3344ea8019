// SPDX-License-Identifier: GPL-2.0
/*
 * The platform's Wi-Fi and soft QDMA drivers, as the rate-limit module's
 * callers: they allocate, configure and recycle queues through the hooks,
 * send packet buffers of given lengths and marks through the enqueue hooks,
 * receive what the module transmits, and count everything, so that every
 * buffer is accounted for: handed back, transmitted once, or freed once by
 * the module. Their commands are driver_commands.c's.
 *
 * A buffer the drivers allocate carries their tag in its control block and
 * their destructor: when the module frees it (dev_kfree_skb_any), the
 * destructor finds no release mark and counts it as freed by the module.
 * Buffers that come back (result 0) or are transmitted are consumed by the
 * driver, which marks them released first.
 *
 * Transmit paths: the Wi-Fi driver's transmit callback, given with every
 * rate, and the QDMA dequeue hook (set unless switched off). Both run in the
 * module's tasklet, or in CAR mode inside the enqueue hook call. The QDMA
 * queue's packets all leave through the dequeue hook, also those the Wi-Fi
 * driver sent on its index.
 *
 * The module reads only a buffer's length, so a buffer longer than
 * SEND_HEAD_MAX gets that much of a head and the rest as paged length
 * without pages: the kernel frees it as any other, and no send needs a
 * large contiguous allocation.
 */
#include <linux/bottom_half.h>
#include <linux/cpu.h>
#include <linux/kernel.h>
#include <linux/netdevice.h>
#include <linux/rcupdate.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/workqueue.h>

#include "platform/hooks.h"
#include "test_platform.h"

#define TAG_MAGIC     0x56454C4Du /* "VELM" */
#define SEND_HEAD_MAX 2048u	  /* bytes: longest head the drivers allocate */

/*
 * The drivers' tag, behind the first words of the control block (which the
 * kernel's deferred free uses for its own record).
 */
struct skb_tag {
	u32 magic;
	u32 queue;     /* queue the Wi-Fi driver sent it on */
	u32 sent_mark; /* mark word when handed to the module */
	u8 path;       /* VELMAR_PATH_WIFI or VELMAR_PATH_QDMA */
	u8 xmitted;    /* seen by a transmit path */
	u8 released;   /* consumed by a driver: not a module free */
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

static struct sk_buff *driver_alloc_gfp(u8 path, u32 queue, u32 len, u32 mark,
					gfp_t gfp)
{
	u32 head = min(len, SEND_HEAD_MAX);
	struct sk_buff *skb = alloc_skb(head, gfp);
	unsigned long flags;

	if (!skb)
		return NULL;
	skb_put_zero(skb, head);
	skb->len = len;
	skb->data_len = len - head;
	skb->mark = mark;
	skb->destructor = skb_destructor;
	*tag(skb) = (struct skb_tag){ .magic = TAG_MAGIC,
				      .queue = queue,
				      .sent_mark = mark,
				      .path = path };
	spin_lock_irqsave(&count_lock, flags);
	allocated++;
	spin_unlock_irqrestore(&count_lock, flags);
	return skb;
}

/* Context: process. */
static struct sk_buff *driver_alloc(u8 path, u32 queue, u32 len, u32 mark)
{
	return driver_alloc_gfp(path, queue, len, mark, GFP_KERNEL);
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

	if (t->magic != TAG_MAGIC || t->path != VELMAR_PATH_WIFI ||
	    t->xmitted) {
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

/*
 * The QDMA driver's dequeue hook, for every packet of the QDMA queue, also
 * those the Wi-Fi driver sent on its index; rl0's go back to the device
 * (netdev.c). Context: tasklet or caller's.
 */
static int qdma_dequeue_cb(struct sk_buff *skb)
{
	struct skb_tag *t = tag(skb);
	unsigned long flags;

	if (velmar_net_owns(skb)) {
		velmar_net_qdma_dequeue(skb);
		return 0;
	}
	if (t->magic != TAG_MAGIC || t->queue != SOFT_QDMA_QUEUE_IDX ||
	    t->xmitted) {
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
		queue_work_on(cpu, system_highpri_wq,
			      per_cpu_ptr(&drain_work, cpu));
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(&drain_work, cpu));
	cpus_read_unlock();
}

/* ---- what the commands ask of the drivers ---- */

/*
 * Without the module behind a hook the drivers work alone: allocation and
 * recycling answer -1, configuration 0, and a send is the driver's own (0).
 */
/*
 * Each hook is read and called inside rcu_read_lock_bh, as a driver's
 * transmit path runs: the module's stop withdraws the hooks and then waits
 * in synchronize_net, so it frees nothing while a call runs.
 */
int velmar_wifi_alloc(u32 count)
{
	int (*hook)(u32);
	int r;

	rcu_read_lock_bh();
	hook = READ_ONCE(soft_ratelimit_allocatequeue_hook);
	r = hook ? hook(count) : -1;
	rcu_read_unlock_bh();
	return r;
}

int velmar_wifi_recycle(u32 first, u32 count)
{
	int (*hook)(u32, u32);
	int r;

	rcu_read_lock_bh();
	hook = READ_ONCE(soft_ratelimit_recyclequeue_hook);
	r = hook ? hook(first, count) : -1;
	rcu_read_unlock_bh();
	return r;
}

/* Queues 0..40 have a transmit callback; a larger index gets none. */
int velmar_wifi_rate(u32 idx, u32 kbps)
{
	int (*hook)(u32, u32, ratelimit_xmit_t);
	int r;

	rcu_read_lock_bh();
	hook = READ_ONCE(soft_ratelimit_set_queue_hook);
	r = hook ? hook(idx, kbps,
			idx < RATELIMIT_TABLE_SIZE ? wifi_xmit_cb : NULL) :
		   0;
	rcu_read_unlock_bh();
	return r;
}

/*
 * One call of an enqueue hook. *hooked tells whether a module was behind
 * it; without one the driver keeps the buffer (0).
 */
static int enqueue_call(u8 path, struct sk_buff *skb, u32 idx, bool *hooked)
{
	int (*wifi_hook)(struct sk_buff *, u32);
	int (*qdma_hook)(struct sk_buff *);
	int r = 0;

	rcu_read_lock_bh();
	if (path == VELMAR_PATH_WIFI) {
		wifi_hook = READ_ONCE(soft_ratelimit_enqueue_hook);
		*hooked = wifi_hook != NULL;
		if (wifi_hook)
			r = wifi_hook(skb, idx);
	} else {
		qdma_hook = READ_ONCE(soft_qdma_ratelimit_enqueue_hook);
		*hooked = qdma_hook != NULL;
		if (qdma_hook)
			r = qdma_hook(skb);
	}
	rcu_read_unlock_bh();
	return r;
}

/*
 * Sends one buffer through an enqueue hook. On result 0 *mark is the mark
 * word handed back; on result 1 it is the one a transmit path saw during
 * the call, or the sent one. Returns the result (or -ENOMEM). Context:
 * process.
 */
int velmar_driver_send_one(u8 path, u32 idx, u32 len, u32 *mark)
{
	u32 queue = path == VELMAR_PATH_QDMA ? SOFT_QDMA_QUEUE_IDX : idx;
	struct sk_buff *skb = driver_alloc(path, queue, len, *mark);
	bool hooked;
	int r;

	if (!skb)
		return -ENOMEM;
	WRITE_ONCE(in_call_xmitted, false);
	WRITE_ONCE(in_call_skb, skb);
	r = enqueue_call(path, skb, idx, &hooked);
	WRITE_ONCE(in_call_skb, NULL);
	/*
	 * Result 0: the buffer is the driver's again; it notes the mark and
	 * sends the buffer itself. Result 1: the module has it (queued, freed,
	 * or already handed to a transmit path) and the driver does not touch
	 * it again.
	 */
	if (r != 0 && r != 1)
		count_error();
	if (r == 0) {
		*mark = skb->mark;
		driver_release(skb);
	} else if (r == 1 && READ_ONCE(in_call_xmitted)) {
		*mark = in_call_xmit_mark;
	}
	return r;
}

/*
 * A batch of sends without reporting, for senders running beside the command
 * line (flood.c), as a transmit path builds and hands on a burst: the hook
 * is read once, and every buffer of the batch is made and handed to it
 * inside one rcu_read_lock_bh section, so a caller spends nearly all its
 * time inside the hook, and a module's stop that came meanwhile must wait
 * for the whole batch. A buffer handed back (result 0), or sent with no
 * module behind the hook, is the driver's again and it releases it. A
 * buffer that cannot be had at once (GFP_ATOMIC) ends the batch early.
 * *hooked tells whether a module was behind the hook. Returns the buffers
 * sent, at most n and VELMAR_SEND_BATCH_MAX. Context: process.
 */
u32 velmar_driver_send_batch(bool qdma, u32 idx, u32 len, u32 n, bool *hooked)
{
	u8 path = qdma ? VELMAR_PATH_QDMA : VELMAR_PATH_WIFI;
	u32 queue = qdma ? SOFT_QDMA_QUEUE_IDX : idx;
	int (*wifi_hook)(struct sk_buff *, u32) = NULL;
	int (*qdma_hook)(struct sk_buff *) = NULL;
	struct sk_buff *skb;
	u32 sent;
	int r = 0;

	n = min_t(u32, n, VELMAR_SEND_BATCH_MAX);
	rcu_read_lock_bh();
	if (qdma)
		qdma_hook = READ_ONCE(soft_qdma_ratelimit_enqueue_hook);
	else
		wifi_hook = READ_ONCE(soft_ratelimit_enqueue_hook);
	*hooked = qdma_hook || wifi_hook;
	for (sent = 0; sent < n; sent++) {
		skb = driver_alloc_gfp(path, queue, len, 0,
				       GFP_ATOMIC | __GFP_NOWARN);
		if (!skb)
			break;
		if (qdma_hook)
			r = qdma_hook(skb);
		else if (wifi_hook)
			r = wifi_hook(skb, idx);
		if (r != 0 && r != 1)
			count_error();
		if (r != 1)
			driver_release(skb);
	}
	rcu_read_unlock_bh();
	return sent;
}

/* Sets or clears the QDMA dequeue hook. */
void velmar_qdma_set_hook(bool on)
{
	WRITE_ONCE(soft_qdma_ratelimit_dequeue_hook,
		   on ? qdma_dequeue_cb : NULL);
}

/*
 * The counts once every deferred free has run. Context: process.
 */
void velmar_drivers_counts(struct velmar_driver_counts *c)
{
	unsigned long flags;

	drain_deferred_frees();
	spin_lock_irqsave(&count_lock, flags);
	memcpy(c->wifi, wifi_xmit, sizeof(c->wifi));
	c->qdma = qdma_xmit;
	c->allocated = allocated;
	c->released = released;
	c->module_freed = module_freed;
	spin_unlock_irqrestore(&count_lock, flags);
}

/* Packets the Wi-Fi driver transmitted on queue idx. Context: any. */
u64 velmar_wifi_xmitted(u32 idx)
{
	unsigned long flags;
	u64 n = 0;

	spin_lock_irqsave(&count_lock, flags);
	if (idx < RATELIMIT_TABLE_SIZE)
		n = wifi_xmit[idx].pkts;
	spin_unlock_irqrestore(&count_lock, flags);
	return n;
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
