// A backlogged queue configured at R kbps hands on R x t bits over t, give
// or take one bucket depth and one packet: the bucket starts full, and the
// head packet that ends each run leaves less than its own cost behind.
//
// That bound needs a bucket that holds one packet plus one refill. Queue
// 40's bucket is 8.8 bits per kbps, at least 12800: at 1455 kbps it is 12804
// bits, less than a 1500-byte packet (12000) plus a refill (1455), so the
// refill that overflows it is lost and the queue falls short of its rate.
// Every case is also held exactly to the token bucket's arithmetic.
//
// Virtual time: configuration starts bus timer 2, which interrupts every
// 1000 us of the machine's clock (233 MHz bus: 116500 ticks of two cycles
// each), and the drivers time their hand-offs by that clock. The source is closed-loop: every packet
// handed on is replaced by a new one from the hand-off, as a sender on
// another CPU keeps the FIFO full while the tasklet drains it.
#include "datapath_fixture.h"

#include <algorithm>

#include "host/kernel/proc.h"
#include "host/machine/machine.h"
#include "support/print.h"

using namespace velmar_test;
using host::drivers::Exit;
using host::drivers::HandOff;
using host::drivers::SendOutcome;

namespace {

constexpr uint64_t kSeconds = 10;
constexpr uint64_t kIntervals = kSeconds * 1000;

struct RateCase {
	const char *name;
	u32 rate;  // kbps
	u32 len;   // bytes
	bool qdma; // queue 40 through the QDMA path, else Wi-Fi queue 0
};

void PrintTo(const RateCase &c, std::ostream *os)
{
	*os << c.name << ": " << c.rate << " kbps, " << c.len << "-byte packets on "
	    << (c.qdma ? "qdma" : "wifi 0");
}
const RateCase kRateCases[] = {
	{ "Wifi64k_1500", 64, 1500, false },	  { "Wifi64k_64", 64, 64, false },
	{ "Wifi1455k_1500", 1455, 1500, false },  { "Wifi1455k_64", 1455, 64, false },
	{ "Wifi100M_1500", 100000, 1500, false }, { "Wifi100M_64", 100000, 64, false },
	{ "Wifi1G_1500", 1000000, 1500, false },  { "Wifi1G_64", 1000000, 64, false },
	{ "Qdma64k_1500", 64, 1500, true },	  { "Qdma64k_64", 64, 64, true },
	{ "Qdma1455k_1500", 1455, 1500, true },	  { "Qdma1455k_64", 1455, 64, true },
	{ "Qdma100M_1500", 100000, 1500, true },  { "Qdma100M_64", 100000, 64, true },
	{ "Qdma1G_1500", 1000000, 1500, true },	  { "Qdma1G_64", 1000000, 64, true },
};

// Bits a backlogged token bucket hands on: the full bucket at once, then
// after each refill (capped at the depth) as many whole packets as it pays.
uint64_t bucket_model(uint64_t depth, uint64_t per_interval, uint64_t cost, uint64_t intervals)
{
	uint64_t tokens = depth, out = 0;
	for (uint64_t i = 0; i <= intervals; i++) {
		if (i)
			tokens = std::min(depth, tokens + per_interval);
		out += tokens / cost * cost;
		tokens %= cost;
	}
	return out;
}

class RateTest
	: public DatapathTest
	, public ::testing::WithParamInterface<RateCase> {
protected:
	host::drivers::SendResult offer(const RateCase &c)
	{
		return c.qdma ? qdma->send(c.len) : wifi->send(0, c.len);
	}
};

TEST_P(RateTest, BackloggedQueueOverTenSeconds)
{
	const RateCase &c = GetParam();
	const unsigned queue = c.qdma ? 40 : 0;
	if (c.qdma) {
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", std::to_string(c.rate)),
			  (long)std::to_string(c.rate).size());
	} else {
		ASSERT_EQ(wifi->allocate(1), 0);
		ASSERT_EQ(wifi->configure(0, c.rate), 1);
	}
	ASSERT_EQ(q(queue).rate_limit, c.rate);
	const u32 depth = q(queue).token_max;
	const u32 per_interval = q(queue).token_per_interval;
	ASSERT_EQ(per_interval, c.rate); // R bits per 1000 us
	uint64_t bits = 0;
	bool refill_source = false;
	auto count = [&](const HandOff &h) {
		if (h.out_ps <= kSeconds * host::kPsPerS)
			bits += uint64_t(h.len) * 8;
		if (refill_source && h.exit == Exit::Transmitted)
			offer(c);
	};
	wifi->set_observer(count);
	qdma->set_observer(count);
	// The bucket's worth passes at once; then the queue shapes and fills.
	while (offer(c).outcome == SendOutcome::Passed) {
	}
	while (offer(c).outcome == SendOutcome::Queued) {
	}
	refill_source = true;

	host::machine().run_until(kSeconds * host::kPsPerS);

	const uint64_t cost = c.len * 8;
	const uint64_t expected = uint64_t(c.rate) * 1000 * kSeconds;
	const uint64_t slack = depth + cost;
	EXPECT_EQ(host::irq_handled(7), kIntervals);
	EXPECT_EQ(bits, bucket_model(depth, per_interval, cost, kIntervals));
	if (depth + 1 >= cost + per_interval) {
		EXPECT_GE(bits + slack, expected);
		EXPECT_LE(bits, expected + slack);
	} else {
		EXPECT_LT(bits + slack, expected)
			<< "a shallow bucket loses the refill that overflows it";
	}
	EXPECT_GT(q(queue).q_len, 0u) << "the queue ran dry: not backlogged";
	refill_source = false;
}

INSTANTIATE_TEST_SUITE_P(Acceptance, RateTest, ::testing::ValuesIn(kRateCases),
			 [](const auto &i) { return std::string(i.param.name); });

} // namespace
