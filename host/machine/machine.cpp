// The event loop: an indexed binary min-heap of small POD entries. Each
// event's callback sits in a slot that is reused through a free list, and
// each slot knows its heap position, so cancel is O(log n) and nothing is
// allocated per event once the vectors have grown to the working set.
#include "host/machine/machine.h"

#include <string>

#include "host/kernel/faults.h"

namespace host {
namespace {

constexpr uint32_t kNoPos = UINT32_MAX;

EventId make_id(uint32_t slot, uint32_t generation)
{
	return (static_cast<uint64_t>(generation) << 32) | slot;
}

} // namespace

Machine &machine()
{
	static Machine m;
	return m;
}

void Machine::place(uint32_t pos, const Entry &e)
{
	heap_[pos] = e;
	slots_[e.slot].heap_pos = pos;
}

void Machine::sift_up(uint32_t pos)
{
	Entry e = heap_[pos];
	while (pos > 0) {
		uint32_t parent = (pos - 1) / 2;
		if (!before(e, heap_[parent]))
			break;
		place(pos, heap_[parent]);
		pos = parent;
	}
	place(pos, e);
}

void Machine::sift_down(uint32_t pos)
{
	const uint32_t n = static_cast<uint32_t>(heap_.size());
	Entry e = heap_[pos];
	for (;;) {
		uint32_t child = 2 * pos + 1;
		if (child >= n)
			break;
		if (child + 1 < n && before(heap_[child + 1], heap_[child]))
			child++;
		if (!before(heap_[child], e))
			break;
		place(pos, heap_[child]);
		pos = child;
	}
	place(pos, e);
}

// Takes the entry at `pos` out of the heap and frees its slot.
void Machine::remove_at(uint32_t pos)
{
	uint32_t slot = heap_[pos].slot;
	Entry last = heap_.back();
	heap_.pop_back();
	if (pos < heap_.size()) {
		place(pos, last);
		sift_down(pos);
		sift_up(slots_[last.slot].heap_pos);
	}
	Slot &s = slots_[slot];
	s.fn = nullptr;
	s.heap_pos = kNoPos;
	s.generation++;
	free_.push_back(slot);
}

EventId Machine::schedule_at(Picoseconds t, EventFn fn, void *ctx, uint64_t arg)
{
	std::lock_guard<SpinLock> g(mu_);
	Picoseconds now = now_.load(std::memory_order_relaxed);
	if (t < now) {
		report("machine: event scheduled at " + std::to_string(t) +
		       " ps, before the present " + std::to_string(now) + " ps");
		t = now;
	}
	return schedule_locked(t, fn, ctx, arg);
}

EventId Machine::schedule_locked(Picoseconds t, EventFn fn, void *ctx, uint64_t arg)
{
	uint32_t slot;
	if (!free_.empty()) {
		slot = free_.back();
		free_.pop_back();
	} else {
		slot = static_cast<uint32_t>(slots_.size());
		slots_.push_back(Slot{ nullptr, nullptr, 0, kNoPos, 1 });
	}
	Slot &s = slots_[slot];
	s.fn = fn;
	s.ctx = ctx;
	s.arg = arg;
	heap_.push_back(Entry{ t, seq_++, slot });
	sift_up(static_cast<uint32_t>(heap_.size() - 1));
	return make_id(slot, s.generation);
}

EventId Machine::schedule_in(Picoseconds dt, EventFn fn, void *ctx, uint64_t arg)
{
	std::lock_guard<SpinLock> g(mu_);
	return schedule_locked(now_.load(std::memory_order_relaxed) + dt, fn, ctx, arg);
}

bool Machine::cancel(EventId id)
{
	std::lock_guard<SpinLock> g(mu_);
	uint32_t slot = static_cast<uint32_t>(id);
	uint32_t generation = static_cast<uint32_t>(id >> 32);
	if (slot >= slots_.size() || slots_[slot].generation != generation || !slots_[slot].fn)
		return false;
	remove_at(slots_[slot].heap_pos);
	return true;
}

// Pops the earliest event if it is due by `limit`, advancing time to it.
bool Machine::pop_due(Picoseconds limit, Slot *out)
{
	std::lock_guard<SpinLock> g(mu_);
	if (heap_.empty() || heap_[0].time > limit)
		return false;
	// Scheduling clamps to the present, so the earliest event is never in
	// the past; the heap would have to be corrupt for this to fire.
	if (heap_[0].time < now_.load(std::memory_order_relaxed))
		report("machine: time went backwards");
	else
		now_.store(heap_[0].time, std::memory_order_release);
	*out = slots_[heap_[0].slot];
	remove_at(0);
	return true;
}

bool Machine::step()
{
	Slot s;
	if (!pop_due(UINT64_MAX, &s))
		return false;
	s.fn(s.ctx, s.arg);
	return true;
}

uint64_t Machine::run_until(Picoseconds t)
{
	{
		std::lock_guard<SpinLock> g(mu_);
		Picoseconds now = now_.load(std::memory_order_relaxed);
		if (t < now) {
			report("machine: run_until " + std::to_string(t) +
			       " ps, before the present " + std::to_string(now) + " ps");
			return 0;
		}
	}
	uint64_t ran = 0;
	Slot s;
	while (pop_due(t, &s)) {
		s.fn(s.ctx, s.arg);
		ran++;
	}
	std::lock_guard<SpinLock> g(mu_);
	if (now_.load(std::memory_order_relaxed) < t)
		now_.store(t, std::memory_order_release);
	return ran;
}

bool Machine::next_event_time(Picoseconds *t) const
{
	std::lock_guard<SpinLock> g(mu_);
	if (heap_.empty())
		return false;
	*t = heap_[0].time;
	return true;
}

size_t Machine::pending() const
{
	std::lock_guard<SpinLock> g(mu_);
	return heap_.size();
}

void Machine::reset(const ChipConfig &chip)
{
	std::lock_guard<SpinLock> g(mu_);
	now_.store(0, std::memory_order_release);
	seq_ = 0;
	heap_.clear();
	free_.clear();
	// Slots keep their generations so that ids from before the reset
	// never match a new event.
	for (uint32_t i = 0; i < slots_.size(); i++) {
		slots_[i].fn = nullptr;
		slots_[i].heap_pos = kNoPos;
		slots_[i].generation++;
		free_.push_back(i);
	}
	chip_ = chip;
}

} // namespace host
