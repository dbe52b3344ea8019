/*
 * Token refill and dequeue.
 *
 * Bus timer 2 interrupts once per q_update_token_interval us. The handler
 * adds token_per_interval bits to every limited bucket, up to token_max,
 * and schedules the high-priority tasklet, which hands each queue's packets
 * on in FIFO order while its tokens pay for them, queues in index order.
 * The handler does no packet work: its lock sections are a few words each.
 */
#include "datapath/datapath.h"
#include "timer/bus_timer2.h"

/**
 * pkt_hand_on() - Hand one packet on to its queue's exit.
 * @queue_idx: queue 0..40
 * @skb: the packet, which the exit owns from here on
 *
 * The exit is the transmit callback for queues 0..39, the platform's QDMA
 * dequeue hook for queue 40. An exit that is not there (the QDMA driver has
 * cleared its hook, or a queue was recycled while its last packet was on the
 * way out) frees the packet instead of calling through a null pointer.
 *
 * Context: any; no queue's pktRatelimitLock may be held.
 */
void pkt_hand_on(u32 queue_idx, struct sk_buff *skb)
{
	ratelimit_xmit_t out;

	if (queue_idx == SOFT_QDMA_QUEUE_IDX)
		out = READ_ONCE(soft_qdma_ratelimit_dequeue_hook);
	else
		out = READ_ONCE(pktRatelimitGlobal[queue_idx].xmit);
	if (likely(out != NULL))
		out(skb);
	else
		dev_kfree_skb_any(skb);
}

/* packets: the most the dequeue task unlinks in one lock section */
#define DEQUEUE_BATCH 64u

/*
 * What one lock section of the dequeue task took off a queue's FIFO: the
 * packets its tokens paid for, still chained in FIFO order through next,
 * and at most one head it freed because it costs more than the whole
 * bucket, which came before them on the FIFO.
 */
struct dequeue_batch {
	struct sk_buff *head; /* to hand on, in order; NULL when none */
	struct sk_buff *drop; /* to free first; NULL when none */
	u32 generation;	      /* the queue's generation when they were taken */
	u32 counted;	      /* how many of head's q_out counted */
	bool more;    /* the section stopped with work left on the FIFO */
	bool drained; /* it took packets and left the FIFO empty */
};

/**
 * batch_drop_head_locked() - Take a head that no bucket can pay for, to be freed.
 * @q: the queue
 * @b: the batch, whose drop it becomes
 *
 * A head that costs more than the whole bucket can never be paid for; it
 * is taken off (q_drop) so that the packets behind it flow. Admission
 * already refuses such packets; this catches one queued before its bucket
 * shrank.
 *
 * Context: tasklet (softirq). Caller holds the queue's pktRatelimitLock.
 * Return: true when the head was taken.
 */
static bool batch_drop_head_locked(struct PktRatelimitQueue *q,
				   struct dequeue_batch *b)
{
	struct sk_buff *skb = q->head;
	u32 cost = pkt_cost(skb); /* bits */

	lockdep_assert_held(queue_lock_of(q));
	if (likely(q->q_token >= cost || cost <= q->token_max))
		return false;
	b->drop = skb;
	q->head = skb->next;
	skb->next = NULL;
	q->q_len--;
	if (debug_counters_on())
		q->q_drop++;
	return true;
}

/**
 * batch_unlink_locked() - Take up to DEQUEUE_BATCH paid-for packets off a FIFO.
 * @q: the queue
 * @budget: packets the queue's turn may still take (sent or freed)
 * @b: filled in
 *
 * Strictly in FIFO order: it stops at the first head the tokens do not pay
 * for. A head that no bucket can pay for is taken to be freed only as the
 * first of a section (batch_drop_head_locked()), so that it is freed before
 * the packets behind it are handed on; one met behind them ends the section
 * with work left.
 *
 * The chain is cut once behind the last packet taken: head, q_len and the
 * last packet's next link are the only words of the FIFO written.
 *
 * Context: tasklet (softirq). Caller holds the queue's pktRatelimitLock.
 */
static void batch_unlink_locked(struct PktRatelimitQueue *q, u32 *budget,
				struct dequeue_batch *b)
{
	struct sk_buff *skb;
	struct sk_buff *last = NULL;
	u32 tokens = q->q_token; /* bits */
	u32 left = *budget;	 /* packets */
	u32 room;		 /* packets this section may still take */
	u32 cost;		 /* bits */
	u32 n;

	lockdep_assert_held(queue_lock_of(q));
	b->head = NULL;
	b->drop = NULL;
	b->counted = 0;
	b->more = false;
	b->generation = queue_generation(queue_index_of(q));
	if (left && q->head && batch_drop_head_locked(q, b))
		left--;
	room = left < DEQUEUE_BATCH ? left : DEQUEUE_BATCH;
	skb = q->head;
	b->head = skb;
	for (n = 0; n < room && skb; n++) {
		cost = pkt_cost(skb);
		if (unlikely(tokens < cost)) {
			b->more = cost > q->token_max;
			break;
		}
		tokens -= cost;
		last = skb;
		skb = skb->next;
	}
	*budget = left - n;
	if (n == DEQUEUE_BATCH && skb)
		b->more = true;
	b->drained = !skb && (n || b->drop);
	if (!n) {
		b->head = NULL;
		return;
	}
	/* tail is left as it is: an append tests head alone */
	last->next = NULL;
	q->head = skb;
	q->q_len -= n;
	q->q_token = tokens;
	if (debug_counters_on()) {
		q->q_out += n;
		b->counted = n;
	}
}

/**
 * batch_overtaken() - Free what is left of a batch a reconfiguration overtook.
 * @queue_idx: queue 0..40
 * @skb: the first packet not handed on, chained to the rest
 * @b: the batch
 *
 * Freed as the reconfiguration frees a backlog: the packets count neither as
 * drops nor as sent, so q_out gives back what it counted for them. Only the
 * dequeue task advances q_out and recycling sets it to 0, so a count below
 * what is given back means recycling zeroed it: 0 is then right.
 *
 * Context: tasklet (softirq). Takes and releases the queue's
 * pktRatelimitLock when there is a count to give back.
 */
static void batch_overtaken(u32 queue_idx, struct sk_buff *skb,
			    const struct dequeue_batch *b)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	struct sk_buff *next;
	unsigned long flags;
	u32 freed = 0;

	for (; skb; skb = next) {
		next = skb->next;
		skb->next = NULL;
		dev_kfree_skb_any(skb);
		freed++;
	}
	if (freed > b->counted)
		freed = b->counted;
	if (!freed)
		return;
	spin_lock_irqsave(queue_lock(queue_idx), flags);
	q->q_out -= freed < q->q_out ? freed : q->q_out;
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
}

/**
 * batch_hand_on() - Hand a batch on, in order, while its generation lasts.
 * @queue_idx: queue 0..40
 * @b: the batch, taken by batch_unlink_locked()
 *
 * The queue's generation is read before each hand-off. Once a rate change
 * or a recycling has moved it on, the rest of the batch is freed: as with a
 * packet taken alone, at most the one packet whose hand-off had already
 * begun leaves after the reconfiguration.
 *
 * Context: tasklet (softirq); no queue's pktRatelimitLock may be held.
 * Return: false when a reconfiguration overtook the batch.
 */
static bool batch_hand_on(u32 queue_idx, const struct dequeue_batch *b)
{
	struct sk_buff *skb = b->head;
	struct sk_buff *next;

	if (unlikely(b->drop != NULL))
		dev_kfree_skb_any(b->drop);
	for (; skb; skb = next) {
		if (unlikely(queue_generation(queue_idx) != b->generation)) {
			batch_overtaken(queue_idx, skb, b);
			return false;
		}
		next = skb->next;
		skb->next = NULL;
		pkt_hand_on(queue_idx, skb);
	}
	return true;
}

/**
 * dequeue_queue() - Serve one limited queue as far as its tokens allow.
 * @queue_idx: queue 0..40
 *
 * Strictly in FIFO order, in batches: each lock section takes up to
 * DEQUEUE_BATCH packets, and they are handed on after the release, so
 * admission and the refill may run between two batches.
 *
 * The turn's work is bounded when it begins, as a NAPI poll is: at most
 * the packets the FIFO holds then, plus one per byte's worth of the tokens
 * the bucket holds then. Whatever costs at least a byte and is paid for by
 * those tokens stays within it, so a turn sends what it sent without the
 * bound unless a refill lands during it; that refill's interrupt has
 * scheduled the next run, which sends the rest. Refills and senders on
 * other CPUs thus cannot keep one run of the tasklet going for ever, nor
 * can a stream of empty packets, which cost nothing.
 *
 * Context: tasklet (softirq). Takes and releases the queue's pktRatelimitLock.
 */
static void dequeue_queue(u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	struct dequeue_batch b;
	unsigned long flags;
	u32 budget; /* packets */

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	if (!q->q_len) {
		spin_unlock_irqrestore(queue_lock(queue_idx), flags);
		return;
	}
	budget = q->q_token / 8u; /* < 2^29 */
	budget = q->q_len > ~0u - budget ? ~0u : budget + q->q_len;
	for (;;) {
		batch_unlink_locked(q, &budget, &b);
		spin_unlock_irqrestore(queue_lock(queue_idx), flags);
		if (!batch_hand_on(queue_idx, &b) || !budget)
			return;
		/* a sender may have refilled a FIFO the section drained */
		if (!b.more && !b.drained)
			return;
		spin_lock_irqsave(queue_lock(queue_idx), flags);
	}
}

extern "C" {

/**
 * updateQueueTokensIsr() - Add one interval's tokens to a bucket.
 * @q: the queue
 *
 * Up to the bucket's depth; tokens that do not fit are lost. The sum is
 * formed in 64 bits.
 *
 * Context: hard interrupt. Takes and releases the queue's pktRatelimitLock.
 */
__IMEM void updateQueueTokensIsr(struct PktRatelimitQueue *q)
{
	spinlock_t *lock = queue_lock_of(q);
	unsigned long flags;
	u64 sum; /* bits */

	spin_lock_irqsave(lock, flags);
	sum = (u64)q->q_token + q->token_per_interval;
	q->q_token = sum < q->token_max ? (u32)sum : q->token_max;
	spin_unlock_irqrestore(lock, flags);
}

/**
 * soft_ratelimit_isr() - Bus timer 2's interrupt, line 7.
 *
 * Acknowledge, refill every limited queue, schedule the dequeue tasklet.
 * Scheduling a tasklet that is already scheduled changes nothing, so two
 * interrupts before one run give one run that sees both refills.
 *
 * Context: hard interrupt.
 * Return: IRQ_HANDLED.
 */
__IMEM irqreturn_t soft_ratelimit_isr(int, void *)
{
	ack_bus_timer2();
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
		if (READ_ONCE(pktRatelimitGlobal[i].rate_limit))
			updateQueueTokensIsr(&pktRatelimitGlobal[i]);
	}
	tasklet_hi_schedule(&pkt_dequeue_tasklet);
	return IRQ_HANDLED;
}

/**
 * pkt_dequeue_task() - The dequeue tasklet's body.
 *
 * Queues 0 to 40 in index order, each served as far as its tokens allow
 * before the next is looked at. A queue's rate is read once, without the
 * lock, at the start of its turn.
 *
 * Context: tasklet (softirq), never on two CPUs at once.
 */
void pkt_dequeue_task(unsigned long)
{
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
		if (READ_ONCE(pktRatelimitGlobal[i].rate_limit))
			dequeue_queue(i);
	}
}
}
