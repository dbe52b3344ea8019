/*
 * Queue management: allocation, recycling and rate configuration.
 *
 * ratelimit_config_lock is first in the module's lock order, which
 * core/state.h states whole.
 */
#ifndef VELMAR_QUEUES_QUEUES_H
#define VELMAR_QUEUES_QUEUES_H

#include "platform/hooks.h"

extern "C" {
int allocatequeue(u32 count);
int recyclequeue(u32 first, u32 count);
int pkt_ratelimit_set_queue(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit);

/*
 * Serialises every change of a queue's configuration: allocation and
 * recycling (the allocated flags and whole records), and the rate
 * configuration of queues 0..40 (xmit, rate, rate_limit, and with them the
 * decision to start or stop bus timer 2). Every writer of rate_limit holds
 * it, so the stop scan sees every rate that is stored. Taken with local
 * interrupts saved and disabled; configuration may come from any context.
 * The datapath never takes it.
 */
extern spinlock_t ratelimit_config_lock;
}

void ratelimit_apply_rate(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit);
u32 ratelimit_effective_rate(u32 rate, s32 delta);

#endif
