// The report shows each queue's effective rate and bucket depth, measures
// delivery against the effective rate, and says when an interval is too
// short for the rate to show past the initial burst.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/report/report.h"
#include "sim_run.h"

namespace {

using nlohmann::json;

class ReportLimits : public velmar_test::SimRunTest {};

TEST_F(ReportLimits, AgainstTheEffectiveRate)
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

TEST_P(ReportBurst, NoteOnlyBelowTheBucket)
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
INSTANTIATE_TEST_SUITE_P(Intervals, ReportBurst,
			 ::testing::Values(BurstCase{ "Least1s", 10, "1s", true },
					   BurstCase{ "Least2s", 10, "2s", false },
					   BurstCase{ "JustShorter", 1000, "1023ms", true },
					   BurstCase{ "AsLong", 1000, "1024ms", false },
					   BurstCase{ "Longer", 1000, "1025ms", false }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReportLimits, BurstNoteNamesItsQueue)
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

// A backlogged queue delivers its rate plus one bucket: over 4 s a bucket
// of 1.024 s adds 25.6%, which the note tells as the initial burst. A
// queue offered less than its rate, or one whose interval is shorter than
// its bucket (the note above), gets no such line.
struct OverCase {
	const char *name;
	const char *offered;
	const char *run;
	const char *note; // the line under the table, or "" for none
};

void PrintTo(const OverCase &c, std::ostream *os)
{
	*os << c.name;
}

class ReportOver
	: public velmar_test::SimRunTest
	, public ::testing::WithParamInterface<OverCase> {};

TEST_P(ReportOver, BurstOverTheRateNamed)
{
	const OverCase &c = GetParam();

	std::string out =
		run(std::string("insmod\nwifi alloc 1\nwifi rate 0 1000\ntraffic wifi 0 ") +
		    c.offered + " 1000\nrun " + c.run + "\nreport\n");

	ASSERT_EQ(status, 0) << errors;
	const std::string tag = "wifi 0: initial burst, not overshoot";
	if (*c.note)
		EXPECT_NE(out.find(c.note), std::string::npos) << out;
	else
		EXPECT_EQ(out.find(tag), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
	Intervals, ReportOver,
	::testing::Values(
		OverCase{ "Backlogged4s", "4Mbps", "4s",
			  "wifi 0: initial burst, not overshoot: its full bucket (1.024 s at 1000 "
			  "kbps) adds up to 25.6% over 4.000 s\n" },
		OverCase{ "Backlogged10s", "4Mbps", "10s", "adds up to 10.2% over 10.000 s\n" },
		OverCase{ "OfferedBelowTheRate", "500kbps", "4s", "" },
		OverCase{ "ShorterThanTheBucket", "4Mbps", "1s", "" }),
	[](const auto &info) { return std::string(info.param.name); });

// Every queue the router is set up to use is in every report, idle ones
// with zeros: allocated Wi-Fi queues, and the QDMA queue once it has a
// rate; a queue neither allocated nor limited is left out until it has
// traffic.
TEST_F(ReportLimits, EveryQueueWithZeros)
{
	sim::Options opt;
	opt.json = true;
	std::string out = run("insmod\nwifi alloc 2\nwifi rate 0 100\nreport\n"
			      "echo 4000 > /proc/velmar/softqdma_ratelimit\nreport\n",
			      opt);
	ASSERT_EQ(status, 0) << errors;
	std::istringstream lines(out);
	std::vector<std::vector<std::string>> labels;
	for (std::string l; std::getline(lines, l);) {
		json j = json::parse(l);
		if (!j.contains("report"))
			continue;
		labels.emplace_back();
		for (const json &q : j["report"]["queues"]) {
			labels.back().push_back(q["label"]);
			EXPECT_EQ(q["offered_packets"], 0) << q;
			EXPECT_EQ(q["delivered_kbps"], 0.0) << q;
		}
	}

	ASSERT_EQ(labels.size(), 2u) << out;
	EXPECT_EQ(labels[0], (std::vector<std::string>{ "wifi 0", "wifi 1" }));
	EXPECT_EQ(labels[1], (std::vector<std::string>{ "wifi 0", "wifi 1", "qdma" }));
}

// Cells that grow past their column's usual width widen the column: every
// cell keeps two blanks before it, and each column's cells end where its
// name ends.
TEST(ReportTable, ColumnsWiden)
{
	sim::Report r;
	r.to_ps = 1000000000000ull;
	sim::QueueReport big;
	big.label = "wifi 41+";
	big.rate_kbps = 1000000;
	big.effective_kbps = 1000000;
	big.bucket_bits = 1024000000;
	big.offered_kbps = 99999999.9;
	big.delivered_kbps = 1017000.0;
	big.dropped = 11599309;
	big.max_ms = 123456.789;
	sim::QueueReport small;
	small.label = "wifi 0";
	r.queues = { big, small };

	std::istringstream table(sim::format_table(r));
	std::vector<std::string> lines;
	for (std::string l; std::getline(table, l);)
		lines.push_back(l);

	ASSERT_GE(lines.size(), 5u);
	EXPECT_NE(lines[3].find("101.7%  11599309"), std::string::npos) << lines[3];
	// Right edges of the cells past the label column (9 wide here), in the
	// header and in each row.
	auto edges = [](const std::string &l) {
		std::vector<size_t> e;
		for (size_t i = 9; i < l.size(); i++)
			if (l[i] != ' ' && (i + 1 == l.size() || l[i + 1] == ' '))
				e.push_back(i);
		return e;
	};
	const std::vector<size_t> head = edges(lines[1]);
	ASSERT_EQ(head.size(), 11u) << lines[1];
	for (size_t i : { 3, 4 })
		EXPECT_EQ(edges(lines[i]), head) << lines[1] << "\n" << lines[i];
}

// Conforming delivery over the effective rate is called the initial burst
// only as far as a full bucket (and the one packet its last tokens let
// through) can account for it; past that it is an overshoot, and no note
// explains it away. A rate of 1000 kbps, a bucket of 1.024 s, over 4 s:
// at most 1256 kbps plus 3 kbps for the packet.
struct BoundCase {
	const char *name;
	double delivered_kbps, marked_kbps;
	bool note;
};

void PrintTo(const BoundCase &c, std::ostream *os)
{
	*os << c.name;
}

class ReportBurstBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(ReportBurstBound, NoMoreThanABucket)
{
	const BoundCase &c = GetParam();
	sim::Report r;
	r.to_ps = 4000000000000ull;
	sim::QueueReport q;
	q.label = "wifi 0";
	q.rate_kbps = q.effective_kbps = 1000;
	q.bucket_bits = 1024000;
	q.offered = q.delivered = 100;
	q.offered_kbps = 4000;
	q.delivered_kbps = c.delivered_kbps;
	q.marked_kbps = c.marked_kbps;
	r.queues = { q };

	const std::string table = sim::format_table(r);

	EXPECT_EQ(table.find("wifi 0: initial burst, not overshoot") != std::string::npos, c.note)
		<< table;
	EXPECT_EQ(sim::report_json(r)["queues"][0]["over_rate_by_initial_burst"], c.note);
}

INSTANTIATE_TEST_SUITE_P(Deliveries, ReportBurstBound,
			 ::testing::Values(BoundCase{ "AtTheRate", 1000.0, 0.0, false },
					   BoundCase{ "RatePlusTheBucket", 1256.0, 0.0, true },
					   BoundCase{ "PlusBucketAndPacket", 1259.0, 0.0, true },
					   BoundCase{ "PastTheBucket", 1300.0, 0.0, false },
					   BoundCase{ "MarkedPartOver", 2000.0, 800.0, true },
					   BoundCase{ "ConformingOver", 2000.0, 300.0, false }),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
