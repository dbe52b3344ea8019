/*
 * The module's whole state: the table of 41 queue records, the six global
 * settings, the one lock and the per-queue shaping flags. All of it is static
 * storage, constant-initialised; nothing is allocated at run time.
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

#define RATELIMIT_TOKEN_MIN 12800u          /* bits: least depth of a limited queue */
#define RATELIMIT_TOKEN_MAX 32000000u       /* bits: depth cap, queues 0..39 */
#define SOFT_QDMA_TOKEN_MAX 8800000u        /* bits: depth cap, queue 40 */

struct PktRatelimitQueue {
	/* FIFO, guarded by pktRatelimitLock */
	struct sk_buff *head;   /* first queued buffer, NULL when empty */
	struct sk_buff *tail;   /* last queued buffer; meaningful only while head is set */
	u32 q_len;              /* packets on the FIFO */
	u32 q_drop;             /* packets dropped at the FIFO limit */
	u32 q_in;               /* packets appended */
	u32 q_out;              /* packets handed on by the dequeue task */
	/* bucket, guarded by pktRatelimitLock */
	u32 token_max;          /* bits: bucket depth */
	u32 q_token;            /* bits: tokens now in the bucket */
	u32 token_per_interval; /* bits: added at each refill */
	/* parameters, single words read without the lock */
	u32 rate_limit;         /* kbps: effective rate, 0 = not limited */
	u32 rate;               /* kbps: rate as configured, before the margin */
	ratelimit_xmit_t xmit;  /* transmit callback of queues 0..39 */
	u32 allocated;          /* flag: handed out to the Wi-Fi driver */
};

extern "C" {

extern struct PktRatelimitQueue pktRatelimitGlobal[RATELIMIT_TABLE_SIZE];

/* Settings: single signed words, read without the lock where they are used. */
extern s32 q_max_len;               /* packets: FIFO limit, queues 0..39 */
extern s32 q_soft_qdma_max_len;     /* packets: FIFO limit, queue 40 */
extern s32 q_update_token_interval; /* us: refill period */
extern s32 rate_delta;              /* percent: margin added to a configured rate */
extern s32 qos_car_enable;          /* flag: CAR policing on the ordinary entry */
extern s32 q_info_debug_level;      /* level: counters when != 0, traces when >= 3 */

/*
 * Guards, for one queue at a time, the FIFO chain (head, tail, the next links
 * of queued buffers), q_len, q_in, q_out, q_drop, q_token, token_max,
 * token_per_interval and the setting of a shaping flag. Always taken with
 * local interrupts saved and disabled: the refill interrupt takes it too.
 */
extern spinlock_t pktRatelimitLock;

/*
 * One flag per queue, each its own word so that setting or clearing one never
 * touches another. Set under the lock by admission, tested and cleared
 * without it.
 */
extern u32 shaping_flags[RATELIMIT_TABLE_SIZE];

int pktRateLimitQueueClear(u32 queue_idx);
void pktRateLimitGlobalInitQueue(u32 queue_idx);
void pktRateLimitGlobalInitAll(void);

}

/* Caller holds pktRatelimitLock. */
int pktRateLimitQueueClearLocked(struct PktRatelimitQueue *q);
void pktRateLimitGlobalInitQueueLocked(u32 queue_idx);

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
	return READ_ONCE(q_info_debug_level) != 0;
}

static inline bool debug_trace_on(void)
{
	return READ_ONCE(q_info_debug_level) >= 3;
}

#endif
