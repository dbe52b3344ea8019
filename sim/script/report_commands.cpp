// What a run measured: the report of the interval since the last one, and
// the plot of the whole run.
#include <ostream>

#include "host/soc/bus_timer2.h"
#include "sim/report/output_file.h"
#include "sim/report/plot.h"
#include "sim/report/report.h"
#include "sim/script/error.h"
#include "sim/script/session.h"

#include <nlohmann/json.hpp>

namespace sim {
namespace {

// report [--json [FILE]]: the table, or JSON (an object of the command's
// line in JSON mode), or one JSON document in FILE.
void cmd_report(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 2);
	bool json = s.options().json;
	if (!inv.args.empty()) {
		if (inv.args[0] != "--json")
			throw ScriptError("report: unknown option '" + inv.args[0] +
					  "' (only --json [FILE])");
		json = true;
	}
	// One snapshot both closes this interval and opens the next, so the two agree on the queue
	// lengths.
	Metrics::Backlog backlog = s.backlogs();
	Report r = make_report(s.metrics(), s.now_ps(), s.limits(), backlog);
	r.timer_stalled = host::bus_timer2().running() && host::bus_timer2().load() == 0;
	// Two arguments mean --json FILE, since the first was checked above; the file wins even in
	// JSON mode, where the line's object then gets no "report" member.
	if (inv.args.size() == 2) {
		const std::string path = s.file_path(inv.args[1]);
		write_output_file(path, format_json(r), "report");
		if (!s.options().quiet)
			s.note() << "report: wrote " << path << "\n";
	} else if (json && s.options().json) {
		// Added as a member of the line's object; through s.out() it would end up as a string
		// under "output".
		s.put_json("report", report_json(r));
	} else {
		s.out() << (json ? format_json(r) : format_table(r));
	}
	// Last, so that an exception while writing leaves the interval open and the next report still
	// covers it. Reports at 2 s and 5 s cover 2 s and 3 s.
	s.metrics().start_interval(s.now_ps(), backlog);
}

PlotForm plot_form(const std::string &word)
{
	if (word == "throughput")
		return PlotForm::Throughput;
	if (word == "delay")
		return PlotForm::Delay;
	if (word == "backlog")
		return PlotForm::Backlog;
	throw ScriptError("plot: 'throughput', 'delay' or 'backlog', not '" + word + "'");
}

void cmd_plot(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 2);
	// Settled before the file is written, so a misspelt form leaves it untouched.
	PlotForm form = inv.args.size() > 1 ? plot_form(inv.args[1]) : PlotForm::Throughput;
	const std::string path = s.file_path(inv.args[0]);
	write_plot(s.metrics(), s.now_ps(), path, "virtual time", form);
	if (!s.options().quiet)
		s.note() << "plot: wrote " << path << "\n";
}

} // namespace

void add_report_commands(Session &s)
{
	// next_words expands these usage strings into the words it offers, so they must match what the
	// command accepts: lower-case words are literal, a word starting with FILE asks for a file
	// name.
	s.add_command("report", { cmd_report,
				  { { "report [--json [FILE]]",
				      "per queue since the last report: rate,\n"
				      "effective rate, bucket depth, offered,\n"
				      "delivered, CAR-marked, drops,\n"
				      "delay; --json FILE: one JSON document there" } } });
	s.add_command("plot",
		      { cmd_plot,
			{ { "plot FILE [throughput]",
			    "throughput per queue against its rate;\nFILE ends in .svg or .png" },
			  { "plot FILE delay", "delay p50, p99 and largest over time" },
			  { "plot FILE backlog", "FIFO length over time, sampled every ms" } } });
}

} // namespace sim
