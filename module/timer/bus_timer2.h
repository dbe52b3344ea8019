/*
 * Bus timer 2: the refill timer behind interrupt line SOC_TIMER2_IRQ (7,
 * platform/soc_regs.h). It interrupts once per q_update_token_interval
 * microseconds, period after period, from a start until a stop; whether it
 * runs is held by the hardware alone.
 */
#ifndef VELMAR_TIMER_BUS_TIMER2_H
#define VELMAR_TIMER_BUS_TIMER2_H

#include "platform/soc_regs.h"
#include "platform/types.h"

extern "C" {
void bus_timer2_lock_init(void);
void start_bus_timer2(void);
void stop_bus_timer2(void);
void ack_bus_timer2(void);
u32 bus_timer2_bus_clock(void);
}

#endif
