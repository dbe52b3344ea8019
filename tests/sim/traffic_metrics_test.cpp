// Traffic sources, the delay histogram, the throughput series, and a run of
// the whole simulator measuring what the module delivers.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/metrics/delay_histogram.h"
#include "sim/report/plot.h"
#include "sim/metrics/throughput_series.h"
#include "sim/script/runner.h"
#include "sim/script/session.h"
#include "sim/traffic/source.h"
#include "support/fixture.h"

namespace {

constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
constexpr uint64_t kPsPerMs = 1'000'000'000ull;

sim::SourceConfig cfg(sim::Pattern p, uint64_t bps, uint32_t len)
{
	sim::SourceConfig s;
	s.rate_bps = bps;
	s.len = len;
	s.pattern = p;
	return s;
}

// Packets a source gives in [start, start + span).
uint64_t arrivals(sim::Source &s, uint64_t start, uint64_t span)
{
	uint64_t n = 0;
	while (s.next_ps() < start + span) {
		n++;
		s.advance();
	}
	return n;
}

TEST(Source, ConstantRateDoesNotDriftOverLongRuns)
{
	// 1500-byte packets at 1 Mbps: one every 12 ms exactly; 7 kbps does
	// not divide evenly (one every 1.714... s).
	sim::Source even(cfg(sim::Pattern::Constant, 1'000'000, 1500), 5 * kPsPerS, 1);
	sim::Source odd(cfg(sim::Pattern::Constant, 7'000, 1500), 0, 1);

	EXPECT_EQ(arrivals(even, 5 * kPsPerS, 1200 * kPsPerS), 100000u);
	EXPECT_EQ(arrivals(odd, 0, 12000 * kPsPerS), 7000u);
	EXPECT_EQ(odd.next_ps(), 12000 * kPsPerS);
}

TEST(Source, GapsOfLongPacketsDoNotOverflow)
{
	// 3000000 bytes at 10 Mbps: one every 2.4 s; len x 8 x 10^12 is past
	// 64 bits. The longest packet at 1 bit/s: the next one lies past the
	// end of virtual time, so there is none.
	sim::Source big(cfg(sim::Pattern::Constant, 10'000'000, 3'000'000), 0, 1);
	sim::Source slow(cfg(sim::Pattern::Constant, 1, sim::kPacketLenMax), 0, 1);
	sim::Source poisson(cfg(sim::Pattern::Poisson, 1, sim::kPacketLenMax), 0, 1);

	big.advance();
	slow.advance();

	EXPECT_EQ(big.next_ps(), 2'400'000'000'000ull);
	EXPECT_EQ(slow.next_ps(), sim::kSourceNever);
	EXPECT_EQ(poisson.next_ps(), sim::kSourceNever);
}

TEST(Source, StaysAtNeverOncePastTheEndOfVirtualTime)
{
	// 1500 bytes at 1 bit/s: 12000 s apart; started 12000 s before the end.
	const uint64_t gap = 12'000 * kPsPerS;
	sim::Source s(cfg(sim::Pattern::Constant, 1, 1500), sim::kSourceNever - gap - 1, 1);

	s.advance();
	ASSERT_EQ(s.next_ps(), sim::kSourceNever - 1);
	s.advance();
	EXPECT_EQ(s.next_ps(), sim::kSourceNever);
	s.advance();
	EXPECT_EQ(s.next_ps(), sim::kSourceNever);
}

TEST(Source, PoissonKeepsItsMeanAndIsReproducible)
{
	sim::Source a(cfg(sim::Pattern::Poisson, 10'000'000, 1000), 0, 42);
	sim::Source b(cfg(sim::Pattern::Poisson, 10'000'000, 1000), 0, 42);
	sim::Source c(cfg(sim::Pattern::Poisson, 10'000'000, 1000), 0, 43);

	uint64_t n = arrivals(a, 0, 100 * kPsPerS);
	// 1250 packets per second; over 125000 the standard deviation is ~354.
	EXPECT_NEAR(double(n), 125000.0, 2000.0);
	EXPECT_EQ(arrivals(b, 0, 100 * kPsPerS), n);
	EXPECT_NE(arrivals(c, 0, 100 * kPsPerS), n);
}

TEST(Source, OnOffSendsAtItsPeakRateOnlyWhileOn)
{
	sim::SourceConfig s = cfg(sim::Pattern::OnOff, 8'000'000, 1000); // one per ms while on
	s.on_ps = 10 * kPsPerMs;
	s.off_ps = 30 * kPsPerMs;
	sim::Source src(s, 0, 1);

	EXPECT_EQ(arrivals(src, 0, 10 * kPsPerMs), 10u);
	EXPECT_EQ(src.next_ps(), 40 * kPsPerMs); // silent through the off period
	EXPECT_EQ(arrivals(src, 40 * kPsPerMs, 4 * kPsPerS - 40 * kPsPerMs), 990u);
}

TEST(Source, ResumesAfterTimeWithoutTraffic)
{
	sim::Source s(cfg(sim::Pattern::Constant, 1'000'000, 1500), 0, 1);
	s.resume_at(kPsPerS);
	EXPECT_EQ(s.next_ps(), kPsPerS);
	EXPECT_EQ(arrivals(s, kPsPerS, 120 * kPsPerMs), 10u);
}

TEST(DelayHistogram, PercentilesStayWithinOneBucket)
{
	sim::DelayHistogram h;
	for (uint64_t v = 1; v <= 100000; v++)
		h.add(v * 1000); // 1 us .. 100 ms

	for (double p : { 0.5, 0.99 }) {
		double exact = p * 100000 * 1000;
		double got = double(h.percentile(p));
		EXPECT_LE(got, exact) << p;
		EXPECT_GE(got, exact * (1 - 1.0 / 64)) << p;
	}
	EXPECT_EQ(h.max(), 100'000'000u);
	EXPECT_EQ(h.percentile(1.0), 100'000'000u);
}

TEST(DelayHistogram, SmallValuesAreExactAndBucketsTile)
{
	sim::DelayHistogram h;
	h.add(0);
	h.add(0);
	h.add(127);
	EXPECT_EQ(h.percentile(0.5), 0u);
	EXPECT_EQ(h.percentile(1.0), 127u);
	// Every bucket starts where the one before it ends.
	for (unsigned b = 1; b < sim::DelayHistogram::kBuckets; b++) {
		uint64_t low = sim::DelayHistogram::bucket_low(b);
		ASSERT_EQ(sim::DelayHistogram::bucket(low), b);
		ASSERT_EQ(sim::DelayHistogram::bucket(low - 1), b - 1);
	}
}

TEST(ThroughputSeries, MergingBinsKeepsEveryByte)
{
	sim::ThroughputSeries ts;
	uint64_t total = 0;
	for (uint64_t t = 0; t < 20 * kPsPerS; t += 3 * kPsPerMs / 2) {
		ts.add(3, t, 100);
		total += 100;
	}
	ts.extend_to(20 * kPsPerS);

	ASSERT_LE(ts.bins(), sim::ThroughputSeries::kMaxBins);
	EXPECT_GE(ts.bins() * ts.width_ps(), 20 * kPsPerS);
	uint64_t sum = 0;
	for (uint64_t b : ts.bytes(3))
		sum += b;
	EXPECT_EQ(sum, total);
	EXPECT_FALSE(ts.any(4));
}

class SimulatorRun : public velmar_test::HostTest {
protected:
	std::string run(const std::string &script)
	{
		std::ostringstream out, err;
		{
			sim::Session s(sim::Options{}, out, err);
			std::istringstream in(script);
			status = sim::run_script(s, in, "t.rls", err);
		}
		errors = err.str();
		return out.str();
	}
	int status = -1;
	std::string errors;
};

TEST_F(SimulatorRun, DeliversTheConfiguredRateOfABackloggedQueue)
{
	// 2000 kbps with a bucket of 2048000 bits, offered 4 Mbps for 10 s:
	// it delivers 2000 kbps x 10 s plus the bucket, within one packet.
	std::string out = run("insmod\nwifi alloc 1\nwifi rate 0 2000\ntraffic wifi 0 4Mbps 1500\n"
			      "run 10s\nreport --json\n");

	ASSERT_EQ(status, 0) << errors;
	size_t at = out.find("\"delivered_kbps\": ");
	ASSERT_NE(at, std::string::npos) << out;
	double kbps = std::stod(out.substr(at + 18));
	double want = (2000.0 * 10 * 1000 + 2048000) / 10 / 1000;
	EXPECT_NEAR(kbps, want, 12000.0 / 10 / 1000 * 2);
}

TEST_F(SimulatorRun, ReportsOnlyTheIntervalSinceTheLastReport)
{
	std::string out = run(
		"insmod\ntraffic wifi 5 1Mbps 1000\nrun 1s\nreport\ntraffic stop\nrun 1s\nreport\n");

	ASSERT_EQ(status, 0) << errors;
	EXPECT_NE(out.find("report 0.000s to 1.000s\n"), std::string::npos) << out;
	size_t row = out.find("wifi 5 ");
	ASSERT_NE(row, std::string::npos) << out;
	EXPECT_NE(out.substr(row, out.find('\n', row) - row).find("1000.0     1000.0"),
		  std::string::npos)
		<< out;
	EXPECT_NE(out.find("report 1.000s to 2.000s\n"), std::string::npos) << out;
	EXPECT_NE(out.find("(no traffic)\n"), std::string::npos) << out;
}

TEST_F(SimulatorRun, SplitsCarDeliveryIntoConformingAndMarked)
{
	// 10 kbps: a bucket of 12800 bits, one CAR packet of 1576 bytes
	// ((1576 + 24) x 8 bits). The next three find no tokens: marked 1 and
	// handed back, and the driver sends them. Queue 1 is not limited: its
	// packet, sent with mark value 1 of its own, passes unchanged and is
	// not counted as marked.
	std::string out = run(
		"insmod\nwifi alloc 2\nwifi rate 0 10\necho 1 > /proc/velmar/soft_ratelimit_qos_car\n"
		"wifi send 0 1576\nwifi send 0 100 3\nwifi send 1 100 1 0x10\nrun 1s\nreport --json\n");

	ASSERT_EQ(status, 0) << errors;
	size_t at = out.find("{\n");
	ASSERT_NE(at, std::string::npos) << out;
	nlohmann::json j = nlohmann::json::parse(out.substr(at));
	ASSERT_EQ(j["queues"].size(), 2u) << out;
	const nlohmann::json &q0 = j["queues"][0], &q1 = j["queues"][1];
	EXPECT_EQ(q0["delivered_packets"], 4);
	EXPECT_EQ(q0["conforming_packets"], 1);
	EXPECT_EQ(q0["marked_packets"], 3);
	EXPECT_DOUBLE_EQ(q0["marked_kbps"].get<double>(), 2.4); // 300 bytes in 1 s
	EXPECT_DOUBLE_EQ(q0["conforming_kbps"].get<double>(), 12.608);
	EXPECT_EQ(q1["delivered_packets"], 1);
	EXPECT_EQ(q1["marked_packets"], 0);
}

TEST_F(SimulatorRun, PlotDrawsTheMarkedPartOnlyWhereCarMarked)
{
	// Queue 0 is policed (offered 3 Mbps against 1000 kbps), queue 1 shaped.
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::istringstream in(
		"insmod\nwifi alloc 2\nwifi rate 0 1000\nwifi rate 1 1000\n"
		"echo 1 > /proc/velmar/soft_ratelimit_qos_car\ntraffic wifi 0 3Mbps 1500\n"
		"run 2s\necho 0 > /proc/velmar/soft_ratelimit_qos_car\ntraffic stop\n"
		"traffic wifi 1 3Mbps 1500\nrun 2s\n");
	ASSERT_EQ(sim::run_script(s, in, "t.rls", err), 0) << err.str();

	std::string svg = sim::plot_svg(s.metrics(), s.now_ps());

	EXPECT_NE(svg.find("CAR-marked part (dotted)"), std::string::npos);
	size_t wifi1 = svg.find(">wifi 1<");
	ASSERT_NE(wifi1, std::string::npos);
	size_t marked = svg.find("class=\"marked\"");
	EXPECT_LT(marked, wifi1) << "only queue 0's panel has a marked line";
	EXPECT_EQ(svg.find("class=\"marked\"", wifi1), std::string::npos);
}

TEST_F(SimulatorRun, AnErrorNamesItsLineAndStopsTheScript)
{
	std::string out = run("skbs\nwifi frob\nskbs\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(out, "skb live 0 freed 0\n");
	EXPECT_EQ(errors, "t.rls:2: wifi: unknown verb 'frob' (alloc, recycle, rate, send)\n");
}

TEST_F(SimulatorRun, TickRefusesPeriodsPastTheEndOfVirtualTime)
{
	// The longest interval the module takes gives a period of about 18 s:
	// 4294967295 of them do not fit in 64 bits of picoseconds.
	std::string out = run(
		"insmod\nwifi alloc 1\n"
		"echo set q_update_token_interval 18433336 > /proc/velmar/soft_ratelimit_config\n"
		"wifi rate 0 100\nwifi rate 0 0\ntick 4294967295\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors, "t.rls:6: tick: 4294967295 periods go past the end of virtual time\n");
}

TEST_F(SimulatorRun, OffersTheRateOfPacketsOfMegabytes)
{
	// One 3000000-byte packet every 2.4 s: five in 10 s (at 0, 2.4, 4.8,
	// 7.2 and 9.6 s) are 12000 kbps.
	std::string out = run(
		"insmod\nwifi alloc 1\ntraffic wifi 0 10Mbps 3000000\nrun 10s\nreport --json\n");

	ASSERT_EQ(status, 0) << errors;
	nlohmann::json j = nlohmann::json::parse(out.substr(out.find('{')));
	EXPECT_EQ(j["queues"][0]["offered_packets"], 5);
	EXPECT_DOUBLE_EQ(j["queues"][0]["offered_kbps"].get<double>(), 12000.0);
}

TEST_F(SimulatorRun, ErrorsNameTheUsageAndANearMiss)
{
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);

	EXPECT_FALSE(sim::run_line(s, "dmseg", "<stdin>", 1, err));
	EXPECT_FALSE(sim::run_line(s, "wifi alloc", "<stdin>", 2, err));
	EXPECT_FALSE(sim::run_line(s, "qdma hook on off", "<stdin>", 3, err));
	EXPECT_EQ(
		err.str(),
		"<stdin>:1: unknown command 'dmseg' (did you mean 'dmesg'? 'help' lists the commands)\n"
		"<stdin>:2: wifi: missing argument (usage: wifi alloc COUNT)\n"
		"<stdin>:3: qdma: unexpected argument 'off' (usage: qdma hook on|off)\n");
}

TEST_F(SimulatorRun, AnInteractiveSessionGoesOnAfterAnError)
{
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);

	EXPECT_FALSE(sim::run_line(s, "nonsense", "<stdin>", 1, err));
	EXPECT_TRUE(sim::run_line(s, "skbs", "<stdin>", 2, err));
	EXPECT_EQ(out.str(), "skb live 0 freed 0\n");
	EXPECT_EQ(err.str(), "<stdin>:1: unknown command 'nonsense' (try 'help')\n");
}

} // namespace
