/* Placeholder until packet admission lands: every packet goes back. */
#include "datapath/datapath.h"

extern "C" {
int pktRatelimit_hook(struct sk_buff *skb, u32 queue_idx) { (void)skb; (void)queue_idx; return 0; }
int pktSoftQdmaRatelimit_hook(struct sk_buff *skb) { (void)skb; return 0; }
int pktRatelimitCheckEnqueue(struct sk_buff *skb, u32 queue_idx) { (void)skb; (void)queue_idx; return 0; }
int pktRatelimitEnqueue(struct sk_buff *skb, u32 queue_idx) { (void)skb; (void)queue_idx; return 0; }
}
