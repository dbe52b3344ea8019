/*
 * Rate configuration: giving a queue its rate (and, for queues 0..39, its
 * transmit callback).
 *
 * Effective rate, in kbps, with the margin rate_delta in percent:
 *
 *     rate_limit = rate + trunc(rate * rate_delta / 100)
 *
 * formed in 64 bits as a signed percentage (a negative margin lowers the
 * rate), truncated toward zero and held within 1 .. U32_MAX for any rate
 * other than 0, so that a margin can never turn a limited queue into an
 * unlimited one (rate_limit 0) nor wrap it.
 *
 * Bus timer 2 runs while any queue is limited: every configuration with a
 * rate other than 0 (re)starts it, and one with rate 0 stops it when a scan
 * of all 41 queues finds none limited. The decision and the stores it
 * depends on are made under ratelimit_config_lock, which every writer of
 * rate_limit holds, so a stop can never overtake another caller's start.
 */
#include "core/state.h"
#include "queues/queues.h"
#include "timer/bus_timer2.h"

extern "C" {
DEFINE_SPINLOCK(ratelimit_config_lock);
}

/**
 * ratelimit_effective_rate() - The rate with its margin, in kbps.
 * @rate: configured rate, kbps
 * @delta: margin, percent
 *
 * Return: 0 for a rate of 0, else rate + trunc(rate * delta / 100) held
 * within 1..U32_MAX.
 */
u32 ratelimit_effective_rate(u32 rate, s32 delta)
{
	s64 eff; /* kbps */

	if (rate == 0)
		return 0;
	eff = (s64)rate + div_s64((s64)rate * delta, 100);
	if (eff < 1)
		return 1;
	if (eff > (s64)U32_MAX)
		return U32_MAX;
	return (u32)eff;
}

/**
 * any_queue_limited() - Is any queue limited?
 *
 * Context: any. Caller holds ratelimit_config_lock, so no rate_limit changes
 * meanwhile.
 * Return: true when a queue has a rate_limit other than 0.
 */
static bool any_queue_limited(void)
{
	lockdep_assert_held(&ratelimit_config_lock);
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++) {
		if (READ_ONCE(pktRatelimitGlobal[i].rate_limit))
			return true;
	}
	return false;
}

/**
 * apply_rate_locked() - Configure a queue with a rate and a transmit callback.
 * @queue_idx: queue 0..40
 * @rate: configured rate, kbps (0: not limited)
 * @xmit: transmit callback; not stored for queue 40
 *
 * The steps, in order: parameters, timer, backlog and bucket, shaping flag.
 * Emptying the FIFO and re-initialising the queue share one section of the
 * queue's lock: a buffer appended between the two would otherwise drop out
 * of the chain and never be freed.
 *
 * xmit, rate and rate_limit are stored without the queue's lock: the
 * datapath reads them lock-free, and until the bucket is re-initialised the
 * refill may still add the old amount and the dequeue task may hand queued
 * packets to the new callback. The shaping flag is cleared last: a packet
 * that still finds it set is queued and sent from the full bucket.
 *
 * Context: any. Caller holds ratelimit_config_lock; takes the queue's
 * pktRatelimitLock.
 */
static void apply_rate_locked(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	unsigned long flags;

	lockdep_assert_held(&ratelimit_config_lock);
	if (queue_idx != SOFT_QDMA_QUEUE_IDX)
		WRITE_ONCE(q->xmit, xmit);
	WRITE_ONCE(q->rate, rate);
	WRITE_ONCE(q->rate_limit,
		   ratelimit_effective_rate(rate, READ_ONCE(rate_delta)));

	if (rate)
		start_bus_timer2();
	else if (!any_queue_limited())
		stop_bus_timer2();

	spin_lock_irqsave(queue_lock(queue_idx), flags);
	pktRateLimitQueueClearLocked(q);
	pktRateLimitGlobalInitQueueLocked(queue_idx);
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);

	shaping_clear(queue_idx);
}

/**
 * ratelimit_apply_rate() - Give a queue a rate, serialised with all configuration.
 * @queue_idx: queue 0..40
 * @rate: configured rate, kbps (0: not limited)
 * @xmit: transmit callback; stored for queues 0..39 only
 *
 * Stores xmit, rate and the effective rate with the margin, starts or stops
 * bus timer 2, empties the FIFO, sizes and fills the bucket, and clears the
 * shaping flag (apply_rate_locked()). Shared by rate configuration and the
 * QDMA rate file.
 *
 * Context: any. Takes ratelimit_config_lock, then the queue's
 * pktRatelimitLock.
 */
void ratelimit_apply_rate(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit)
{
	unsigned long flags;

	spin_lock_irqsave(&ratelimit_config_lock, flags);
	apply_rate_locked(queue_idx, rate, xmit);
	spin_unlock_irqrestore(&ratelimit_config_lock, flags);
}

enum set_queue_refusal {
	SET_QUEUE_OK,
	SET_QUEUE_NOT_ALLOCATED,
	SET_QUEUE_NO_XMIT,
};

/**
 * set_queue_check() - May an ordinary queue take this configuration?
 * @queue_idx: queue 0..40
 * @rate: configured rate, kbps
 * @xmit: transmit callback
 *
 * A limited ordinary queue needs a transmit callback: the dequeue task and
 * CAR policing hand it packets.
 *
 * Context: any. Caller holds ratelimit_config_lock, so the queue cannot be
 * recycled between this test and the configuration.
 * Return: SET_QUEUE_OK, or the refusal.
 */
static enum set_queue_refusal set_queue_check(u32 queue_idx, u32 rate,
					      ratelimit_xmit_t xmit)
{
	lockdep_assert_held(&ratelimit_config_lock);
	if (!READ_ONCE(pktRatelimitGlobal[queue_idx].allocated))
		return SET_QUEUE_NOT_ALLOCATED;
	if (rate && !xmit)
		return SET_QUEUE_NO_XMIT;
	return SET_QUEUE_OK;
}

extern "C" {

/**
 * pkt_ratelimit_set_queue() - Configure an allocated queue (the set-queue hook).
 * @queue_idx: queue 0..40
 * @rate: rate in kbps (0: not limited)
 * @xmit: the queue's transmit callback
 *
 * Queue 40 is never allocated and so always refused; its rate comes from
 * the QDMA rate file.
 *
 * Context: any. Takes ratelimit_config_lock, then the queue's pktRatelimitLock.
 * Return: 1 when the queue is configured, 0 when the call is refused
 * (nothing changes then).
 */
int pkt_ratelimit_set_queue(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit)
{
	enum set_queue_refusal refusal;
	unsigned long flags;

	if (queue_idx >= RATELIMIT_TABLE_SIZE) {
		printk("error queue_idx:%d is out of range\n", (int)queue_idx);
		return 0;
	}

	spin_lock_irqsave(&ratelimit_config_lock, flags);
	refusal = set_queue_check(queue_idx, rate, xmit);
	if (refusal == SET_QUEUE_OK)
		apply_rate_locked(queue_idx, rate, xmit);
	spin_unlock_irqrestore(&ratelimit_config_lock, flags);

	switch (refusal) {
	case SET_QUEUE_NOT_ALLOCATED:
		printk("queue_idx:%d is not allocated\n", (int)queue_idx);
		return 0;
	case SET_QUEUE_NO_XMIT:
		printk("queue_idx:%d xmit is null\n", (int)queue_idx);
		return 0;
	case SET_QUEUE_OK:
		break;
	}
	return 1;
}
}
