// The machine: one per process. Virtual time in picoseconds and a
// deterministic event loop (timer periods, traffic arrivals, scripted
// actions), plus the chip configuration the chip's strap and clock registers
// show.
//
// Events are ordered by (time, insertion sequence): two events at the same
// instant run in the order they were scheduled, so every run is reproducible.
// Time never goes backwards; an attempt to make it is reported (host::report)
// and clamped to the present. Callbacks run with no machine lock held and may
// schedule and cancel events themselves.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace host {

using Picoseconds = uint64_t;

constexpr Picoseconds kPsPerNs = 1000;
constexpr Picoseconds kPsPerUs = 1000 * kPsPerNs;
constexpr Picoseconds kPsPerMs = 1000 * kPsPerUs;
constexpr Picoseconds kPsPerS = 1000 * kPsPerMs;

// The chip's identification and clock registers, as its straps and boot
// firmware leave them. The soc serves them read-only.
struct ChipConfig {
	uint32_t chip_id = 4u << 16; // chip identification register: chip code in bits 16..31
	uint32_t clock_select = (1u << 25) | (1u << 9); // clock select register
	uint32_t clock_config = 0; // clock configuration register: N in bits 16..31, M in bits 0..4
	uint32_t bus_divider = 0;  // bus divider register: d in bits 3..5
};

// Chip code 4, clock select bits 25 and 9: a 233 MHz bus clock.
constexpr ChipConfig kDefaultChip{};

// Event callback: a plain function with a context pointer and one word.
using EventFn = void (*)(void *ctx, uint64_t arg);

// Names one scheduled event; 0 is never a valid id.
using EventId = uint64_t;

// A short-section lock: an uncontended acquire is one atomic exchange,
// cheaper than a mutex on the event loop's per-event path.
class SpinLock {
public:
	void lock()
	{
		while (held_.exchange(true, std::memory_order_acquire))
			while (held_.load(std::memory_order_relaxed))
				std::this_thread::yield();
	}
	void unlock() { held_.store(false, std::memory_order_release); }

private:
	std::atomic<bool> held_{ false };
};

class Machine {
public:
	Picoseconds now() const
	{
		return now_.load(std::memory_order_acquire);
	}						 // current virtual time
	const ChipConfig &chip() const { return chip_; } // chip configuration since the last reset
	EventId schedule_at(Picoseconds t, EventFn fn, void *ctx,
			    uint64_t arg = 0); // runs fn(ctx, arg) at t (>= now)
	EventId schedule_in(Picoseconds dt, EventFn fn, void *ctx,
			    uint64_t arg = 0); // runs fn(ctx, arg) at now + dt
	bool cancel(EventId id); // removes a pending event; false if it ran or is unknown
	bool step();		 // advances to the earliest event and runs it; false if none
	uint64_t run_until(
		Picoseconds t); // runs every event due by t, then sets now = t; returns events run
	uint64_t run_for(Picoseconds dt) { return run_until(now() + dt); } // run_until(now + dt)
	bool
	next_event_time(Picoseconds *t) const; // time of the earliest pending event; false if none
	size_t pending() const;		       // number of events scheduled and not yet run
	void reset(const ChipConfig &chip =
			   kDefaultChip); // boot state: time 0, no events, the given chip

private:
	struct Entry {		  // one heap element: ordering key and slot
		Picoseconds time; // ps: when the event is due
		uint64_t seq;	  // insertion sequence: breaks ties in time
		uint32_t slot;	  // index into slots_
	};
	struct Slot {		     // one event's callback, reused through a free list
		EventFn fn;	     // callback; null while the slot is free
		void *ctx;	     // callback context
		uint64_t arg;	     // callback argument
		uint32_t heap_pos;   // position in heap_ while scheduled
		uint32_t generation; // advanced on every reuse, so stale ids do not match
	};

	static bool before(const Entry &a, const Entry &b)
	{
		return a.time < b.time || (a.time == b.time && a.seq < b.seq);
	}
	EventId schedule_locked(Picoseconds t, EventFn fn, void *ctx, uint64_t arg);
	void sift_up(uint32_t pos);
	void sift_down(uint32_t pos);
	void place(uint32_t pos, const Entry &e);
	void remove_at(uint32_t pos);
	bool pop_due(Picoseconds limit, Slot *out);

	mutable SpinLock mu_; // guards everything below; never held while a callback runs
	std::atomic<Picoseconds> now_{
		0
	};			     // ps: current virtual time; written under mu_, read without it
	uint64_t seq_ = 0;	     // next insertion sequence
	std::vector<Entry> heap_;    // binary min-heap by (time, seq)
	std::vector<Slot> slots_;    // callbacks, indexed by Entry::slot
	std::vector<uint32_t> free_; // free slot indices
	ChipConfig chip_{};	     // chip configuration
};

// The process's one machine.
Machine &machine();

// Resets the machine to boot state with `chip`, and the soc's devices with it
// (bus timer 2 stopped, access trace off and empty). host::kernel_reset()
// calls it with the default chip.
void machine_reset(const ChipConfig &chip = kDefaultChip);

} // namespace host
