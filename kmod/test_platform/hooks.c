// SPDX-License-Identifier: GPL-2.0
/*
 * The hook variables through which the platform's Wi-Fi and soft QDMA
 * drivers reach the rate-limit module. The platform defines them; the
 * module fills the first five at start and nulls them at stop.
 */
#include <linux/export.h>

#include "platform/hooks.h"

int (*soft_ratelimit_enqueue_hook)(struct sk_buff *skb, u32 queue_idx);
int (*soft_ratelimit_set_queue_hook)(u32 queue_idx, u32 rate,
				     ratelimit_xmit_t xmit);
int (*soft_ratelimit_allocatequeue_hook)(u32 count);
int (*soft_ratelimit_recyclequeue_hook)(u32 first, u32 count);
int (*soft_qdma_ratelimit_enqueue_hook)(struct sk_buff *skb);
int (*soft_qdma_ratelimit_dequeue_hook)(struct sk_buff *skb);

EXPORT_SYMBOL(soft_ratelimit_enqueue_hook);
EXPORT_SYMBOL(soft_ratelimit_set_queue_hook);
EXPORT_SYMBOL(soft_ratelimit_allocatequeue_hook);
EXPORT_SYMBOL(soft_ratelimit_recyclequeue_hook);
EXPORT_SYMBOL(soft_qdma_ratelimit_enqueue_hook);
EXPORT_SYMBOL(soft_qdma_ratelimit_dequeue_hook);
