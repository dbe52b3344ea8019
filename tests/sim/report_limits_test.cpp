// The report shows each queue's effective rate and bucket depth, measures
// delivery against the effective rate, and says when an interval is too
// short for the rate to show past the initial burst.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim_run.h"

namespace {

using nlohmann::json;

class ReportLimits : public velmar_test::SimRunTest {};

TEST_F(ReportLimits, ShowsTheEffectiveRateAndBucketAndMeasuresAgainstTheEffectiveRate)
{
	// rate 1000 with rate_delta 10: 1100 kbps, a bucket of 1100 x 1024 bits.
	// Offered 4 Mbps for 10 s, it delivers 1100 kbps x 10 s plus the bucket.
	const std::string setup =
		"insmod\nwifi alloc 1\necho set rate_delta 10 > /proc/velmar/soft_ratelimit_config\n"
		"wifi rate 0 1000\ntraffic wifi 0 4Mbps 1500\nrun 10s\n";

	std::string table = run(setup + "report\n");
	ASSERT_EQ(status, 0) << errors;
	std::string out = run(setup + "report --json\n");
	ASSERT_EQ(status, 0) << errors;

	EXPECT_NE(table.find("deliv/eff"), std::string::npos) << table;
	EXPECT_NE(table.find("wifi 0       1000    1100    1126400"), std::string::npos) << table;
	EXPECT_NE(table.find("deliv/eff: delivered over eff, the effective rate"),
		  std::string::npos)
		<< table;
	json q = json::parse(out.substr(out.find('{')))["queues"][0];
	EXPECT_EQ(q["rate_kbps"], 1000);
	EXPECT_EQ(q["effective_kbps"], 1100);
	EXPECT_EQ(q["bucket_bits"], 1126400);
	EXPECT_DOUBLE_EQ(q["bucket_s"].get<double>(), 1.024);
	double delivered = q["delivered_kbps"];
	EXPECT_NEAR(delivered, (1100.0 * 10 * 1000 + 1126400) / 10 / 1000, 12000.0 / 10 / 1000 * 2);
	EXPECT_NEAR(q["delivered_over_effective"].get<double>(), delivered / 1100, 1e-6);
	EXPECT_NEAR(q["delivered_over_rate"].get<double>(), delivered / 1000, 1e-6);
	EXPECT_EQ(q["initial_burst_dominates"], false);
}

struct BurstCase {
	const char *name;
	unsigned kbps;
	const char *run; // the interval
	bool note;
};

void PrintTo(const BurstCase &c, std::ostream *os)
{
	*os << c.name;
}

class ReportBurst
	: public velmar_test::SimRunTest
	, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(ReportBurst, SaysTheInitialBurstDominatesOnlyAnIntervalShorterThanTheBucket)
{
	const BurstCase &c = GetParam();

	std::string out = run("insmod\nwifi alloc 1\nwifi rate 0 " + std::to_string(c.kbps) +
			      "\ntraffic wifi 0 4Mbps 1000\nrun " + c.run + "\nreport\n");

	ASSERT_EQ(status, 0) << errors;
	EXPECT_EQ(out.find("the initial burst dominates deliv/eff") != std::string::npos, c.note)
		<< out;
}

// 10 kbps: the least bucket, 12800 bits, 1.28 s of tokens; 1000 kbps:
// 1024000 bits, 1.024 s.
INSTANTIATE_TEST_SUITE_P(
	Intervals, ReportBurst,
	::testing::Values(BurstCase{ "LeastBucketOneSecond", 10, "1s", true },
			  BurstCase{ "LeastBucketTwoSeconds", 10, "2s", false },
			  BurstCase{ "JustShorterThanTheBucket", 1000, "1023ms", true },
			  BurstCase{ "AsLongAsTheBucket", 1000, "1024ms", false },
			  BurstCase{ "LongerThanTheBucket", 1000, "1025ms", false }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(ReportLimits, TheBurstNoteNamesTheQueueTheIntervalAndTheBucket)
{
	std::string out = run(
		"insmod\nwifi alloc 1\nwifi rate 0 10\ntraffic wifi 0 1Mbps 1000\nrun 1s\nreport\n");

	ASSERT_EQ(status, 0) << errors;
	EXPECT_NE(
		out.find(
			"wifi 0: the interval (1.000 s) is shorter than its bucket (1.280 s at 10 kbps): "
			"the initial burst dominates deliv/eff\n"),
		std::string::npos)
		<< out;
}

} // namespace
