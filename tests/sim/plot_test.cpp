// The plot's layout and its forms: throughput, delay percentiles and FIFO
// length over time.
#include <gtest/gtest.h>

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

} // namespace
