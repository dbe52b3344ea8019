/* SPDX-License-Identifier: GPL-2.0 */
/* The hook variables of the platform (hooks.c), as its drivers use them. */
#ifndef VELMAR_HOST_HOOKS_H
#define VELMAR_HOST_HOOKS_H

#include <linux/skbuff.h>
#include <linux/types.h>

/* Takes one packet buffer and owns it from then on; the result is unused. */
typedef int (*velmar_xmit_t)(struct sk_buff *skb);

extern int (*soft_ratelimit_enqueue_hook)(struct sk_buff *skb, u32 queue_idx);
extern int (*soft_ratelimit_set_queue_hook)(u32 queue_idx, u32 rate, velmar_xmit_t xmit);
extern int (*soft_ratelimit_allocatequeue_hook)(u32 count);
extern int (*soft_ratelimit_recyclequeue_hook)(u32 first, u32 count);
extern int (*soft_qdma_ratelimit_enqueue_hook)(struct sk_buff *skb);
extern int (*soft_qdma_ratelimit_dequeue_hook)(struct sk_buff *skb);

#endif
