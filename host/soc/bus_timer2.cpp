/*
 * Models a periodic timer on the machine's virtual clock. Setting the run bit fixes the clock,
 * load and start time of a run and schedules one event; its expiry marks the interrupt pending,
 * schedules the next event and raises the line. Register state is guarded by mu_, which the
 * _locked functions expect to be held already. A generation number ties an event to the arming
 * that made it.
 */
#include "host/soc/bus_timer2.h"

#include "host/kernel/irq.h"
#include "host/soc/bus.h"

namespace host {
namespace {

using u128 = unsigned __int128;

// ps of `cycles` bus-clock cycles at f, counted from the period run's start
// and truncated only once: cycles x den x 10^12 / num.
Picoseconds cycles_to_ps(u128 cycles, Frequency f)
{
	// In 64 bits the product would overflow from about 18 million cycles on, hence u128.
	return static_cast<Picoseconds>(cycles * f.den * kPsPerS / f.num);
}

} // namespace

BusTimer2 &bus_timer2()
{
	static BusTimer2 t;
	return t;
}

Picoseconds BusTimer2::period_for(uint32_t load, Frequency f) const
{
	return cycles_to_ps(static_cast<u128>(load) * SOC_TIMER2_CYCLES_PER_TICK, f);
}

Picoseconds BusTimer2::deadline_locked(uint64_t k) const
{
	// Counted from base_, not from the last deadline, so rounding does not add up: with one-cycle
	// periods at 3 Hz, the third deadline is exactly 10^12 ps after base_, not 3 x 333333333333.
	return base_ +
	       cycles_to_ps(static_cast<u128>(k) * active_load_ * SOC_TIMER2_CYCLES_PER_TICK,
			    clock_);
}

// Schedules the next expiry of the current run of periods.
void BusTimer2::arm_locked()
{
	event_ = 0;
	// With a zero load the timer runs but has no expiry, and a load written later waits for the
	// next start.
	if (active_load_ == 0)
		return;
	event_ = machine().schedule_at(deadline_locked(expired_ + 1), expire_event, this,
				       ++generation_);
}

void BusTimer2::start_locked()
{
	clock_ = true_bus_clock(machine().chip());
	active_load_ = load_;
	base_ = machine().now();
	expired_ = 0;
	arm_locked();
}

void BusTimer2::stop_locked()
{
	if (event_)
		machine().cancel(event_);
	event_ = 0;
	// Makes expire() refuse an event that was already taken when the cancel came.
	generation_++;
}

uint32_t BusTimer2::read(uint32_t offset)
{
	std::lock_guard<std::mutex> g(mu_);
	switch (offset) {
	case SOC_TIMER_CTRL: return ctrl_ | (pending_ ? SOC_TIMER_CTRL_T2_INT : 0);
	case SOC_TIMER2_LOAD: return load_;
	default:
		bus_error("read of an unmodelled timer register", SOC_TIMER_BASE + offset);
		return 0xFFFFFFFFu;
	}
}

void BusTimer2::write(uint32_t offset, uint32_t value)
{
	std::lock_guard<std::mutex> g(mu_);
	switch (offset) {
	case SOC_TIMER_CTRL: {
		bool was_running = ctrl_ & SOC_TIMER_CTRL_T2_RUN;
		if (value & SOC_TIMER_CTRL_T2_INT)
			pending_ = false; // W1C
		ctrl_ = value & ~SOC_TIMER_CTRL_T2_INT;
		bool runs = ctrl_ & SOC_TIMER_CTRL_T2_RUN;
		// Only a change of the run bit starts or stops the timer, so an acknowledgement that keeps
		// the bit set leaves the phase alone.
		if (runs && !was_running)
			start_locked();
		else if (!runs && was_running)
			stop_locked();
		return;
	}
	case SOC_TIMER2_LOAD: load_ = value; return;
	default:
		bus_error("write of " + hex32(value) + " to an unmodelled timer register",
			  SOC_TIMER_BASE + offset);
	}
}

void BusTimer2::expire_event(void *self, uint64_t generation)
{
	// The line is raised after expire() has released mu_, because a handler that accesses the
	// timer's registers locks it again.
	if (static_cast<BusTimer2 *>(self)->expire(generation))
		irq_raise(SOC_TIMER2_IRQ);
}

bool BusTimer2::expire(uint64_t generation)
{
	std::lock_guard<std::mutex> g(mu_);
	if (generation != generation_ || !(ctrl_ & SOC_TIMER_CTRL_T2_RUN))
		return false; // stopped or restarted after this event was taken
	if (pending_)
		unacked_++;
	pending_ = true;
	interrupts_++;
	expired_++;
	if (load_ != active_load_) {
		// The counter reloads a changed load register: a new run of
		// periods begins at this expiry.
		base_ = deadline_locked(expired_);
		// Changed only after base_ was worked out from the old values: if the load goes from 100
		// to 50 before the third expiry, base_ moves on by 300 ticks and the next deadline is 50
		// ticks later.
		expired_ = 0;
		active_load_ = load_;
	}
	arm_locked();
	return true;
}

bool BusTimer2::running() const
{
	std::lock_guard<std::mutex> g(mu_);
	return ctrl_ & SOC_TIMER_CTRL_T2_RUN;
}

uint32_t BusTimer2::control() const
{
	std::lock_guard<std::mutex> g(mu_);
	return ctrl_ | (pending_ ? SOC_TIMER_CTRL_T2_INT : 0);
}

uint32_t BusTimer2::load() const
{
	std::lock_guard<std::mutex> g(mu_);
	return load_;
}

bool BusTimer2::pending() const
{
	std::lock_guard<std::mutex> g(mu_);
	return pending_;
}

Picoseconds BusTimer2::period_ps() const
{
	std::lock_guard<std::mutex> g(mu_);
	// A running timer keeps the clock it started with; a stopped one answers for the chip's
	// present clock.
	Frequency f = (ctrl_ & SOC_TIMER_CTRL_T2_RUN) ? clock_ : true_bus_clock(machine().chip());
	return period_for(load_, f);
}

bool BusTimer2::next_expiry(Picoseconds *t) const
{
	std::lock_guard<std::mutex> g(mu_);
	if (!event_)
		return false;
	*t = deadline_locked(expired_ + 1);
	return true;
}

uint64_t BusTimer2::interrupts() const
{
	std::lock_guard<std::mutex> g(mu_);
	return interrupts_;
}

uint64_t BusTimer2::unacknowledged() const
{
	std::lock_guard<std::mutex> g(mu_);
	return unacked_;
}

void BusTimer2::reset()
{
	std::lock_guard<std::mutex> g(mu_);
	// First, while event_ still names the event to cancel; generation_ is not zeroed below, so old
	// events stay invalid.
	stop_locked();
	ctrl_ = 0;
	load_ = 0;
	pending_ = false;
	active_load_ = 0;
	clock_ = Frequency{ 1, 1 };
	base_ = 0;
	expired_ = 0;
	interrupts_ = 0;
	unacked_ = 0;
}

uint64_t run_timer2_interrupts(uint64_t n)
{
	BusTimer2 &t = bus_timer2();
	const uint64_t first = t.interrupts();
	while (t.interrupts() - first < n) {
		Picoseconds due;
		// Without an armed expiry further steps might never reach n, so the count returned can be
		// smaller.
		if (!t.next_expiry(&due))
			break;
		if (!machine().step())
			break;
	}
	return t.interrupts() - first;
}

} // namespace host
