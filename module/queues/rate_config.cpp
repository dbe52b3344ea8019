/* Placeholder until rate configuration lands. */
#include "queues/queues.h"

void ratelimit_apply_rate(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit)
{
	(void)queue_idx; (void)rate; (void)xmit;
}

extern "C" {
int pkt_ratelimit_set_queue(u32 queue_idx, u32 rate, ratelimit_xmit_t xmit)
{
	(void)queue_idx; (void)rate; (void)xmit;
	return 0;
}
}
