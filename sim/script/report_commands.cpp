// What a run measured: the report of the interval since the last one, and
// the plot of the whole run.
#include <ostream>

#include "sim/report/plot.h"
#include "sim/report/report.h"
#include "sim/script/error.h"
#include "sim/script/session.h"

namespace sim {
namespace {

void cmd_report(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 1);
	bool json = s.options().json;
	if (!inv.args.empty()) {
		if (inv.args[0] != "--json")
			throw ScriptError("report: unknown option '" + inv.args[0] + "' (only --json)");
		json = true;
	}
	Metrics::Backlog backlog = s.backlogs();
	Report r = make_report(s.metrics(), s.now_ps(), s.rates(), backlog);
	s.out() << (json ? format_json(r) : format_table(r));
	s.metrics().start_interval(s.now_ps(), backlog);
}

void cmd_plot(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 1);
	write_plot(s.metrics(), s.now_ps(), inv.args[0]);
	if (!s.options().quiet)
		s.note() << "plot: wrote " << inv.args[0] << "\n";
}

} // namespace

void add_report_commands(Session &s)
{
	s.add_command("report", { cmd_report,
				  { { "report [--json]", "per queue since the last report: rate,\n"
							 "offered, delivered, CAR-marked, drops, delay" } } });
	s.add_command("plot", { cmd_plot,
				{ { "plot FILE.svg | FILE.png", "throughput per queue against its rate" } } });
}

} // namespace sim
