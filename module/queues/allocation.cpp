/*
 * Handing out and taking back runs of ordinary queues (0..39).
 *
 * Allocation is first fit over the start index: the lowest first index whose
 * run of count queues is wholly free wins. Recycling wipes each record of a
 * run back to the free, all-zero state; a queue still in use gives up its
 * backlog, which is freed, never lost.
 */
#include "core/state.h"
#include "queues/queues.h"

/**
 * find_free_run() - Lowest first index of a run of free ordinary queues.
 * @count: queues in the run
 *
 * A count of 0 finds 0 at once; a count above 40 finds none.
 *
 * Context: any. Caller holds ratelimit_config_lock.
 * Return: the first index, or -1.
 */
static int find_free_run(u32 count)
{
	lockdep_assert_held(&ratelimit_config_lock);
	if (count > RATELIMIT_QUEUE_NUM)
		return -1;
	for (u32 s = 0; s + count <= RATELIMIT_QUEUE_NUM; s++) {
		u32 n = 0;

		while (n < count &&
		       !READ_ONCE(pktRatelimitGlobal[s + n].allocated))
			n++;
		if (n == count)
			return (int)s;
		s += n; /* no run that fits can start at or before s + n */
	}
	return -1;
}

/**
 * queue_wipe() - Wipe one ordinary queue back to free.
 * @queue_idx: queue 0..39
 *
 * Its backlog is freed and all thirteen fields become 0, in one section of
 * the queue's lock, so an append, the refill or the dequeue task on another
 * CPU finds either the old queue or the zeroed one, never a mixture:
 *  - a buffer appended before the section is freed with the chain;
 *  - the dequeue task finds q_len 0 and hands nothing on, the refill adds
 *    nothing to a bucket of depth 0;
 *  - an entry that read rate_limit before the section and takes the lock
 *    after it meets an empty bucket of depth 0, so it is never charged; a
 *    buffer it still appends is held, not lost: the next configuration or
 *    recycling of the queue, or module stop, frees it.
 * rate_limit is cleared first so that lock-free readers stop choosing the
 * queue as early as possible. The shaping flag is left as it is: it is not
 * looked at while the queue is not limited, and configuration clears it.
 *
 * Context: any. Caller holds ratelimit_config_lock; takes the queue's
 * pktRatelimitLock.
 */
static void queue_wipe(u32 queue_idx)
{
	struct PktRatelimitQueue *q = &pktRatelimitGlobal[queue_idx];
	unsigned long flags;

	lockdep_assert_held(&ratelimit_config_lock);
	spin_lock_irqsave(queue_lock(queue_idx), flags);
	WRITE_ONCE(q->rate_limit, 0u);
	pktRateLimitQueueClearLocked(q); /* head, tail and q_len with it */
	q->q_drop = 0;
	q->q_in = 0;
	q->q_out = 0;
	q->token_max = 0;
	q->q_token = 0;
	q->token_per_interval = 0;
	WRITE_ONCE(q->rate, 0u);
	WRITE_ONCE(q->xmit, (ratelimit_xmit_t)NULL);
	WRITE_ONCE(q->allocated, 0u);
	spin_unlock_irqrestore(queue_lock(queue_idx), flags);
}

extern "C" {

/**
 * allocatequeue() - Allocate a run of ordinary queues (the allocate hook).
 * @count: queues in the run
 *
 * Marks the first free run of @count ordinary queues allocated. Only the
 * allocated flags are touched; when there is no such run nothing changes.
 *
 * Context: any. Takes ratelimit_config_lock.
 * Return: the run's first index, or -1.
 */
int allocatequeue(u32 count)
{
	unsigned long flags;
	int first;

	spin_lock_irqsave(&ratelimit_config_lock, flags);
	first = find_free_run(count);
	for (u32 i = 0; first >= 0 && i < count; i++)
		WRITE_ONCE(pktRatelimitGlobal[(u32)first + i].allocated, 1u);
	spin_unlock_irqrestore(&ratelimit_config_lock, flags);

	if (first < 0) {
		printk("allocate %d ratelimit queue fail\n", (int)count);
		return -1;
	}
	if (debug_trace_on())
		printk("from idx:%d allocate %d queue\n", first, (int)count);
	return first;
}

/**
 * recyclequeue() - Wipe a run of queues back to free (the recycle hook).
 * @first: first queue of the run
 * @count: queues in the run
 *
 * In index order. The end is an unsigned 32-bit sum: a count of 0, or one
 * that wraps the sum, changes nothing and succeeds. An index of 40 or more
 * stops the walk; the queues wiped before it stay wiped. Whether a queue
 * was allocated is not looked at. The refill timer is left alone.
 *
 * Context: any. Takes ratelimit_config_lock, then the queue's
 * pktRatelimitLock, once per queue.
 * Return: 0, or -1 when the walk reached queue 40.
 */
int recyclequeue(u32 first, u32 count)
{
	u32 end = first + count;
	unsigned long flags;

	if (end <= first)
		return 0;
	for (u32 i = first; i < end; i++) {
		if (i >= RATELIMIT_QUEUE_NUM) {
			printk("error:recycle queue:%d fail\n", (int)i);
			return -1;
		}
		spin_lock_irqsave(&ratelimit_config_lock, flags);
		queue_wipe(i);
		spin_unlock_irqrestore(&ratelimit_config_lock, flags);
	}
	return 0;
}
}
