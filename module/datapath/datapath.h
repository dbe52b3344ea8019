/*
 * The packet path: admission, refill interrupt and dequeue tasklet.
 *
 * A packet of len bytes costs len * 8 bits against its queue's bucket (CAR
 * policing adds 24 bytes of framing). A queue hands on at most q_token bits
 * per run of the tasklet, and the tasklet runs once per refill, so over t
 * seconds a backlogged queue at R kbps sends R * t kbit, give or take one
 * bucket depth and one packet.
 */
#ifndef VELMAR_DATAPATH_DATAPATH_H
#define VELMAR_DATAPATH_DATAPATH_H

#include "core/state.h"

#define PKT_CAR_OVERHEAD 24u /* bytes: framing CAR charges on top of len */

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

/* bits: what a queued or shaped packet costs (unsigned 32-bit, as on the router) */
static inline u32 pkt_cost(const struct sk_buff *skb)
{
	return skb->len * 8u;
}

void pkt_hand_on(u32 queue_idx, struct sk_buff *skb);

#endif
