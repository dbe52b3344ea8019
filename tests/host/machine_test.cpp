// The virtual-time event loop: deterministic order, cancel, time that only
// moves forward.
#include "support/fixture.h"

#include <algorithm>
#include <string>
#include <vector>

#include "host/machine/machine.h"

using namespace velmar_test;
using host::machine;
using host::Picoseconds;

namespace {

// Queues callbacks on the virtual clock, runs the clock forward and compares what ran, and when,
// with what was expected. A callback gets its number as the argument and appends the matching
// letter and the present time to one shared log, so the log's order is the order of execution.
// Time moves only when a case calls run_until, run_for or step, which makes the picosecond values
// exact. The fixture empties the log after the base set-up.
struct Log {
	std::vector<std::string> seen;
	std::vector<Picoseconds> at;
};

Log event_log;

// arg is an index into names.
const char *const names[] = { "a", "b", "c", "d", "e" };

// arg indexes names unchecked, so it must stay below 5. The time is read inside the event and so
// shows when it ran, which for a late event is not the time asked for.
void record(void *, uint64_t arg)
{
	event_log.seen.push_back(names[arg]);
	event_log.at.push_back(machine().now());
}

// Schedules "e" at the present from inside an event.
void record_and_chain(void *, uint64_t arg)
{
	record(nullptr, arg);
	machine().schedule_in(0, record, nullptr, 4);
}

class Machine : public HostTest {
protected:
	void SetUp() override
	{
		HostTest::SetUp();
		event_log = Log{};
	}
};

} // namespace

TEST_F(Machine, RunsEventsByTimeThenByInsertionOrder)
{
	machine().schedule_at(30, record, nullptr, 0);
	machine().schedule_at(10, record, nullptr, 1);
	machine().schedule_at(20, record, nullptr, 2);
	machine().schedule_at(10, record, nullptr, 3);

	// "b" and "d" share time 10 and keep the order they were added in, ahead of "c" at 20 and "a"
	// at 30.
	uint64_t ran = machine().run_until(100);

	EXPECT_EQ(ran, 4u);
	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "b", "d", "c", "a" }));
	EXPECT_EQ(event_log.at, (std::vector<Picoseconds>{ 10, 10, 20, 30 }));
	// The clock goes on to the limit, not just to the last event at 30.
	EXPECT_EQ(machine().now(), 100u);
}

TEST_F(Machine, EventScheduledForNowFromAnEventRunsAfterThoseAlreadyDue)
{
	machine().schedule_at(5, record_and_chain, nullptr, 0);
	machine().schedule_at(5, record, nullptr, 1);

	// "a" adds "e" for time 5 while "b" is already waiting for 5, so "e" goes behind it. It still
	// runs in this call, since it is due by the limit.
	machine().run_until(5);

	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "a", "b", "e" }));
}

TEST_F(Machine, RunUntilStopsAtTheBoundary)
{
	machine().schedule_at(999, record, nullptr, 0);
	machine().schedule_at(1000, record, nullptr, 1);
	machine().schedule_at(1001, record, nullptr, 2);

	// The limit is inclusive: the event at 1000 runs and the one at 1001 stays queued.
	machine().run_until(1000);

	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "a", "b" }));
	EXPECT_EQ(machine().now(), 1000u);
	EXPECT_EQ(machine().pending(), 1u);
	machine().run_for(1);
	EXPECT_EQ(event_log.seen.back(), "c");
	EXPECT_EQ(machine().now(), 1001u);
}

TEST_F(Machine, StepAdvancesToTheEarliestEventOnly)
{
	machine().schedule_at(70, record, nullptr, 0);
	machine().schedule_at(40, record, nullptr, 1);

	ASSERT_TRUE(machine().step());

	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "b" }));
	EXPECT_EQ(machine().now(), 40u);
	ASSERT_TRUE(machine().step());
	// With the queue empty, step returns false and leaves the time at 70.
	EXPECT_FALSE(machine().step());
	EXPECT_EQ(machine().now(), 70u);
}

TEST_F(Machine, CancelRemovesOnlyThatEvent)
{
	std::vector<host::EventId> ids;
	for (uint64_t i = 0; i < 5; i++)
		ids.push_back(machine().schedule_at(10 * (i + 1), record, nullptr, i));

	// The events are due at 10, 20, 30, 40 and 50; dropping the first and fourth leaves "b", "c"
	// and "e".
	EXPECT_TRUE(machine().cancel(ids[0]));
	EXPECT_TRUE(machine().cancel(ids[3]));
	EXPECT_FALSE(machine().cancel(ids[3])) << "cancelled twice";
	machine().run_until(100);

	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "b", "c", "e" }));
	EXPECT_FALSE(machine().cancel(ids[1])) << "already ran";
}

TEST_F(Machine, StaleIdDoesNotCancelTheEventThatReusedItsSlot)
{
	host::EventId old_id = machine().schedule_at(10, record, nullptr, 0);
	ASSERT_TRUE(machine().cancel(old_id));
	machine().schedule_at(20, record, nullptr, 1);

	// If the old id still matched, this would remove "b" and leave the log empty.
	EXPECT_FALSE(machine().cancel(old_id));
	machine().run_until(20);

	EXPECT_EQ(event_log.seen, (std::vector<std::string>{ "b" }));
}

TEST_F(Machine, ManyInterleavedEventsComeOutSorted)
{
	// A scattered pattern exercises sift-up, sift-down and removal from the middle.
	std::vector<host::EventId> ids;
	// The times run 0, 112, 13, 125 and so on. 211 is prime and i stays below it, so no two events
	// share a time.
	for (uint64_t i = 0; i < 200; i++)
		ids.push_back(machine().schedule_at((i * 7919) % 211, record, nullptr, i % 5));
	// Indices 0, 3, ... 198 make 67 cancelled events, leaving 133.
	for (uint64_t i = 0; i < 200; i += 3)
		machine().cancel(ids[i]);

	machine().run_until(1000);

	EXPECT_EQ(event_log.at.size(), 200u - 67u);
	EXPECT_TRUE(std::is_sorted(event_log.at.begin(), event_log.at.end()));
}

TEST_F(Machine, SchedulingInThePastIsReportedAndRunsNow)
{
	machine().run_until(500);

	// Due at 100 when the clock already shows 500: the event is kept and runs at 500, so time
	// never steps back for it.
	machine().schedule_at(100, record, nullptr, 0);
	machine().run_until(500);

	EXPECT_EQ(event_log.at, (std::vector<Picoseconds>{ 500 }));
	expect_violation("before the present");
}

TEST_F(Machine, RunningBackwardsIsReportedAndKeepsTime)
{
	machine().run_until(500);

	// One picosecond back is enough to be reported; the clock stays at 500.
	machine().run_until(499);

	EXPECT_EQ(machine().now(), 500u);
	expect_violation("before the present");
}

TEST_F(Machine, ResetReturnsToBootStateWithTheGivenChip)
{
	host::ChipConfig chip{ 5u << 16, 0, 0, 3u << 3 };
	host::EventId id = machine().schedule_at(10, record, nullptr, 0);
	// Stops short of the event at 10, so the reset has both a nonzero time and a queued event to
	// clear.
	machine().run_until(5);

	host::machine_reset(chip);

	EXPECT_EQ(machine().now(), 0u);
	EXPECT_EQ(machine().pending(), 0u);
	EXPECT_FALSE(machine().cancel(id));
	EXPECT_EQ(machine().chip().chip_id, 5u << 16);
	EXPECT_EQ(machine().chip().bus_divider, 3u << 3);
	// Passes the old due time, so an event that had survived the reset would show in the log.
	machine().run_until(100);
	EXPECT_TRUE(event_log.seen.empty());
}

TEST_F(Machine, DefaultChipIsCode4At233MHz)
{
	EXPECT_EQ(machine().chip().chip_id >> 16, 4u);
	EXPECT_EQ(machine().chip().clock_select, (1u << 25) | (1u << 9));
}
