/*
 * Packet admission: the two packet entries, the token test, the append and
 * CAR policing.
 *
 * A packet of a queue that is not limited, or of a queue already in shaping,
 * is decided without the lock: those are the two paths every packet of a
 * busy platform takes. Everything else is one short lock section.
 */
#include "datapath/datapath.h"

/**
 * car_set_mark() - Write a CAR mark value into bits 4..7 of the mark word.
 * @skb: the packet
 * @value: PKT_MARK_CONFORM or PKT_MARK_EXCEED
 *
 * The other bits of the mark word are the platform's and stay as they are.
 */
static inline void car_set_mark(struct sk_buff *skb, u32 value)
{
	skb->mark = (skb->mark & ~PKT_MARK_MASK) | (value << PKT_MARK_SHIFT);
}

/**
 * car_police() - CAR policing of one packet on the ordinary entry.
 * @skb: the packet
 * @queue_idx: queue 0..40
 *
 * Charged (len + 24) * 8 bits and sent at once through the queue's exit when
 * the bucket covers it, marked and handed back otherwise. Never queues, never
 * touches a shaping flag, q_in or q_drop.
 *
 * Queue 40 has no transmit callback; its exit is the QDMA dequeue hook, so a
 * conforming packet of queue 40 leaves the way its shaped packets leave
 * (freed when the QDMA driver has no hook set).
 *
 * Context: the caller's. Takes and releases the queue's pktRatelimitLock;
 * the exit is called after the release.
 * Return: true when the packet conformed and was sent, false when it is
 * handed back (and for a queue that is not limited).
 */
static bool car_police_sent(struct sk_buff *skb, u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	unsigned long flags;
	u32 cost;

	if (!READ_ONCE(q->rate_limit))
		return false;
	spin_lock_irqsave(queue_lock(queue_idx), flags);
	cost = (skb->len + PKT_CAR_OVERHEAD) * 8u;
	if (q->q_token >= cost) {
		q->q_token -= cost;
		spin_unlock_irqrestore(queue_lock(queue_idx), flags);
		car_set_mark(skb, PKT_MARK_CONFORM);
		pkt_hand_on(queue_idx, skb);
		return true;
	}
	car_set_mark(skb, PKT_MARK_EXCEED);
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
	return false;
}

/**
 * pkt_charged() - The token test's lock section, tracing as the setting says.
 * @skb: the packet
 * @queue_idx: queue 0..40
 *
 * Out of line, so that the two lock-free answers of the token test need no
 * stack frame.
 *
 * Context: the caller's. Takes and releases the queue's pktRatelimitLock.
 * Return: true when the bucket covered the packet and it is charged, false
 * when it did not and the queue is now in shaping.
 */
static __attribute__((noinline)) bool pkt_charged(struct sk_buff *skb,
						  u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	spinlock_t *lock = queue_lock(queue_idx);
	unsigned long flags;
	u32 cost; /* bits */

	spin_lock_irqsave(lock, flags);
	cost = pkt_cost(skb);
	if (cost > q->q_token) {
		shaping_set(queue_idx);
		spin_unlock_irqrestore(lock, flags);
		return false;
	}
	if (unlikely(debug_trace_on()))
		printk("has enough tokens\n");
	q->q_token -= cost;
	spin_unlock_irqrestore(lock, flags);
	return true;
}

/**
 * pkt_append() - The append's lock section, or the drop.
 * @skb: the packet, owned by the module from here on
 * @queue_idx: queue 0..40
 *
 * As pktRatelimitEnqueue(), whose body it is; its result is the entries'
 * answer for a packet the module has taken, so that they reach it by a
 * tail call.
 *
 * Context: the caller's. Takes and releases the queue's pktRatelimitLock; a
 * dropped packet is freed after the release.
 * Return: 1.
 */
static __attribute__((noinline)) int pkt_append(struct sk_buff *skb,
						u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	unsigned long flags;
	u32 limit; /* packets */

	limit = queue_idx == SOFT_QDMA_QUEUE_IDX ?
			(u32)READ_ONCE(q_soft_qdma_max_len) :
			(u32)READ_ONCE(q_max_len);
	if (unlikely(debug_trace_on()))
		printk("enqueue:%d\n", (int)queue_idx);

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	if (unlikely(q->q_len >= limit || pkt_cost(skb) > q->token_max)) {
		if (debug_counters_on())
			q->q_drop++;
		spin_unlock_irqrestore(queue_lock(queue_idx), flags);
		dev_kfree_skb_any(skb);
		return 1;
	}
	skb->next = NULL;
	if (!q->head)
		q->head = skb;
	else
		q->tail->next = skb;
	q->tail = skb;
	q->q_len++;
	if (debug_counters_on())
		q->q_in++;
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
	return 1;
}

/*
 * A queue's byte offset in the table, from which its record and its lock
 * are both found: each table is an array of whole cache lines, and a lock
 * is a whole number of records long.
 */
#define QUEUE_LOCK_STRIDE \
	(sizeof(struct pkt_queue_lock) / sizeof(struct PktRatelimitQueue))
static_assert(QUEUE_LOCK_STRIDE * sizeof(struct PktRatelimitQueue) ==
		      sizeof(struct pkt_queue_lock),
	      "a queue's lock lies at a multiple of its record's offset");

static inline unsigned long queue_offset(u32 queue_idx)
{
	return (unsigned long)queue_idx * sizeof(struct PktRatelimitQueue);
}

static inline struct PktRatelimitQueue *queue_at(unsigned long offset)
{
	char *at = (char *)pktRatelimitGlobal + offset;

	return (struct PktRatelimitQueue *)at;
}

static inline spinlock_t *queue_lock_at(unsigned long offset)
{
	char *at = (char *)pktRatelimitLock + offset * QUEUE_LOCK_STRIDE;

	return &((struct pkt_queue_lock *)at)->lock;
}

/**
 * pkt_into_shaping() - The token test found too few tokens: shape, then append.
 * @skb: the packet
 * @q: its queue's record
 * @lock: the queue's pktRatelimitLock, held
 * @flags: the interrupt state saved when @lock was taken
 *
 * Out of line, and finding the queue's index from its record, so that the
 * charged pass keeps only the packet, the record and the lock across the
 * lock's call.
 *
 * Context: the caller's, with the queue's pktRatelimitLock held; releases it.
 * Return: 1, as pkt_append().
 */
static __attribute__((noinline, cold)) int
pkt_into_shaping(struct sk_buff *skb, struct PktRatelimitQueue *q,
		 spinlock_t *lock, unsigned long flags)
{
	u32 queue_idx = queue_index_of(q);

	shaping_set(queue_idx);
	spin_unlock_irqrestore(lock, flags);
	return pkt_append(skb, queue_idx);
}

/**
 * pkt_admit_quiet() - A limited queue's packet, not in shaping, tracing off.
 * @skb: the packet
 * @offset: the queue's offset in the table, queue_offset() of 0..40
 *
 * The token test's lock section, then the append if it says queue: two
 * sections, as the token test and the append always are. The entry has
 * just scaled the index to read the rate; the offset it passes finds the
 * record and the lock without scaling it again.
 *
 * Context: the caller's. Takes and releases the queue's pktRatelimitLock.
 * Return: 0 when the caller sends the packet, 1 when the module has it.
 */
static __attribute__((noinline)) int pkt_admit_quiet(struct sk_buff *skb,
						     unsigned long offset)
{
	struct PktRatelimitQueue *q = queue_at(offset);
	spinlock_t *lock = queue_lock_at(offset);
	unsigned long flags;
	u32 cost; /* bits */

	spin_lock_irqsave(lock, flags);
	cost = pkt_cost(skb);
	if (unlikely(cost > q->q_token))
		return pkt_into_shaping(skb, q, lock, flags);
	q->q_token -= cost;
	spin_unlock_irqrestore(lock, flags);
	return 0;
}

/**
 * pkt_shape_quiet() - Shaping mode with tracing off: the entries' common path.
 * @skb: the packet
 * @queue_idx: queue 0..40
 *
 * The lock-free answers in place, each lock section a tail call, so that
 * the entry needs no stack frame.
 *
 * Context: the caller's.
 * Return: 0 when the caller sends the packet, 1 when the module has it.
 */
static inline int pkt_shape_quiet(struct sk_buff *skb, u32 queue_idx)
{
	if (likely(!READ_ONCE(pktRatelimitGlobal[queue_idx].rate_limit)))
		return 0;
	if (shaping_test(queue_idx))
		return pkt_append(skb, queue_idx);
	return pkt_admit_quiet(skb, queue_offset(queue_idx));
}

extern "C" {

/**
 * pktRatelimitCheckEnqueue() - Token test: may the packet go now?
 * @skb: the packet
 * @queue_idx: queue 0..40
 *
 * The first packet that finds too few tokens puts its queue in shaping; from
 * then on every packet of the queue is queued uncharged until the queue is
 * configured again.
 *
 * The rate and the shaping flag are read without the lock: a stale flag only
 * queues a packet that configuration is about to let through, and the
 * dequeue task sends it from the fresh bucket.
 *
 * Context: the caller's. May take the queue's pktRatelimitLock.
 * Return: 0 when the packet may go now (charged, or its queue is not
 * limited), 1 when it must be queued.
 */
int pktRatelimitCheckEnqueue(struct sk_buff *skb, u32 queue_idx)
{
	if (likely(!READ_ONCE(pktRatelimitGlobal[queue_idx].rate_limit)))
		return 0;
	if (shaping_test(queue_idx))
		return 1;
	return pkt_charged(skb, queue_idx) ? 0 : 1;
}

/**
 * pktRatelimitEnqueue() - Append a packet to its queue's FIFO, or free it.
 * @skb: the packet, owned by the module from here on
 * @queue_idx: queue 0..40
 *
 * The packet is freed at the FIFO limit (q_soft_qdma_max_len for queue 40,
 * q_max_len otherwise), and when it costs more than the whole bucket, since
 * the refill never lets q_token exceed token_max and such a packet would hold
 * back its queue for good. Both count as drops. The FIFO is empty exactly
 * when head is NULL; tail may still name a buffer the dequeue task has sent.
 *
 * Context: the caller's. Takes and releases the queue's pktRatelimitLock; a
 * dropped packet is freed after the release.
 * Return: 0.
 */
int pktRatelimitEnqueue(struct sk_buff *skb, u32 queue_idx)
{
	(void)pkt_append(skb, queue_idx);
	return 0;
}

/**
 * pkt_shape() - Shaping mode: the token test, then the append if it says queue.
 * @skb: the packet
 * @queue_idx: queue 0..40
 *
 * Context: the caller's.
 * Return: 0 when the caller sends the packet, 1 when the module has it.
 */
static inline int pkt_shape(struct sk_buff *skb, u32 queue_idx)
{
	if (!pktRatelimitCheckEnqueue(skb, queue_idx))
		return 0;
	return pkt_append(skb, queue_idx);
}

/**
 * pkt_hook_unusual() - The ordinary entry when tracing, out of range or in CAR mode.
 * @skb: the packet
 * @queue_idx: the index the driver gave
 *
 * Kept out of line so that the common case, shaping mode and a queue that
 * is not limited, runs without a stack frame.
 *
 * Context: the caller's.
 * Return: as pktRatelimit_hook().
 */
static __attribute__((noinline, cold)) int pkt_hook_unusual(struct sk_buff *skb,
							    u32 queue_idx)
{
	if (debug_trace_on())
		printk("queueidx:%d\n", (int)queue_idx);
	if (queue_idx >= RATELIMIT_TABLE_SIZE) {
		printk("error,the queue idx is out of range form 0~%d\n",
		       SOFT_QDMA_QUEUE_IDX);
		return 0;
	}
	if (car_on())
		return car_police_sent(skb, queue_idx) ? 1 : 0;
	return pkt_shape(skb, queue_idx);
}

/**
 * pktRatelimit_hook() - The Wi-Fi driver's entry (soft_ratelimit_enqueue_hook).
 * @skb: the packet
 * @queue_idx: the queue the driver sends it on; 41 and up are refused
 *
 * Context: the caller's, any.
 * Return: 1 when the module has taken the packet (queued, freed, or sent in
 * CAR mode), 0 when the caller keeps it and sends it itself.
 */
int pktRatelimit_hook(struct sk_buff *skb, u32 queue_idx)
{
	if (unlikely(debug_trace_on() || queue_idx >= RATELIMIT_TABLE_SIZE ||
		     car_on()))
		return pkt_hook_unusual(skb, queue_idx);
	return pkt_shape_quiet(skb, queue_idx);
}

/**
 * pktSoftQdmaRatelimit_hook() - The soft QDMA driver's entry.
 * @skb: the packet
 *
 * soft_qdma_ratelimit_enqueue_hook: always queue 40 and always shaped,
 * whatever qos_car_enable says.
 *
 * Context: the caller's, any.
 * Return: as pktRatelimit_hook().
 */
int pktSoftQdmaRatelimit_hook(struct sk_buff *skb)
{
	if (unlikely(debug_trace_on()))
		return pkt_shape(skb, SOFT_QDMA_QUEUE_IDX);
	return pkt_shape_quiet(skb, SOFT_QDMA_QUEUE_IDX);
}
}
