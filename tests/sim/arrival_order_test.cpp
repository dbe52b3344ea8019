// The order in which a run sends the packets of its sources: by arrival
// time, and on a tie by the sources' order in the list; and the constant
// spacing carried from packet to packet, against the exact floor(k × T).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "sim/traffic/arrival_order.h"
#include "sim/traffic/source.h"

namespace {

constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
constexpr uint64_t kPsPerMs = 1'000'000'000ull;

sim::SourceConfig cfg(sim::Pattern p, uint64_t bps, uint32_t len, uint32_t queue)
{
	sim::SourceConfig s;
	s.queue = queue;
	s.rate_bps = bps;
	s.len = len;
	s.pattern = p;
	s.on_ps = 3 * kPsPerMs;
	s.off_ps = 5 * kPsPerMs;
	return s;
}

using Arrival = std::pair<uint64_t, uint32_t>; // ps, position in the list

// Every arrival before `end` of every source, in the order a run must send
// them: by time, then by position.
std::vector<Arrival> expected_order(std::vector<sim::Source> sources, uint64_t end)
{
	std::vector<Arrival> all;
	for (uint32_t i = 0; i < sources.size(); i++)
		for (sim::Source &s = sources[i]; s.next_ps() < end; s.advance())
			all.push_back({ s.next_ps(), i });
	std::sort(all.begin(), all.end());
	return all;
}

std::vector<Arrival> tree_order(std::vector<sim::Source> sources, uint64_t end)
{
	std::vector<Arrival> got;
	sim::ArrivalOrder order(sources);
	while (!order.empty() && order.first_ps() < end) {
		got.push_back({ order.first_ps(), order.first().config().queue });
		order.advance_first();
	}
	return got;
}

struct OrderCase {
	const char *name;
	std::vector<sim::SourceConfig> specs;
	std::vector<uint64_t> starts; // ps, one per cfg
};
void PrintTo(const OrderCase &c, std::ostream *os)
{
	*os << c.name;
}

class ArrivalOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ArrivalOrder, IsByTimeThenByPositionInTheList)
{
	// Arrange: the queue number of each cfg is its position.
	const OrderCase &c = GetParam();
	std::vector<sim::Source> sources;
	for (size_t i = 0; i < c.specs.size(); i++)
		sources.emplace_back(c.specs[i], c.starts[i], 7 + i);
	const uint64_t end = 50 * kPsPerMs;
	const std::vector<Arrival> want = expected_order(sources, end);
	ASSERT_GT(want.size(), c.specs.size());

	// Act
	const std::vector<Arrival> got = tree_order(sources, end);

	// Assert
	EXPECT_EQ(got, want);
}

std::vector<sim::SourceConfig> same_sources(size_t n)
{
	std::vector<sim::SourceConfig> v;
	for (uint32_t i = 0; i < n; i++)
		v.push_back(cfg(sim::Pattern::Constant, 8'000'000, 1000, i)); // one per ms each
	return v;
}

std::vector<sim::SourceConfig> mixed_sources()
{
	std::vector<sim::SourceConfig> v;
	const sim::Pattern pats[] = { sim::Pattern::Constant, sim::Pattern::Poisson,
				      sim::Pattern::OnOff };
	for (uint32_t i = 0; i < 23; i++)
		v.push_back(
			cfg(pats[i % 3], 1'000'000 + 250'000 * (i % 4), 500 + 100 * (i % 5), i));
	return v;
}

INSTANTIATE_TEST_SUITE_P(
	Sources, ArrivalOrder,
	::testing::Values(
		OrderCase{ "One", same_sources(1), { 0 } },
		OrderCase{ "TwoTiedEveryPacket", same_sources(2), { 0, 0 } },
		OrderCase{ "FortyTiedEveryPacket", same_sources(40), std::vector<uint64_t>(40, 0) },
		OrderCase{ "FortyStaggered", same_sources(40),
			   [] {
				   std::vector<uint64_t> s;
				   for (uint64_t i = 0; i < 40; i++)
					   s.push_back((39 - i) * kPsPerMs / 40);
				   return s;
			   }() },
		OrderCase{ "MixedPatterns", mixed_sources(), std::vector<uint64_t>(23, kPsPerMs) }),
	[](const ::testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

TEST(ArrivalOrder, NoSourcesIsEmpty)
{
	std::vector<sim::Source> none;
	sim::ArrivalOrder order(none);
	EXPECT_TRUE(order.empty());
}

// floor(k × len × 8 × 10^12 / rate), computed exactly.
uint64_t exact_at(uint64_t start, uint64_t k, uint32_t len, uint64_t rate)
{
	unsigned __int128 n = static_cast<unsigned __int128>(k) * (uint64_t(len) * 8 * kPsPerS);
	return start + static_cast<uint64_t>(n / rate);
}

struct SpacingCase {
	const char *name;
	uint64_t rate_bps;
	uint32_t len;
};
void PrintTo(const SpacingCase &c, std::ostream *os)
{
	*os << c.name;
}

class ConstantSpacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(ConstantSpacing, EveryArrivalIsTheExactFloor)
{
	const SpacingCase &c = GetParam();
	sim::Source s(cfg(sim::Pattern::Constant, c.rate_bps, c.len, 0), 3 * kPsPerS, 1);

	uint64_t wrong = 0, first_wrong = 0;
	for (uint64_t k = 0; k < 200'000; k++, s.advance())
		if (s.next_ps() != exact_at(3 * kPsPerS, k, c.len, c.rate_bps) && !wrong++)
			first_wrong = k;

	EXPECT_EQ(wrong, 0u) << "first at packet " << first_wrong;
}

INSTANTIATE_TEST_SUITE_P(
	Rates, ConstantSpacing,
	::testing::Values(SpacingCase{ "OneBps", 1, 1 }, SpacingCase{ "SevenKbps", 7'000, 1500 },
			  SpacingCase{ "Odd", 999'999'937, 1499 },
			  SpacingCase{ "OneGbps", 1'000'000'000, 64 },
			  // the gap is below 1 ps: several packets share an instant
			  SpacingCase{ "AboveOnePacketPerPs", 12'345'678'901'234'567ull, 1 },
			  // remainders near 2^64: their sum must not wrap
			  SpacingCase{ "RateNearTheTopOfTheWord", 0xFFFF'FFFF'FFFF'FFC5ull, 1500 }),
	[](const ::testing::TestParamInfo<SpacingCase> &i) { return std::string(i.param.name); });

} // namespace
