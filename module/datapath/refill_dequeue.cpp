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

/**
 * fifo_unlink_head() - Take the head packet off a FIFO that is not empty.
 * @q: the queue
 *
 * tail is left as it is: an append tests head alone.
 *
 * Context: any. Caller holds the queue's pktRatelimitLock.
 * Return: the packet.
 */
static inline struct sk_buff *fifo_unlink_head(struct PktRatelimitQueue *q)
{
	struct sk_buff *skb = q->head;

	/* tail is left as it is: append tests head alone */
	q->head = skb->next;
	skb->next = NULL;
	q->q_len--;
	return skb;
}

/**
 * dequeue_queue() - Serve one limited queue as far as its tokens allow.
 * @queue_idx: queue 0..40
 *
 * Strictly in FIFO order. The lock is dropped around every hand-off, so
 * admission and the refill may run between two packets of the queue; q_len
 * is looked at afresh each time the lock is taken again.
 *
 * A head packet that costs more than the whole bucket can never be paid
 * for; it is dropped (q_drop) so that the packets behind it flow. Admission
 * already refuses such packets; this catches one queued before its bucket
 * shrank.
 *
 * Context: tasklet (softirq). Takes and releases the queue's pktRatelimitLock.
 */
static void dequeue_queue(u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	struct sk_buff *skb;
	unsigned long flags;
	u32 cost; /* bits */

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	while (q->q_len) {
		cost = pkt_cost(q->head);
		if (q->q_token < cost) {
			if (likely(cost <= q->token_max))
				break;
			skb = fifo_unlink_head(q);
			if (debug_counters_on())
				q->q_drop++;
			spin_unlock_irqrestore(queue_lock(queue_idx), flags);
			dev_kfree_skb_any(skb);
			spin_lock_irqsave(queue_lock(queue_idx), flags);
			continue;
		}
		q->q_token -= cost;
		skb = fifo_unlink_head(q);
		if (debug_counters_on())
			q->q_out++;
		spin_unlock_irqrestore(queue_lock(queue_idx), flags);
		pkt_hand_on(queue_idx, skb);
		spin_lock_irqsave(queue_lock(queue_idx), flags);
	}
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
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
 * @irq: unused
 * @dev_id: unused
 *
 * Acknowledge, refill every limited queue, schedule the dequeue tasklet.
 * Scheduling a tasklet that is already scheduled changes nothing, so two
 * interrupts before one run give one run that sees both refills.
 *
 * Context: hard interrupt.
 * Return: IRQ_HANDLED.
 */
__IMEM irqreturn_t soft_ratelimit_isr(int irq, void *dev_id)
{
	(void)irq;
	(void)dev_id;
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
 * @data: unused
 *
 * Queues 0 to 40 in index order, each served as far as its tokens allow
 * before the next is looked at. A queue's rate is read once, without the
 * lock, at the start of its turn.
 *
 * Context: tasklet (softirq), never on two CPUs at once.
 */
void pkt_dequeue_task(unsigned long data)
{
	(void)data;
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
		if (READ_ONCE(pktRatelimitGlobal[i].rate_limit))
			dequeue_queue(i);
	}
}
}
