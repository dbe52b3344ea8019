// Cases in a second file, for the grouping by file: Spread has one here
// and one in one_test.cpp.
#include <gtest/gtest.h>

TEST(Spread, InTwo)
{
	EXPECT_EQ(3 - 1, 2);
}

class Param : public ::testing::TestWithParam<int> {};

TEST_P(Param, IsPositive)
{
	EXPECT_GT(GetParam(), 0);
}

INSTANTIATE_TEST_SUITE_P(Values, Param, ::testing::Values(1, 2));
