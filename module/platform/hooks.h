/*
 * The hook variables through which the platform's Wi-Fi and soft QDMA
 * drivers reach the module. The platform kernel defines them; the module
 * fills the first five at start and nulls them at stop, and only reads the
 * QDMA dequeue hook, which the QDMA driver sets.
 */
#ifndef VELMAR_PLATFORM_HOOKS_H
#define VELMAR_PLATFORM_HOOKS_H

#include "kernel.h"

extern "C" {

/* Takes one packet buffer and owns it from then on; the result is unused. */
typedef int (*ratelimit_xmit_t)(struct sk_buff *skb);

extern int (*soft_ratelimit_enqueue_hook)(struct sk_buff *skb, u32 queue_idx);
extern int (*soft_ratelimit_set_queue_hook)(u32 queue_idx, u32 rate,
					    ratelimit_xmit_t xmit);
extern int (*soft_ratelimit_allocatequeue_hook)(u32 count);
extern int (*soft_ratelimit_recyclequeue_hook)(u32 first, u32 count);
extern int (*soft_qdma_ratelimit_enqueue_hook)(struct sk_buff *skb);
extern int (*soft_qdma_ratelimit_dequeue_hook)(struct sk_buff *skb);
}

#endif
