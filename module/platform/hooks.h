/*
 * The contract between the platform's Wi-Fi and soft QDMA drivers and the
 * module: the queue indices the drivers pass, the QDMA rate bound, the mark
 * bits CAR policing writes, and the hook variables through which the drivers
 * reach the module. The platform kernel defines the variables; the module
 * fills the first five at start and nulls them at stop, and only reads the
 * QDMA dequeue hook, which the QDMA driver sets.
 *
 * Both sides build from this one header: the module and the userspace host
 * in C++, a driver inside a Linux kernel (kmod/) in C with the kernel's own
 * types.
 */
#ifndef VELMAR_PLATFORM_HOOKS_H
#define VELMAR_PLATFORM_HOOKS_H

#ifdef __cplusplus
#include "kernel.h"
#else
#include <linux/skbuff.h>
#include <linux/types.h>
#endif

/*
 * Queue indices. The Wi-Fi driver configures and sends on the ordinary
 * queues; the QDMA entry always uses the last one. A Wi-Fi send may name any
 * index, so the QDMA queue's too (its packets then leave through the QDMA
 * dequeue hook) and indices past the table (handed back).
 */
#define RATELIMIT_QUEUE_NUM  40 /* ordinary (Wi-Fi) queues 0..39 */
#define SOFT_QDMA_QUEUE_IDX  40 /* the soft QDMA path's queue */
#define RATELIMIT_TABLE_SIZE 41 /* queues 0..40 */

#define QDMA_RATE_MAX 1000000u /* kbps: highest rate of the QDMA queue */

/*
 * The mark word in CAR mode: the module rewrites bits 4..7 (value 3 for a
 * conforming packet, 1 for one handed back) and keeps the others.
 */
#define PKT_MARK_MASK	 0xF0u /* mark word bits CAR rewrites */
#define PKT_MARK_SHIFT	 4
#define PKT_MARK_EXCEED	 1u /* not conforming: handed back */
#define PKT_MARK_CONFORM 3u /* conforming: charged and sent */

#ifdef __cplusplus
extern "C" {
#endif

/* Takes one packet buffer and owns it from then on; the result is unused. */
typedef int (*ratelimit_xmit_t)(struct sk_buff *skb);

extern int (*soft_ratelimit_enqueue_hook)(struct sk_buff *skb, u32 queue_idx);
extern int (*soft_ratelimit_set_queue_hook)(u32 queue_idx, u32 rate,
					    ratelimit_xmit_t xmit);
extern int (*soft_ratelimit_allocatequeue_hook)(u32 count);
extern int (*soft_ratelimit_recyclequeue_hook)(u32 first, u32 count);
extern int (*soft_qdma_ratelimit_enqueue_hook)(struct sk_buff *skb);
extern int (*soft_qdma_ratelimit_dequeue_hook)(struct sk_buff *skb);

#ifdef __cplusplus
}
#endif

#endif
