// Throughput over time per queue against its configured rate, with the
// part CAR handed back marked non-conforming where there was one: one
// panel per queue that carried traffic or had a rate, as SVG; PNG by
// converting the SVG with rsvg-convert (Debian package librsvg2-bin).
#pragma once
#include <cstdint>
#include <string>

#include "sim/metrics/metrics.h"

namespace sim {

// The whole run from time 0 to `now_ps`, on the clock the caption names.
// An SVG document; a run without any queue to show still gives a valid,
// captioned document. Where the metrics hold a queue's backlog history, its
// panel shows it too, on a scale of its own.
//
// Three forms: throughput (above), delay (p50, p99 and the largest delay of
// the packets each queue handed on, by the time they left) and backlog
// (each queue's FIFO length where it was sampled).
enum class PlotForm : uint8_t { Throughput, Delay, Backlog };

std::string plot_svg(const Metrics &m, uint64_t now_ps, const char *clock = "virtual time",
		     PlotForm form = PlotForm::Throughput);

// Writes `path` (.svg or .png). Throws ScriptError when it cannot.
void write_plot(const Metrics &m, uint64_t now_ps, const std::string &path,
		const char *clock = "virtual time", PlotForm form = PlotForm::Throughput);

} // namespace sim
