/* Queue management: allocation, recycling and rate configuration. */
#ifndef VELMAR_QUEUES_QUEUES_H
#define VELMAR_QUEUES_QUEUES_H

#include "platform/hooks.h"

extern "C" {
int allocatequeue(u32 count);
int recyclequeue(u32 first, u32 count);
int pkt_ratelimit_set_queue(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit);
}

#endif
