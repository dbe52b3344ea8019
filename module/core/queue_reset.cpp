/*
 * Resetting queue records: emptying a FIFO, sizing and filling a bucket.
 *
 * Bucket depth from the effective rate R (kbps), in bits:
 *     queues 0..39:  D = R * 1024
 *     queue 40:      D = R * 8800 / 1000   (8.8 bits per kbps, truncated)
 * then 0 stays 0 (not limited), 1..12799 becomes 12800, and D is capped at
 * 32000000 (queues 0..39) or 8800000 (queue 40). The refill amount is
 * R * interval / 1000 bits, formed in 64 bits.
 */
#include "core/state.h"

#define BUCKET_BITS_PER_KBPS	  1024u /* queues 0..39: 1.024 s of the rate */
#define QDMA_BUCKET_BITS_PER_MBPS 8800u /* queue 40: 8.8 bits per kbps */
#define KBPS_PER_MBPS		  1000u
#define US_PER_MS		  1000u /* a kbps is a bit per ms */

/**
 * bucket_bound() - Hold a bucket depth within the least depth and a cap.
 * @depth: bits, as the rate gives them
 * @cap: bits, the queue kind's cap
 *
 * Return: 0 for 0 (not limited), else @depth within RATELIMIT_TOKEN_MIN..@cap.
 */
static u32 bucket_bound(u64 depth, u32 cap)
{
	if (depth == 0)
		return 0;
	if (depth < RATELIMIT_TOKEN_MIN)
		return RATELIMIT_TOKEN_MIN;
	if (depth > cap)
		return cap;
	return (u32)depth;
}

/**
 * bucket_depth() - Bucket depth in bits for a queue's kind and rate.
 * @queue_idx: queue 0..40
 * @rate_limit: effective rate, kbps
 *
 * Return: the depth, bounded by bucket_bound().
 */
static u32 bucket_depth(u32 queue_idx, u32 rate_limit)
{
	if (queue_idx == SOFT_QDMA_QUEUE_IDX)
		return bucket_bound(
			div_u64((u64)rate_limit * QDMA_BUCKET_BITS_PER_MBPS,
				KBPS_PER_MBPS),
			SOFT_QDMA_TOKEN_MAX);
	return bucket_bound((u64)rate_limit * BUCKET_BITS_PER_KBPS,
			    RATELIMIT_TOKEN_MAX);
}

/**
 * refill_amount() - Bits added per refill: @rate_limit kbps over @interval us.
 * @rate_limit: effective rate, kbps
 * @interval: refill period, us
 *
 * The control file refuses intervals of 0 or less; a product whose quotient
 * passes 32 bits is held at U32_MAX rather than wrapped: the refill caps the
 * bucket at its depth anyway, so a saturated amount still means "full at
 * every refill".
 *
 * Return: the amount in bits, 0 for an interval of 0 or less.
 */
static u32 refill_amount(u32 rate_limit, s32 interval)
{
	if (interval <= 0)
		return 0;
	u64 bits = div_u64((u64)rate_limit * (u32)interval, US_PER_MS);
	return bits > U32_MAX ? U32_MAX : (u32)bits;
}

/**
 * pktRateLimitQueueClearLocked() - Free every buffer on a queue's FIFO.
 * @q: the queue
 *
 * The buffers are unlinked and freed in the one lock section, not gathered
 * and freed after it: dev_kfree_skb_any may be called with interrupts off,
 * and an append, the refill or the dequeue task on another CPU then never
 * sees a chain whose q_len disagrees with its buffers, nor a buffer that is
 * off the chain yet not freed. The queue's generation moves on, so that the
 * dequeue task frees, rather than hands on, what it took off the FIFO
 * before.
 *
 * Context: any. Caller holds the queue's pktRatelimitLock.
 * Return: 0.
 */
int pktRateLimitQueueClearLocked(struct PktRatelimitQueue *q)
{
	u32 *generation = &queue_generations[queue_index_of(q)];

	lockdep_assert_held(queue_lock_of(q));
	WRITE_ONCE(*generation, *generation + 1u);
	while (q->head) {
		struct sk_buff *skb = q->head;

		q->head = skb->next;
		skb->next = NULL;
		q->q_len--;
		dev_kfree_skb_any(skb);
	}
	q->tail = NULL;
	return 0;
}

/**
 * pktRateLimitGlobalInitQueueLocked() - Empty the chain fields, size and fill the bucket.
 * @queue_idx: queue 0..40
 *
 * Context: any. Caller holds the queue's pktRatelimitLock.
 */
void pktRateLimitGlobalInitQueueLocked(u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	u32 rate_limit = READ_ONCE(q->rate_limit);

	lockdep_assert_held(queue_lock(queue_idx));
	q->head = NULL;
	q->tail = NULL;
	q->q_len = 0;
	q->q_drop = 0;
	q->token_max = bucket_depth(queue_idx, rate_limit);
	q->q_token = q->token_max;
	q->token_per_interval =
		refill_amount(rate_limit, READ_ONCE(q_update_token_interval));
}

extern "C" {

/**
 * pktRateLimitQueueClear() - Free every buffer on a queue's FIFO.
 * @queue_idx: queue 0..40
 *
 * Freed buffers count neither as drops nor as sent.
 *
 * Context: any. Takes and releases the queue's pktRatelimitLock.
 * Return: 0.
 */
int pktRateLimitQueueClear(u32 queue_idx)
{
	unsigned long flags;

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	pktRateLimitQueueClearLocked(&pktRatelimitGlobal[queue_idx]);
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
	return 0;
}

/**
 * pktRateLimitGlobalInitQueue() - Re-initialise a queue's bucket.
 * @queue_idx: queue 0..40
 *
 * Empties the chain fields (freeing nothing), resets q_drop, sizes the bucket
 * from rate_limit and fills it. q_in and q_out keep their counts.
 *
 * Context: any. Takes and releases the queue's pktRatelimitLock.
 */
void pktRateLimitGlobalInitQueue(u32 queue_idx)
{
	unsigned long flags;

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	pktRateLimitGlobalInitQueueLocked(queue_idx);
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
}

/**
 * pktRateLimitGlobalInitAll() - Re-initialise every queue's bucket.
 *
 * Context: process (module start). One lock section per queue.
 */
void pktRateLimitGlobalInitAll(void)
{
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		pktRateLimitGlobalInitQueue(i);
}
}
