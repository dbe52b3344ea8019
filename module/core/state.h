/*
 * The module's whole state: the table of 41 queue records, the six global
 * settings, one lock per queue and the per-queue shaping flags. All of it is
 * static storage, constant-initialised; nothing is allocated at run time.
 *
 * Token bucket of one queue, in bits:
 *
 *     q_token <- min(token_max, q_token + token_per_interval)   every refill
 *     token_per_interval = rate_limit [kbps] * interval [us] / 1000
 *
 * A packet of len bytes costs len * 8 bits. Since the refill comes once per
 * interval, a queue may send up to token_max bits in a burst and then
 * token_per_interval bits per interval; the timer's period is the resolution.
 */
#ifndef VELMAR_CORE_STATE_H
#define VELMAR_CORE_STATE_H

#include "platform/hooks.h"
#include "platform/kernel.h"

#define RATELIMIT_TOKEN_MIN 12800u    /* bits: least depth of a limited queue */
#define RATELIMIT_TOKEN_MAX 32000000u /* bits: depth cap, queues 0..39 */
#define SOFT_QDMA_TOKEN_MAX 8800000u  /* bits: depth cap, queue 40 */

/* Bytes: the largest cache line of the processors the module runs on. */
#define RATELIMIT_CACHE_LINE 64

/*
 * One queue's record, one cache line of its own: a packet of the queue and
 * the dequeue task touch nothing of the table outside it, and no other
 * queue writes it (52 bytes of fields on the 32-bit router, 64 on a 64-bit
 * host). The table is thereby an array of whole lines, and a queue's record
 * is found by a shift of its index.
 */
struct alignas(RATELIMIT_CACHE_LINE) PktRatelimitQueue {
	/* FIFO, guarded by the queue's pktRatelimitLock */
	struct sk_buff *head; /* first queued buffer, NULL when empty */
	struct sk_buff *
		tail; /* last queued buffer; meaningful only while head is set */
	u32 q_len;    /* packets on the FIFO */
	u32 q_drop;   /* packets dropped at the FIFO limit */
	u32 q_in;     /* packets appended */
	u32 q_out;    /* packets handed on by the dequeue task */
	/* bucket, guarded by the queue's pktRatelimitLock */
	u32 token_max;		/* bits: bucket depth */
	u32 q_token;		/* bits: tokens now in the bucket */
	u32 token_per_interval; /* bits: added at each refill */
	/* parameters, single words read without the lock */
	u32 rate_limit;	       /* kbps: effective rate, 0 = not limited */
	u32 rate;	       /* kbps: rate as configured, before the margin */
	u32 allocated;	       /* flag: handed out to the Wi-Fi driver */
	ratelimit_xmit_t xmit; /* transmit callback of queues 0..39 */
};

static_assert(alignof(struct PktRatelimitQueue) == RATELIMIT_CACHE_LINE &&
		      sizeof(struct PktRatelimitQueue) == RATELIMIT_CACHE_LINE,
	      "each queue record is one cache line, shared with no other");

extern "C" {

extern struct PktRatelimitQueue pktRatelimitGlobal[RATELIMIT_TABLE_SIZE];

/* Settings: single signed words, read without the lock where they are used. */
extern s32 q_max_len;		    /* packets: FIFO limit, queues 0..39 */
extern s32 q_soft_qdma_max_len;	    /* packets: FIFO limit, queue 40 */
extern s32 q_update_token_interval; /* us: refill period */
extern s32 rate_delta;	       /* percent: margin added to a configured rate */
extern s32 qos_car_enable;     /* flag: CAR policing on the ordinary entry */
extern s32 q_info_debug_level; /* level: counters when != 0, traces when >= 3 */

/*
 * The two settings every packet entry reads, under second names that are
 * bound inside the module (aliases of the same words, core/state.cpp): the
 * datapath reaches them directly, where the exported names would be
 * reached through the global offset table of a shared object.
 */
extern s32 qos_car_enable_in_module __attribute__((visibility("hidden")));
extern s32 q_info_debug_level_in_module __attribute__((visibility("hidden")));

/*
 * pktRatelimitLock[i] guards queue i's FIFO chain (head, tail, the next
 * links of its queued buffers), q_len, q_in, q_out, q_drop, q_token,
 * token_max, token_per_interval and the setting of its shaping flag. Every
 * lock section of the table covers exactly one queue, so each queue has a
 * lock of its own, alone on its cache line: CPUs serving different queues
 * neither wait for one another nor pass a line between them. Always taken
 * with local interrupts saved and disabled: the refill interrupt takes them
 * too.
 *
 * Lock order, for the whole module (all three kinds are spinlocks taken
 * with local interrupts saved and disabled):
 *  1. ratelimit_config_lock (queues/queues.h): configuration only, first;
 *     never taken while any other lock of the module is held.
 *  2. Under it, or alone, at most one of:
 *     - bus_timer2_lock (timer/bus_timer2.cpp): the timer control
 *       register's read-modify-writes; also taken by the refill interrupt;
 *     - one queue's pktRatelimitLock[i].
 * No two queue locks are ever held at once, and bus_timer2_lock and a queue
 * lock are never held together, in either order.
 */
struct pkt_queue_lock {
	alignas(RATELIMIT_CACHE_LINE) spinlock_t lock;
};
/* A size is a multiple of its alignment, so no two locks share a line. */
static_assert(alignof(struct pkt_queue_lock) == RATELIMIT_CACHE_LINE,
	      "each queue lock starts a cache line of its own");

extern struct pkt_queue_lock pktRatelimitLock[RATELIMIT_TABLE_SIZE];

/*
 * One flag per queue, each its own word so that setting or clearing one never
 * touches another. Set under the lock by admission, tested and cleared
 * without it.
 */
extern u32 shaping_flags[RATELIMIT_TABLE_SIZE];

/*
 * One generation per queue, moved on under the queue's lock each time its
 * FIFO is emptied (rate configuration, recycling, stop) and read without it
 * by the dequeue task, which hands on what it took off the FIFO in one
 * generation only while that generation lasts. Written only by
 * reconfiguration, so the queues may share these lines.
 */
extern u32 queue_generations[RATELIMIT_TABLE_SIZE];

int pktRateLimitQueueClear(u32 queue_idx);
void pktRateLimitGlobalInitQueue(u32 queue_idx);
void pktRateLimitGlobalInitAll(void);
}

/* Caller holds the queue's pktRatelimitLock. */
int pktRateLimitQueueClearLocked(struct PktRatelimitQueue *q);
void pktRateLimitGlobalInitQueueLocked(u32 queue_idx);

/* The lock of queue queue_idx (0..40). */
static inline spinlock_t *queue_lock(u32 queue_idx)
{
	return &pktRatelimitLock[queue_idx].lock;
}

/* The generation of queue queue_idx (0..40), read without its lock. */
static inline u32 queue_generation(u32 queue_idx)
{
	return READ_ONCE(queue_generations[queue_idx]);
}

/* The index of the queue whose record q is. */
static inline u32 queue_index_of(const struct PktRatelimitQueue *q)
{
	return (u32)(q - pktRatelimitGlobal);
}

/* The lock of the queue whose record q is. */
static inline spinlock_t *queue_lock_of(const struct PktRatelimitQueue *q)
{
	return queue_lock(queue_index_of(q));
}

static inline bool shaping_test(u32 queue_idx)
{
	return READ_ONCE(shaping_flags[queue_idx]) != 0;
}

static inline void shaping_set(u32 queue_idx)
{
	WRITE_ONCE(shaping_flags[queue_idx], 1u);
}

static inline void shaping_clear(u32 queue_idx)
{
	WRITE_ONCE(shaping_flags[queue_idx], 0u);
}

static inline bool debug_counters_on(void)
{
	return READ_ONCE(q_info_debug_level_in_module) != 0;
}

static inline bool debug_trace_on(void)
{
	return READ_ONCE(q_info_debug_level_in_module) >= 3;
}

static inline bool car_on(void)
{
	return READ_ONCE(qos_car_enable_in_module) != 0;
}

#endif
