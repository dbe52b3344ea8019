/* Placeholder until bus timer 2 lands: the operations do nothing yet. */
#include "timer/bus_timer2.h"

extern "C" {
void start_bus_timer2(void) {}
void stop_bus_timer2(void) {}
void ack_bus_timer2(void) {}
}

u32 bus_timer2_bus_clock(void) { return 0; }
