/*
 * Turns the collected metrics into an SVG document with one panel per queue, and saves it as SVG
 * or as a converted PNG. plot_svg picks the form: throughput fills a Panel per queue through
 * make_panel, while delay and backlog fill SeriesPanels that share draw_series_panel. Panels are
 * built before they are drawn, because the axis top must be known before a value can be placed;
 * drawing then appends SVG text to one string. Times run in seconds from 0 to the end of the run.
 * Axis tops come from nice_top, which does not return 0, so drawing can divide by them.
 */
#include "sim/report/plot.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "sim/report/output_file.h"
#include "sim/report/png.h"
#include "sim/report/report.h"
#include "sim/script/error.h"

namespace sim {
namespace {

constexpr double kPsPerS = 1e12;
constexpr int kWidth = 860;			  // px
constexpr int kPanelH = 150;			  // px per queue
constexpr int kLeft = 80, kRight = 20, kTop = 28; // px
// Between panels: the time axis labels (16 px under a panel), then the next
// panel's title on a line of its own (8 px above its frame).
constexpr int kGap = 44;	// px
constexpr size_t kPoints = 120; // throughput points per panel at most
const char *kColors[] = { "#1f77b4", "#d62728", "#2ca02c", "#9467bd",
			  "#ff7f0e", "#17becf", "#8c564b", "#e377c2" };

// A run's length as a title gives it: three significant digits at most,
// no trailing zeros (13, 55.1, 0.25, 1234).
std::string seconds_text(double s)
{
	const int decimals = s >= 100 ? 0 : s >= 10 ? 1 : s >= 1 ? 2 : 3;
	std::string t = fmt::format("{:.{}f}", s, decimals);
	// Only a fraction is stripped: without this test 100 would lose its zeros and read 1. 0.25 is
	// printed as 0.250 and loses one zero; 13.0 loses its zero and then the bare point.
	if (t.find('.') != std::string::npos) {
		t.erase(t.find_last_not_of('0') + 1);
		if (t.back() == '.')
			t.pop_back();
	}
	return t;
}

std::string rate_text(double bps)
{
	if (bps >= 1e9)
		return fmt::format("{:g} Gbps", bps / 1e9);
	if (bps >= 1e6)
		return fmt::format("{:g} Mbps", bps / 1e6);
	if (bps >= 1e3)
		return fmt::format("{:g} kbps", bps / 1e3);
	return fmt::format("{:g} bps", bps);
}

// A "nice" axis top at or above v: a round step times a power of ten.
double nice_top(double v)
{
	// A panel with nothing but zeros still needs a scale, as the callers divide by the result.
	if (v <= 0)
		return 1000;
	// p becomes the largest power of ten not above v but starts at 1, so a positive v below 1
	// gives 1. For 26250000 (25 Mbps plus 5%) p is 10000000, and the first step that reaches v is
	// 3.0, giving 30 Mbps.
	double p = 1;
	while (p * 10 <= v)
		p *= 10;
	for (double f : { 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0 })
		if (f * p >= v)
			return f * p;
	return 10 * p;
}

// thr and marked are filled in step: a queue with marks has one marked point for each thr point,
// at the same time; otherwise marked stays empty and no dotted line is drawn.
struct Panel {
	unsigned slot;
	std::vector<std::pair<double, double>> thr;    // (s, bps) points
	std::vector<std::pair<double, double>> marked; // (s, bps): the part CAR marked non-conforming
	std::vector<std::pair<double, double>> rate;   // steps: (s, bps) from then on
	std::vector<std::pair<double, double>>
		backlog; // steps: (s, packets) from then on, where sampled
	double top = 0;
	double backlog_top = 0; // packets at the panel's top (its own scale)
};

// Bytes of `slot` in `ts` in [from_ps, to_ps), whose bins are no wider
// than that span and divide it.
uint64_t bytes_between(const ThroughputSeries &ts, unsigned slot, uint64_t from_ps, uint64_t to_ps)
{
	const std::vector<uint64_t> &b = ts.bytes(slot);
	uint64_t sum = 0;
	// The marked series has a bin width of its own. Both series start at 1 ms and only double, so
	// with 4 ms bins in series() and 1 ms bins here, the span from 8 to 12 ms sums bins 8 to 11.
	// Where the marked series ends earlier, the rest adds nothing.
	for (uint64_t j = from_ps / ts.width_ps(); j < b.size() && j * ts.width_ps() < to_ps; j++)
		sum += b[j];
	return sum;
}

Panel make_panel(const Metrics &m, unsigned slot, double end_s)
{
	Panel p{ slot, {}, {}, {}, {}, 0, 0 };
	const ThroughputSeries &ts = m.series();
	const ThroughputSeries &ms = m.marked_series();
	const bool marks = ms.any(slot);
	const std::vector<uint64_t> &b = ts.bytes(slot);
	// Rounded up so that no more than kPoints groups result: 1001 bins give groups of 9 and so 112
	// points.
	size_t group = std::max<size_t>(1, (b.size() + kPoints - 1) / kPoints);
	double w = double(ts.width_ps()) / kPsPerS * double(group);
	double last_t0 = 0, last_span = 0; // s: the stretch of the last point
	uint64_t last_sum = 0, last_marked = 0;
	for (size_t i = 0; i < b.size(); i += group) {
		uint64_t sum = 0;
		for (size_t j = i; j < std::min(b.size(), i + group); j++)
			sum += b[j];
		double t0 = double(i) * double(ts.width_ps()) / kPsPerS;
		// The last group is cut at the end of the run, so its bytes are divided by the time that
		// really passed. A group starting at or after the end has no span and is left out.
		double span = std::min(w, end_s - t0);
		if (span <= 0)
			break;
		uint64_t marked = 0;
		if (marks)
			marked = bytes_between(ms, slot, i * ts.width_ps(),
					       (i + group) * ts.width_ps());
		// With 9 ms groups and a run of 1.001 s, the last group starts at 0.999 s and spans 2 ms,
		// less than half of 9. It joins the group before it, giving one point for 0.990 to 1.001 s
		// whose bytes are divided by 11 ms. The marked point must be popped along with the other,
		// or the two lines would fall out of step.
		if (span < w / 2 && !p.thr.empty()) {
			// A sliver at the end alone would show a spike, not a rate:
			// the last point takes it in.
			p.thr.pop_back();
			if (marks)
				p.marked.pop_back();
			t0 = last_t0;
			span += last_span;
			sum += last_sum;
			marked += last_marked;
		}
		double bps = double(sum) * 8.0 / span;
		p.thr.emplace_back(t0 + span / 2, bps);
		p.top = std::max(p.top, bps);
		if (marks)
			p.marked.emplace_back(t0 + span / 2, double(marked) * 8.0 / span);
		last_t0 = t0, last_span = span, last_sum = sum, last_marked = marked;
	}
	// The line runs to the end of the run, at the last stretch's rate.
	if (!p.thr.empty() && p.thr.back().first < end_s) {
		// Points sit in the middle of their stretch, so the last one falls short of the end. This
		// extra point comes on top of the kPoints limit.
		p.thr.emplace_back(end_s, p.thr.back().second);
		if (marks)
			p.marked.emplace_back(end_s, p.marked.back().second);
	}
	// The rate and backlog histories have entries for the module's queues only; kOtherSlot would
	// index past the end of their arrays.
	if (slot < kModuleQueues)
		for (auto &[t, kbps] : m.rate_history(slot)) {
			// The product is taken in double, since 32 bits would overflow above about 4.29 Gbps.
			p.rate.emplace_back(double(t) / kPsPerS, kbps * 1000.0);
			p.top = std::max(p.top, kbps * 1000.0);
		}
	// Five percent of headroom keeps the highest value off the frame: a peak of 100 Mbps becomes
	// 105 and the axis ends at 150 Mbps.
	p.top = nice_top(p.top * 1.05);
	if (slot < kModuleQueues)
		for (auto &[t, n] : m.backlog_history(slot)) {
			p.backlog.emplace_back(double(t) / kPsPerS, double(n));
			p.backlog_top = std::max(p.backlog_top, double(n));
		}
	// The floor of one packet matters for a history of zeros: it gives an axis to 1.5, where
	// nice_top(0) would give 1000.
	if (!p.backlog.empty())
		p.backlog_top = nice_top(std::max(1.0, p.backlog_top) * 1.05);
	return p;
}

// The FIFO length as grey steps on a scale of its own, named at the top right.
void draw_backlog(std::string &o, const Panel &p, int y0, double end_s)
{
	// Without samples backlog_top is still 0, and Y below would divide by it.
	if (p.backlog.empty())
		return;
	const int plot_w = kWidth - kLeft - kRight;
	auto X = [&](double t) {
		return kLeft + (end_s > 0 ? std::min(t, end_s) / end_s : 0) * plot_w;
	};
	auto Y = [&](double n) { return y0 + kPanelH - n / p.backlog_top * kPanelH; };
	o += "<polyline class=\"backlog\" points=\"";
	// Each sample gives two points at one height, its own time and that of the next sample, so the
	// line stays level and then jumps. The last sample holds until the end of the run.
	for (size_t i = 0; i < p.backlog.size(); i++) {
		double t1 = i + 1 < p.backlog.size() ? p.backlog[i + 1].first : end_s;
		o += fmt::format("{:.1f},{:.1f} {:.1f},{:.1f} ", X(p.backlog[i].first),
				 Y(p.backlog[i].second), X(t1), Y(p.backlog[i].second));
	}
	o += "\"/>\n";
	o += fmt::format(
		"<text x=\"{}\" y=\"{}\" class=\"blab\">backlog 0 to {:g} packets</text>\n",
		kLeft + plot_w - 4, y0 + 12, p.backlog_top);
}

// A panel's title, frame and five grid lines from 0 to `top`, each labelled.
void draw_frame(std::string &o, unsigned slot, int y0, double top, std::string (*label)(double))
{
	const int plot_w = kWidth - kLeft - kRight;
	o += fmt::format("<text x=\"{}\" y=\"{}\" class=\"title\">{}</text>\n", kLeft, y0 - 8,
			 queue_label(slot));
	o += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" class=\"frame\"/>\n",
			 kLeft, y0, plot_w, kPanelH);
	// SVG's y grows downwards, so 0 lies at y0 + kPanelH and `top` at y0. A top of 30 Mbps puts
	// lines at 0, 7.5, 15, 22.5 and 30 Mbps, 37.5 px apart.
	for (int i = 0; i <= 4; i++) {
		double v = top * i / 4;
		double y = y0 + kPanelH - v / top * kPanelH;
		o += fmt::format(
			"<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" class=\"grid\"/>\n",
			kLeft, y, kLeft + plot_w, y);
		o += fmt::format("<text x=\"{}\" y=\"{:.1f}\" class=\"ylab\">{}</text>\n",
				 kLeft - 6, y + 4, label(v));
	}
}

void draw_panel(std::string &o, const Panel &p, int y0, double end_s, const char *color)
{
	const int plot_w = kWidth - kLeft - kRight;
	auto X = [&](double t) { return kLeft + (end_s > 0 ? t / end_s : 0) * plot_w; };
	auto Y = [&](double v) { return y0 + kPanelH - v / p.top * kPanelH; };
	// SVG paints in document order, so the frame and grid go first and the curves lie over them.
	draw_frame(o, p.slot, y0, p.top, rate_text);
	if (!p.thr.empty()) {
		o += fmt::format("<polyline class=\"thr\" stroke=\"{}\" points=\"", color);
		for (auto &[t, v] : p.thr)
			o += fmt::format("{:.1f},{:.1f} ", X(t), Y(v));
		o += "\"/>\n";
	}
	if (!p.marked.empty()) {
		o += fmt::format("<polyline class=\"marked\" stroke=\"{}\" points=\"", color);
		for (auto &[t, v] : p.marked)
			o += fmt::format("{:.1f},{:.1f} ", X(t), Y(v));
		o += "\"/>\n";
	}
	if (!p.rate.empty()) {
		o += "<polyline class=\"rate\" points=\"";
		for (size_t i = 0; i < p.rate.size(); i++) {
			double t1 = i + 1 < p.rate.size() ? p.rate[i + 1].first : end_s;
			o += fmt::format("{:.1f},{:.1f} {:.1f},{:.1f} ", X(p.rate[i].first),
					 Y(p.rate[i].second), X(t1), Y(p.rate[i].second));
		}
		o += "\"/>\n";
	}
}

void draw_time_axis(std::string &o, int y, double end_s)
{
	const int plot_w = kWidth - kLeft - kRight;
	// A step of at least a fifth of the run leaves six labels at most: 13 s gives nice_top(2.6) =
	// 3, so labels at 0, 3, 6, 9 and 12 s.
	double step = nice_top(end_s / 5);
	if (step <= 0 || end_s <= 0)
		return;
	// The small margin keeps the label at the very end when repeated addition of `step` rounds
	// slightly above end_s.
	for (double t = 0; t <= end_s * 1.0001; t += step) {
		double x = kLeft + t / end_s * plot_w;
		o += fmt::format("<text x=\"{:.1f}\" y=\"{}\" class=\"xlab\">{:g} s</text>\n", x,
				 y + 16, t);
	}
}

// One line of a panel of the delay or backlog form: (s, value) points,
// joined or drawn as steps; a NaN value breaks the line.
struct Line {
	// Names a rule in the style block of svg_head. A class without a rule there would be filled
	// black, the SVG default for a polyline.
	const char *cls;
	std::string color;
	bool steps;
	std::vector<std::pair<double, double>> pts;
};

struct SeriesPanel {
	unsigned slot;
	double top;
	std::vector<Line> lines;
};

void draw_line(std::string &o, const Line &l, double end_s, const std::function<double(double)> &X,
	       const std::function<double(double)> &Y)
{
	// True while a polyline element is unfinished. A NaN closes it and the next number starts a
	// new one, so a run of NaNs, or one at the start, writes no empty element.
	bool open = false;
	for (size_t i = 0; i < l.pts.size(); i++) {
		auto [t, v] = l.pts[i];
		if (std::isnan(v)) {
			if (open)
				o += "\"/>\n";
			open = false;
			continue;
		}
		if (!open)
			o += fmt::format("<polyline class=\"{}\" stroke=\"{}\" points=\"", l.cls,
					 l.color);
		open = true;
		o += fmt::format("{:.1f},{:.1f} ", X(t), Y(v));
		if (l.steps)
			o += fmt::format("{:.1f},{:.1f} ",
					 X(i + 1 < l.pts.size() ? l.pts[i + 1].first : end_s),
					 Y(v));
	}
	if (open)
		o += "\"/>\n";
}

void draw_series_panel(std::string &o, const SeriesPanel &p, int y0, double end_s,
		       std::string (*label)(double))
{
	const int plot_w = kWidth - kLeft - kRight;
	std::function<double(double)> X = [&](double t) {
		return kLeft + (end_s > 0 ? std::min(t, end_s) / end_s : 0) * plot_w;
	};
	std::function<double(double)> Y = [&](double v) {
		return y0 + kPanelH - v / p.top * kPanelH;
	};
	draw_frame(o, p.slot, y0, p.top, label);
	for (const Line &l : p.lines)
		draw_line(o, l, end_s, X, Y);
}

std::string ms_text(double ms)
{
	return fmt::format("{:g} ms", ms);
}
std::string packets_text(double n)
{
	return fmt::format("{:g}", n);
}

// p50, p99 and the largest delay of each plot point's bins, in ms.
SeriesPanel delay_panel(const Metrics &m, unsigned slot, const char *color)
{
	const DelaySeries &ds = m.delay_series();
	const size_t bins = ds.bins(slot);
	const size_t group = std::max<size_t>(1, (bins + kPoints - 1) / kPoints);
	const double w = double(ds.width_ps()) / kPsPerS;
	// The order is fixed: the loop below fills lines[0], [1] and [2] as p50, p99 and largest.
	SeriesPanel p{ slot,
		       0,
		       { { "p50", color, false, {} },
			 { "p99", color, false, {} },
			 { "dmax", "#777", false, {} } } };
	for (size_t i = 0; i < bins; i += group) {
		DelaySeries::Stats st = ds.stats(slot, i, i + group);
		// The middle of the bins the point covers; the last group may be short. With 1001 bins in
		// groups of 9, the last starts at 999, holds 2 and is placed at 1000 bin widths.
		double t = w * (double(i) + double(std::min(group, bins - i)) / 2);
		const double nan = std::nan("");
		// A stretch without packets has no delay, and NaN makes draw_line leave a gap instead of
		// drawing a false 0.
		p.lines[0].pts.emplace_back(t, st.count ? double(st.p50_ns) / 1e6 : nan);
		p.lines[1].pts.emplace_back(t, st.count ? double(st.p99_ns) / 1e6 : nan);
		p.lines[2].pts.emplace_back(t, st.count ? double(st.max_ns) / 1e6 : nan);
		p.top = std::max(p.top, double(st.max_ns) / 1e6);
	}
	// The floor turns delays that are all 0 into a 1 ms axis, where nice_top(0) would give 1000
	// ms.
	p.top = nice_top(std::max(p.top, 0.001) * 1.05);
	return p;
}

SeriesPanel backlog_panel(const Metrics &m, unsigned slot, const char *color)
{
	SeriesPanel p{ slot, 0, { { "fifo", color, true, {} } } };
	for (auto &[t, n] : m.backlog_history(slot)) {
		p.lines[0].pts.emplace_back(double(t) / kPsPerS, double(n));
		p.top = std::max(p.top, double(n));
	}
	p.top = nice_top(std::max(1.0, p.top) * 1.05);
	return p;
}

std::string svg_head(int height)
{
	std::string o =
		fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
			    "viewBox=\"0 0 {} {}\" font-family=\"sans-serif\" font-size=\"11\">\n",
			    kWidth, height, kWidth, height);
	// A stroke set here wins over the stroke attribute of an element. The classes coloured per
	// queue therefore set no stroke of their own, while rate and backlog have theirs fixed here.
	o += "<style>.frame{fill:none;stroke:#888}.grid{stroke:#e4e4e4}.thr{fill:none;stroke-width:1.6}"
	     ".rate{fill:none;stroke:#000;stroke-width:1.2;stroke-dasharray:5,3}"
	     ".marked{fill:none;stroke-width:1.2;stroke-dasharray:1.5,2;stroke-opacity:0.8}.title{font-size:13px;font-weight:bold}"
	     ".ylab{text-anchor:end;fill:#444}.xlab{text-anchor:middle;fill:#444}"
	     ".backlog{fill:none;stroke:#999;stroke-width:1}.blab{text-anchor:end;fill:#777}"
	     ".p50{fill:none;stroke-width:1.6}.p99{fill:none;stroke-width:1.2;stroke-dasharray:5,3}"
	     ".dmax{fill:none;stroke-width:1;stroke-dasharray:1.5,2}.fifo{fill:none;stroke-width:1.4}</style>\n";
	o += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
	return o;
}

// The delay or the backlog form: one panel per queue that has a series.
std::string series_svg(const Metrics &m, uint64_t now_ps, const char *clock, PlotForm form)
{
	const double end_s = double(now_ps) / kPsPerS;
	const bool delay = form == PlotForm::Delay;
	std::vector<SeriesPanel> panels;
	for (unsigned s = 0; s < kQueueSlots; s++) {
		// Colours follow the order of the panels, not the slot number, and repeat after the last
		// one. A queue can thus have different colours in two forms of the plot.
		const char *color = kColors[panels.size() % (sizeof kColors / sizeof *kColors)];
		if (delay && m.delay_series().any(s))
			panels.push_back(delay_panel(m, s, color));
		else if (!delay && s < kModuleQueues && !m.backlog_history(s).empty())
			panels.push_back(backlog_panel(m, s, color));
	}
	// Must keep pace with the steps of y below: each panel takes 194 px, so one panel gives a
	// height of 262 and its frame ends at 192, leaving room for the time labels.
	int height = kTop + int(panels.size()) * (kPanelH + kGap) + 40;
	std::string o = svg_head(height);
	o += fmt::format(
		"<text x=\"{}\" y=\"18\" font-size=\"14\">{}, 0 to {} s of {}</text>\n", kLeft,
		delay ? "Delay of the packets handed on: p50 (solid), p99 (dashed), largest (dotted)" :
			"FIFO length per queue, in packets",
		seconds_text(end_s), clock);
	if (panels.empty())
		o += fmt::format("<text x=\"{}\" y=\"{}\">{}</text>\n", kLeft, kTop + 20,
				 delay ? "no packet handed on" : "no packet queued");
	int y = kTop + 14;
	for (const SeriesPanel &p : panels) {
		draw_series_panel(o, p, y, end_s, delay ? ms_text : packets_text);
		draw_time_axis(o, y + kPanelH, end_s);
		y += kPanelH + kGap;
	}
	o += "</svg>\n";
	return o;
}

// The name must be longer than the suffix, so a file called just ".svg" does not match.
bool ends_with(const std::string &s, const std::string &suf)
{
	return s.size() > suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

} // namespace

std::string plot_svg(const Metrics &m, uint64_t now_ps, const char *clock, PlotForm form)
{
	if (form != PlotForm::Throughput)
		return series_svg(m, now_ps, clock, form);
	double end_s = double(now_ps) / kPsPerS;
	std::vector<Panel> panels;
	bool marks = false, backlog = false;
	for (unsigned s = 0; s < kQueueSlots; s++) {
		bool rated = s < kModuleQueues && !m.rate_history(s).empty();
		// A queue with a configured rate but no traffic still gets a panel, showing the rate line
		// alone.
		if (m.series().any(s) || rated)
			panels.push_back(make_panel(m, s, end_s));
		marks = marks || m.marked_series().any(s);
		backlog = backlog || (s < kModuleQueues && !m.backlog_history(s).empty());
	}
	int height = kTop + int(panels.size()) * (kPanelH + kGap) + 40;
	std::string o = svg_head(height);
	o += fmt::format(
		"<text x=\"{}\" y=\"18\" font-size=\"14\">{}{}, 0 to {} s of {}</text>\n", kLeft,
		marks && backlog ? "Throughput (solid), CAR-marked part (dotted), rate (dashed)" :
		marks ? "Throughput (solid), CAR-marked part (dotted), configured rate (dashed)" :
			"Throughput per queue (solid) and configured rate (dashed)",
		backlog ? ", backlog (grey)" : "", seconds_text(end_s), clock);
	if (panels.empty())
		o += fmt::format(
			"<text x=\"{}\" y=\"{}\">no traffic and no rate configured</text>\n", kLeft,
			kTop + 20);
	int y = kTop + 14;
	for (size_t i = 0; i < panels.size(); i++) {
		draw_panel(o, panels[i], y, end_s, kColors[i % (sizeof kColors / sizeof *kColors)]);
		draw_backlog(o, panels[i], y, end_s);
		draw_time_axis(o, y + kPanelH, end_s);
		y += kPanelH + kGap;
	}
	o += "</svg>\n";
	return o;
}

void write_plot(const Metrics &m, uint64_t now_ps, const std::string &path, const char *clock,
		PlotForm form)
{
	std::string svg = plot_svg(m, now_ps, clock, form);
	if (ends_with(path, ".svg")) {
		write_output_file(path, svg, "plot");
		return;
	}
	if (!ends_with(path, ".png"))
		throw ScriptError("plot: the file name must end in .svg or .png");
	// The conversion finishes before the output file is opened, so when it fails, a plot already
	// at `path` keeps its contents.
	write_output_file(path, svg_to_png(svg), "plot");
}

} // namespace sim
