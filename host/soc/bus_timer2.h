// Bus timer 2: the chip's periodic timer behind interrupt line 7.
//
// Registers (block SOC_TIMER_BASE, platform/soc_regs.h):
//   0x00 control   bit 2  T2_RUN: timer 2 counts while set. Setting it
//                         (0 -> 1) starts a fresh period from the load
//                         register; clearing it stops the count.
//                  bit 18 T2_INT: interrupt status / acknowledge, W1C.
//                         Reads 1 while timer 2's interrupt is pending
//                         (raised and not yet acknowledged); writing 1
//                         acknowledges it, writing 0 has no effect.
//                  other  stored as written, read back as stored.
//   0x14 T2 load   the period in ticks, read/write. One tick is two
//                  bus-clock cycles. A new value is taken at the start of
//                  the next period (a fresh start, or the reload at the end
//                  of the running period).
//
// While running, the timer expires every load x 2 bus-clock cycles of the
// chip's true bus clock (chip_regs.h) and raises line 7 at each expiry.
// Deadlines are computed exactly from the start of the period run:
// expiry k falls at start + floor(k x load x 2 x 10^12 / f_bus) ps, so no
// rounding accumulates over any length of virtual time.
//
// Not modelled: timers 0, 1 and their registers (an access to them is a bus
// error), a readable current count, prescalers, one-shot mode, the other
// control bits' effects (they are only stored), and the clock being changed
// while the timer runs (the clock is sampled at each fresh start). A load of
// 0 does not count at all: the timer runs but never expires. The line is
// raised once per expiry (an edge); an interrupt still pending at the next
// expiry is counted as not acknowledged, and the line is raised again.
#pragma once
#include <cstdint>
#include <mutex>

#include "host/machine/machine.h"
#include "host/soc/chip_regs.h"
#include "platform/soc_regs.h"

namespace host {

class BusTimer2 {
public:
	uint32_t read(uint32_t offset);		     // bus read of a register in the block
	void write(uint32_t offset, uint32_t value); // bus write of a register in the block
	bool running() const;			     // control bit 2 is set
	uint32_t control() const;		     // control register as a read would return it
	uint32_t load() const;			     // load register, ticks
	bool pending() const; // an interrupt is raised and not yet acknowledged
	Picoseconds period_ps()
		const; // ps (truncated) of one period at the load register's value; 0 for load 0
	bool next_expiry(Picoseconds *t) const; // time of the next expiry; false when none is due
	uint64_t interrupts() const;		// interrupts raised since reset
	uint64_t unacknowledged() const; // expiries that found the previous interrupt still pending
	void reset();			 // power-on state: stopped, registers 0, counts 0

private:
	static void expire_event(void *self, uint64_t generation);
	bool expire(uint64_t generation); // one expiry; true when line 7 is to be raised
	void start_locked();
	void stop_locked();
	void arm_locked();
	Picoseconds deadline_locked(uint64_t k) const;
	Picoseconds period_for(uint32_t load, Frequency f) const;

	mutable std::mutex mu_;	   // guards everything below; never held while line 7 is raised
	uint32_t ctrl_ = 0;	   // control bits as written, T2_INT excluded
	uint32_t load_ = 0;	   // ticks: load register
	bool pending_ = false;	   // T2_INT status
	uint32_t active_load_ = 0; // ticks: load of the periods being counted
	Frequency clock_{ 1, 1 };  // true bus clock sampled at the fresh start
	Picoseconds base_ = 0;	   // ps: start of the run of periods with active_load_
	uint64_t expired_ = 0;	   // periods completed since base_
	EventId event_ = 0;	   // machine event of the next expiry; 0 when none
	uint64_t generation_ = 0;  // tags the armed event, so a stale one is ignored
	uint64_t interrupts_ = 0;  // interrupts raised
	uint64_t unacked_ = 0;	   // interrupts not acknowledged by the next expiry
};

BusTimer2 &bus_timer2();

// Runs the machine until bus timer 2 has raised `n` more interrupts (time is
// left at the last one), or until it stops, has a load of 0, or the machine
// runs out of events. Returns the number raised. For the `tick N` verb.
uint64_t run_timer2_interrupts(uint64_t n);

} // namespace host
