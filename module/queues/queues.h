/* Queue management: allocation, recycling and rate configuration. */
#ifndef VELMAR_QUEUES_QUEUES_H
#define VELMAR_QUEUES_QUEUES_H

#include "platform/hooks.h"

extern "C" {
int allocatequeue(u32 count);
int recyclequeue(u32 first, u32 count);
int pkt_ratelimit_set_queue(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit);
}

/*
 * Gives queue_idx (0..40) a rate: stores xmit (queues 0..39 only), rate and
 * the effective rate with the margin, starts or stops bus timer 2, empties
 * the FIFO, sizes and fills the bucket, and clears the shaping flag.
 * Shared by rate configuration and the QDMA rate file; serialised against
 * every other configuration.
 */
void ratelimit_apply_rate(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit);

#endif
