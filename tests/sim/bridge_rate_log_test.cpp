// The bridge's log of each queue's rate over a run: changes only, and at
// most RateLog::kChangesMax of them per queue however long the run.
#include <gtest/gtest.h>

#include <vector>

#include "tools/ratelimit-sim/bridge_queues.h"

namespace {

using bridge::RateLog;

TEST(BridgeRateLog, KeepsOnlyChanges)
{
	RateLog log(2);
	log.note(0, { 100, 0 });
	log.note(1, { 100, 0 });
	log.note(2, { 200, 0 });

	ASSERT_EQ(log.of(0).size(), 2u);
	EXPECT_EQ(log.of(0).back().kbps, 200u);
	EXPECT_EQ(log.of(0).back().t_s, 2);
	EXPECT_EQ(log.of(1).size(), 1u);
	EXPECT_EQ(log.forgotten(0), 0u);
}

// A rate changed every tenth of a second for more than a day: the log
// keeps the latest changes and counts the earliest it let go.
TEST(BridgeRateLog, KeepsTheLatestChangesWithinItsBound)
{
	RateLog log(1);
	const uint32_t changes = RateLog::kChangesMax + 1234;
	for (uint32_t i = 0; i < changes; i++)
		log.note(i * 0.1, { 1000 + i % 2 });

	EXPECT_EQ(log.of(0).size(), RateLog::kChangesMax);
	EXPECT_EQ(log.forgotten(0), 1234u);
	EXPECT_EQ(log.of(0).back().t_s, (changes - 1) * 0.1);
	EXPECT_EQ(log.of(0).front().t_s, 1234 * 0.1);
}

} // namespace
