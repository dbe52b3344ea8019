/* The packet path: admission, refill interrupt and dequeue tasklet. */
#ifndef VELMAR_DATAPATH_DATAPATH_H
#define VELMAR_DATAPATH_DATAPATH_H

#include "core/state.h"

extern "C" {
extern struct tasklet_struct pkt_dequeue_tasklet;

int pktRatelimit_hook(struct sk_buff *skb, u32 queue_idx);
int pktSoftQdmaRatelimit_hook(struct sk_buff *skb);
int pktRatelimitCheckEnqueue(struct sk_buff *skb, u32 queue_idx);
int pktRatelimitEnqueue(struct sk_buff *skb, u32 queue_idx);

irqreturn_t soft_ratelimit_isr(int irq, void *dev_id);
void updateQueueTokensIsr(struct PktRatelimitQueue *q);
void pkt_dequeue_task(unsigned long data);
}

#endif
