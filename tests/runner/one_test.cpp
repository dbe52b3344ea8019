// Cases for tests/runner/check.cmake: what the test programs' main does with
// each outcome. Those that fail or never end run only when asked for
// (--gtest_also_run_disabled_tests).
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Passes, OnePlusOne)
{
	EXPECT_EQ(1 + 1, 2);
}

TEST(Skips, WithAReason)
{
	GTEST_SKIP() << "the reason,\non two lines";
}

TEST(Skips, WithNone)
{
	GTEST_SKIP();
}

TEST(Spread, InOne)
{
	EXPECT_EQ(2 * 2, 4);
}

TEST(Fails, DISABLED_Always)
{
	ADD_FAILURE() << "as asked";
}

TEST(Hangs, DISABLED_Forever)
{
	for (;;)
		pause();
}
