/* Placeholder until the refill interrupt and dequeue tasklet land. */
#include "datapath/datapath.h"

extern "C" {
irqreturn_t soft_ratelimit_isr(int irq, void *dev_id) { (void)irq; (void)dev_id; return IRQ_HANDLED; }
void updateQueueTokensIsr(struct PktRatelimitQueue *q) { (void)q; }
void pkt_dequeue_task(unsigned long data) { (void)data; }
}
