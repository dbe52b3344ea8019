#include "bridge_report.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>

#include "host/kernel/faults.h"

namespace bridge {
namespace {

using host::drivers::BridgeStats;
using host::drivers::DirectionStats;

double per_frame(uint64_t n, uint64_t frames) { return frames ? static_cast<double>(n) / static_cast<double>(frames) : 0.0; }

void print_direction(std::ostream &out, const std::string &from, const std::string &to, const DirectionStats &d)
{
	out << from << " -> " << to << ": " << d.frames << " frames (" << d.bytes << " bytes) read; " << d.bypassed
	    << " bypassed, " << d.passed << " passed, " << d.transmitted << " sent by the module, " << d.held()
	    << " held, " << d.dropped << " dropped, " << d.reconfigured << " freed at reconfiguration, " << d.held_at_stop
	    << " held at stop, " << d.policed << " policed, " << d.oversize << " oversize, " << d.write_errors
	    << " write errors\n";
	if (d.read_error)
		out << "  " << from << " stopped: " << std::strerror(d.read_error) << "\n";
	if (d.frames == 0)
		return;
	char line[160];
	std::snprintf(line, sizeof line, "  system calls per frame: %.2f read, %.2f write, %.2f poll",
		      per_frame(d.reads, d.frames), per_frame(d.writes, d.frames), per_frame(d.polls, d.frames));
	out << line;
	if (d.sojourn_count) {
		std::snprintf(line, sizeof line, "; held frames waited %.3f ms on average, %.3f ms at most",
			      static_cast<double>(d.sojourn_sum_ns) / static_cast<double>(d.sojourn_count) / 1e6,
			      static_cast<double>(d.sojourn_max_ns) / 1e6);
		out << line;
	}
	out << "\n";
}

nlohmann::json direction_json(const DirectionStats &d)
{
	return { { "frames", d.frames }, { "bytes", d.bytes }, { "bypassed", d.bypassed }, { "passed", d.passed },
		 { "taken", d.taken }, { "transmitted", d.transmitted }, { "transmitted_bytes", d.transmitted_bytes },
		 { "dropped", d.dropped }, { "reconfigured", d.reconfigured }, { "held_at_stop", d.held_at_stop },
		 { "held", d.held() }, { "policed", d.policed }, { "oversize", d.oversize },
		 { "write_errors", d.write_errors }, { "reads", d.reads }, { "writes", d.writes }, { "polls", d.polls },
		 { "sojourn_count", d.sojourn_count }, { "sojourn_sum_ns", d.sojourn_sum_ns },
		 { "sojourn_max_ns", d.sojourn_max_ns }, { "read_error", d.read_error } };
}

} // namespace

void print_stats(std::ostream &out, const RunInfo &run, const BridgeStats &s, const host::net::TimerJitter &j)
{
	print_direction(out, run.port[0], run.port[1], s.dir[0]);
	print_direction(out, run.port[1], run.port[0], s.dir[1]);
	char line[200];
	std::snprintf(line, sizeof line,
		      "timer: %llu interrupts, %llu caught up, %llu missed; late by %.1f us (p50), %.1f us (p99), %.1f us at most\n",
		      static_cast<unsigned long long>(j.raises), static_cast<unsigned long long>(j.caught_up),
		      static_cast<unsigned long long>(j.dropped), static_cast<double>(j.late_p50_ns) / 1e3,
		      static_cast<double>(j.late_p99_ns) / 1e3, static_cast<double>(j.late_max_ns) / 1e3);
	out << line;
}

bool write_json(const std::string &path, const RunInfo &run, const BridgeStats &s, const host::net::TimerJitter &j,
		double seconds)
{
	struct rusage ru {};
	getrusage(RUSAGE_SELF, &ru);
	auto secs = [](const timeval &tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
	nlohmann::json q = nlohmann::json::array();
	for (size_t i = 0; i < s.module_queue.size(); i++)
		q.push_back({ { "queue", i }, { "module_queue", s.module_queue[i] },
			      { "rate_kbps", i < run.rates.size() ? run.rates[i] : 0 } });
	nlohmann::json doc = {
		{ "ports", { run.port[0], run.port[1] } },
		{ "seconds", seconds },
		{ "cpu_user_s", secs(ru.ru_utime) },
		{ "cpu_system_s", secs(ru.ru_stime) },
		{ "queues", q },
		{ "directions", { direction_json(s.dir[0]), direction_json(s.dir[1]) } },
		{ "timer", { { "interrupts", j.raises }, { "caught_up", j.caught_up }, { "missed", j.dropped },
			     { "late_p50_ns", j.late_p50_ns }, { "late_p99_ns", j.late_p99_ns }, { "late_max_ns", j.late_max_ns } } },
		{ "violations", host::violations().size() },
	};
	std::ofstream f(path);
	f << doc.dump(2) << "\n";
	return static_cast<bool>(f);
}

} // namespace bridge
