// The plot's layout and its forms: throughput, delay percentiles and FIFO
// length over time.
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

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
	std::istringstream in("insmod\nwifi alloc 3\nwifi rate 0 1000\nwifi rate 1 500\n"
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
			<< "panel " << i << ": title at " << titles[i] << " overlaps the axis label at " << above;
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
	EXPECT_NE(svg.find(", backlog (grey), 0 to 1 s of wall-clock time"), std::string::npos) << svg;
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

} // namespace
