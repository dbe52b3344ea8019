// The plot's layout and its forms: throughput, delay percentiles and FIFO
// length over time.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

#include "sim/metrics/delay_series.h"
#include "sim/report/plot.h"
#include "sim_run.h"

namespace {

// The baselines (y) of the SVG's <text> elements of `cls`.
std::vector<double> text_baselines(const std::string &svg, const std::string &cls)
{
	std::vector<double> ys;
	const std::string tag = "<text ", klass = "class=\"" + cls + "\"";
	for (size_t at = svg.find(tag); at != std::string::npos; at = svg.find(tag, at + 1)) {
		std::string element = svg.substr(at, svg.find('>', at) - at);
		size_t y = element.find(" y=\"");
		if (element.find(klass) != std::string::npos && y != std::string::npos)
			ys.push_back(std::stod(element.substr(y + 4)));
	}
	return ys;
}

constexpr double kTitlePx = 13, kDescentPx = 3; // the title's font size, a label's descent

class PlotLayout : public velmar_test::SimRunTest {};

TEST_F(PlotLayout, EachPanelTitleHasALineOfItsOwnBelowTheTimeAxisAbove)
{
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::istringstream in(
		"insmod\nwifi alloc 3\nwifi rate 0 1000\nwifi rate 1 500\n"
		"traffic wifi 0 2Mbps 1000\ntraffic wifi 1 1Mbps 1000\ntraffic wifi 2 1Mbps 1000\n"
		"run 2s\n");
	ASSERT_EQ(sim::run_script(s, in, "t.rls", err), 0) << err.str();

	std::string svg = sim::plot_svg(s.metrics(), s.now_ps());

	std::vector<double> titles = text_baselines(svg, "title");
	std::vector<double> axis = text_baselines(svg, "xlab");
	ASSERT_EQ(titles.size(), 3u) << svg;
	for (size_t i = 1; i < titles.size(); i++) {
		// The lowest time label above this title: the previous panel's axis.
		double above = 0;
		for (double y : axis)
			if (y < titles[i])
				above = std::max(above, y);
		ASSERT_GT(above, titles[i - 1]) << "panel " << i << " has no time axis above it";
		EXPECT_LE(above + kDescentPx, titles[i] - kTitlePx)
			<< "panel " << i << ": title at " << titles[i]
			<< " overlaps the axis label at " << above;
	}
}

// A run whose driver samples the FIFO (the bridge) gets its backlog drawn on
// a scale of its own and named in the caption; a simulator run, which
// samples none, keeps its plot as it was.
TEST(PlotBacklog, DrawnWhereSampledAndOnlyThere)
{
	sim::Metrics m;
	m.note_rates(0, std::array<uint32_t, sim::kModuleQueues>{ 1000 });
	sim::Metrics::Backlog b{};
	for (uint32_t i = 0; i <= 10; i++) {
		b[0] = i * 20; // 0 to 200 packets
		m.note_backlog(uint64_t(i) * 100'000'000'000, b);
	}
	const std::string without = sim::plot_svg(sim::Metrics{}, 1'000'000'000'000);

	const std::string svg = sim::plot_svg(m, 1'000'000'000'000, "wall-clock time");

	EXPECT_NE(svg.find("class=\"backlog\""), std::string::npos) << svg;
	EXPECT_NE(svg.find("backlog 0 to 250 packets"), std::string::npos) << svg;
	EXPECT_NE(svg.find(", backlog (grey), 0 to 1 s of wall-clock time"), std::string::npos)
		<< svg;
	EXPECT_EQ(without.find("class=\"backlog\""), std::string::npos) << without;
}

TEST(PlotBacklog, HistoryKeepsChangesOnlyAndStaysBounded)
{
	sim::Metrics m;
	sim::Metrics::Backlog b{};
	m.note_backlog(0, b); // nothing queued yet: no point
	for (uint64_t t = 1; t <= 100000; t++) {
		b[3] = static_cast<uint32_t>(t % 2 ? 5 : 6);
		m.note_backlog(t, b);
		m.note_backlog(t, b); // the same again: no point
	}

	const auto &h = m.backlog_history(3);
	ASSERT_FALSE(h.empty());
	EXPECT_LE(h.size(), 4096u);
	EXPECT_EQ(h.front().first, 1u);
	for (size_t i = 1; i < h.size(); i++)
		EXPECT_LT(h[i - 1].first, h[i].first);
	EXPECT_TRUE(m.backlog_history(0).empty());
}

constexpr uint64_t kMs = 1'000'000'000; // ps

TEST(DelaySeries, PercentilesStayWithinOneBucketBelowAndTheMaximumIsExact)
{
	sim::DelaySeries ds;
	// 1000 packets in the first 10 ms bin: delays 1 ms to 1000 ms.
	for (uint64_t i = 1; i <= 1000; i++)
		ds.add(2, i * kMs / 100, i * 1'000'000);

	sim::DelaySeries::Stats st = ds.stats(2, 0, ds.bins(2));

	EXPECT_EQ(st.count, 1000u);
	EXPECT_EQ(st.max_ns, 1'000'000'000u);
	EXPECT_LE(st.p50_ns, 500'000'000u);
	EXPECT_GE(st.p50_ns, 500'000'000u * 7 / 8);
	EXPECT_LE(st.p99_ns, 990'000'000u);
	EXPECT_GE(st.p99_ns, 990'000'000u * 7 / 8);
	EXPECT_FALSE(ds.any(3));
}

TEST(DelaySeries, BucketsTileTheRangeAndSmallValuesAreExact)
{
	for (uint64_t us = 0; us < sim::DelaySeries::kExact; us++)
		EXPECT_EQ(sim::DelaySeries::bucket_low_us(sim::DelaySeries::bucket(us)), us);
	for (unsigned b = 1; b + 1 < sim::DelaySeries::kBuckets; b++) {
		uint64_t low = sim::DelaySeries::bucket_low_us(b);
		ASSERT_EQ(sim::DelaySeries::bucket(low), b) << b;
		ASSERT_EQ(sim::DelaySeries::bucket(low - 1), b - 1) << b;
	}
	EXPECT_EQ(sim::DelaySeries::bucket(UINT64_MAX), sim::DelaySeries::kBuckets - 1);
}

TEST(DelaySeries, ALongRunMergesBinsAndKeepsEveryPacket)
{
	sim::DelaySeries ds;
	uint64_t n = 0;
	for (uint64_t t = 0; t < 100'000 * kMs; t += 7 * kMs, n++) // 100 s, one packet each 7 ms
		ds.add(0, t, 1'000'000 + t / 1000);

	EXPECT_LE(ds.bins(0), sim::DelaySeries::kMaxBins);
	EXPECT_GE(ds.bins(0) * ds.width_ps(), 99'000 * kMs);
	EXPECT_EQ(ds.stats(0, 0, ds.bins(0)).count, n);
}

// The points of the nth polyline of `cls` as values on a panel whose top
// label is `top` (its frame is 150 px high).
std::vector<double> line_values(const std::string &svg, const std::string &cls, double top,
				unsigned nth = 0)
{
	size_t at = svg.find("class=\"" + cls + "\"");
	for (unsigned i = 0; i < nth; i++)
		at = svg.find("class=\"" + cls + "\"", at + 1);
	size_t frame = svg.rfind("class=\"frame\"", at);
	double y0 = std::stod(svg.substr(svg.rfind(" y=\"", frame) + 4));
	size_t pts = svg.find("points=\"", at) + 8;
	std::istringstream in(svg.substr(pts, svg.find('"', pts) - pts));
	std::vector<double> v;
	double x, y;
	char comma;
	while (in >> x >> comma >> y)
		v.push_back((y0 + 150 - y) / 150 * top);
	return v;
}

TEST(PlotDelay, DrawsThePercentilesOfEachStretchOfTime)
{
	// Queue 0: in the first second 5 ms, and every tenth packet 20 ms; in
	// the next, 50 ms.
	sim::Metrics m;
	for (uint64_t t = 0; t < 2000 * kMs; t += kMs) {
		uint64_t d = t >= 1000 * kMs ? 50 * kMs : t % (10 * kMs) == 0 ? 20 * kMs : 5 * kMs;
		m.on_handoff({ 0, 1000, 0, t, t + d, host::drivers::Exit::Transmitted, 0 });
	}

	std::string svg = sim::plot_svg(m, 2100 * kMs, "virtual time", sim::PlotForm::Delay);

	EXPECT_NE(svg.find("p50 (solid), p99 (dashed), largest (dotted)"), std::string::npos);
	EXPECT_NE(svg.find(">60 ms<"), std::string::npos) << "the axis tops the largest delay";
	// Nothing leaves between 1.02 s and 1.05 s: the lines break there.
	// Percentiles lie within one bucket (1/8) below the truth, plus a pixel;
	// the largest delay is exact, to a pixel. The last point of the first
	// stretch mixes the two, and the first holds no 20 ms packet yet: both are
	// left out.
	auto near = [](double v, double want) {
		return v <= want + 0.5 && v >= want * 7 / 8 - 0.5;
	};
	std::vector<double> p50 = line_values(svg, "p50", 60), p99 = line_values(svg, "p99", 60),
			    mx = line_values(svg, "dmax", 60);
	ASSERT_GE(p50.size(), 45u);
	for (size_t i = 1; i + 1 < p50.size(); i++) {
		EXPECT_PRED2(near, p50[i], 5) << i;
		EXPECT_PRED2(near, p99[i], 20) << i;
		EXPECT_NEAR(mx[i], 20, 0.5) << i;
	}
	std::vector<double> later = line_values(svg, "p50", 60, 1);
	ASSERT_GE(later.size(), 45u);
	for (double v : later)
		EXPECT_PRED2(near, v, 50);
	for (double v : line_values(svg, "dmax", 60, 1))
		EXPECT_NEAR(v, 50, 0.5);
}

class PlotBacklogRun : public velmar_test::SimRunTest {};

TEST_F(PlotBacklogRun, ARunSamplesEachQueuesFifoEveryMillisecond)
{
	// 100 kbps offered 1 Mbps of 1000-byte packets: once the bucket is
	// spent the FIFO grows by about 112 packets a second.
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::istringstream in(
		"insmod\nwifi alloc 1\nwifi rate 0 100\ntraffic wifi 0 1Mbps 1000\nrun 1s\n");
	ASSERT_EQ(sim::run_script(s, in, "t.rls", err), 0) << err.str();

	const auto &h = s.metrics().backlog_history(0);
	std::string svg =
		sim::plot_svg(s.metrics(), s.now_ps(), "virtual time", sim::PlotForm::Backlog);

	ASSERT_GT(h.size(), 50u) << "sampled during the run, not only after it";
	for (size_t i = 1; i < h.size(); i++)
		ASSERT_LT(h[i - 1].first, h[i].first);
	EXPECT_LE(h.back().first, s.now_ps());
	EXPECT_EQ(h.back().second, s.backlogs()[0]);
	EXPECT_NEAR(double(h.back().second), 112 - 12, 10);
	EXPECT_NE(svg.find("FIFO length per queue, in packets"), std::string::npos);
	EXPECT_NE(svg.find(">wifi 0<"), std::string::npos);
	EXPECT_NE(svg.find("class=\"fifo\""), std::string::npos);
}

TEST_F(PlotBacklogRun, PlotTakesItsFormAndRefusesAnUnknownOne)
{
	run("plot x.svg speed\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors, "t.rls:1: plot: 'throughput', 'delay' or 'backlog', not 'speed'\n");
}

// The (x, y) points of the first polyline of `cls`.
std::vector<std::pair<double, double>> line_points(const std::string &svg, const std::string &cls)
{
	size_t at = svg.find("class=\"" + cls + "\"");
	std::vector<std::pair<double, double>> v;
	if (at == std::string::npos)
		return v;
	size_t pts = svg.find("points=\"", at) + 8;
	std::istringstream in(svg.substr(pts, svg.find('"', pts) - pts));
	double x, y;
	char comma;
	while (in >> x >> comma >> y)
		v.emplace_back(x, y);
	return v;
}

constexpr double kPlotRightPx = 840; // the frames' right edge: the end of the run

// 1 Mbit/s (125 bytes a millisecond) from 0 to `until_s`, and a run of
// `end_s`, as the bridge's wall clock gives it.
sim::Metrics steady_until(double until_s, double end_s)
{
	sim::Metrics m;
	m.note_rates(0, std::array<uint32_t, sim::kModuleQueues>{ 1000 });
	for (uint64_t t = 0; t < uint64_t(until_s * 1000); t++)
		m.series().add(0, t * 1'000'000'000 + 500'000'000, 125);
	m.series().extend_to(uint64_t(end_s * 1e12));
	return m;
}

// The throughput line reaches the end of the run, at the rate of its
// last stretch: a sliver at the end is taken into the last point, so it
// shows no spike; an idle tail shows as 0 up to the end.
TEST(PlotThroughput, TheLineRunsToTheEndOfTheRun)
{
	struct Case {
		const char *name;
		double until_s, end_s;
		bool idle_tail;
	};
	for (const Case &c : { Case{ "BusyToTheEnd", 10.0451, 10.0451, false },
			       Case{ "BusyWithASliver", 1.0031, 1.0031, false },
			       Case{ "IdleTail", 5, 55.1127, true } }) {
		SCOPED_TRACE(c.name);
		const std::string svg =
			sim::plot_svg(steady_until(c.until_s, c.end_s), uint64_t(c.end_s * 1e12));

		auto pts = line_points(svg, "thr");
		ASSERT_GE(pts.size(), 3u) << svg;
		EXPECT_DOUBLE_EQ(pts.back().first, kPlotRightPx) << svg;
		if (c.idle_tail) {
			EXPECT_GT(pts.back().second, pts.front().second) << "not 0 at the end";
			continue;
		}
		for (auto [x, y] : pts)
			EXPECT_NEAR(y, pts.front().second, 1.5) << "at x " << x;
	}
}

// A title gives the run's length rounded: three significant digits, no
// trailing zeros.
TEST(PlotTitle, RoundsTheRunsLength)
{
	for (auto [end_s, text] : std::vector<std::pair<double, const char *>>{
		     { 55.1127, "0 to 55.1 s of wall-clock time" },
		     { 13, "0 to 13 s of wall-clock time" },
		     { 0.25, "0 to 0.25 s of wall-clock time" },
		     { 1234.56, "0 to 1235 s of wall-clock time" } }) {
		for (sim::PlotForm f :
		     { sim::PlotForm::Throughput, sim::PlotForm::Delay, sim::PlotForm::Backlog }) {
			const std::string svg = sim::plot_svg(steady_until(0.1, end_s),
							      uint64_t(end_s * 1e12),
							      "wall-clock time", f);
			EXPECT_NE(svg.find(text), std::string::npos) << end_s << "\n" << svg;
		}
	}
}

} // namespace
