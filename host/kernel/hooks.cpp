// The hook variables the platform kernel defines for the rate-limit module.
#include "platform/hooks.h"

extern "C" {
int (*soft_ratelimit_enqueue_hook)(struct sk_buff *skb, u32 queue_idx) = nullptr;
int (*soft_ratelimit_set_queue_hook)(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit) = nullptr;
int (*soft_ratelimit_allocatequeue_hook)(u32 count) = nullptr;
int (*soft_ratelimit_recyclequeue_hook)(u32 first, u32 count) = nullptr;
int (*soft_qdma_ratelimit_enqueue_hook)(struct sk_buff *skb) = nullptr;
int (*soft_qdma_ratelimit_dequeue_hook)(struct sk_buff *skb) = nullptr;
}
