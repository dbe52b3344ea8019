/*
 * Formats what a Snapshot holds, as text for people and as JSON for scripts, from the same
 * counters. For each queue, print_queue() writes the text, while fate_json() serves both the JSON
 * watch lines and the summary. A snapshot taken after the bridge stopped still has counters but no
 * queue states: state_of() then gives null, and the fields that need it are left out. The summary
 * takes its rates from the RateLog instead, so they outlast the queues.
 */
#include "bridge_report.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>

#include "host/kernel/faults.h"
#include "platform/hooks.h"

namespace bridge {
namespace {

using host::drivers::BridgeStats;
using host::drivers::DirectionStats;
using host::drivers::QueueFateStats;

// 0 when no frame was read, instead of a division by zero.
double per_frame(uint64_t n, uint64_t frames)
{
	return frames ? static_cast<double>(n) / static_cast<double>(frames) : 0.0;
}

void print_direction(std::ostream &out, const std::string &from, const std::string &to,
		     const DirectionStats &d)
{
	out << from << " -> " << to << ": " << d.frames << " frames (" << d.bytes
	    << " bytes) read; " << d.bypassed << " bypassed, " << d.passed << " passed, "
	    << d.transmitted << " sent by the module, " << d.held() << " held, " << d.dropped
	    << " dropped, " << d.reconfigured << " freed at reconfiguration, " << d.held_at_stop
	    << " held at stop, " << d.policed << " policed, " << d.oversize << " oversize, "
	    << d.write_errors << " write errors\n";
	if (d.over_held)
		out << "  " << d.over_held << " frames dropped by the bridge: the module held "
		    << (host::drivers::kBridgeHeldBytesMax >> 20) << " MiB of frames\n";
	// Holds an errno value, 0 when reading did not fail.
	if (d.read_error)
		out << "  " << from << " stopped: " << std::strerror(d.read_error) << "\n";
	// The counters line is already ended, so a direction without frames can stop here; figures per
	// frame would mean nothing.
	if (d.frames == 0)
		return;
	char line[160];
	std::snprintf(line, sizeof line,
		      "  system calls per frame: %.2f read, %.2f write, %.2f poll",
		      per_frame(d.reads, d.frames), per_frame(d.writes, d.frames),
		      per_frame(d.polls, d.frames));
	out << line;
	// Continues the line above, whose newline comes last. The average is the sum over the count,
	// then ns to ms: 6,000,000 ns over 4 frames is 1.5 ms.
	if (d.sojourn_count) {
		std::snprintf(line, sizeof line,
			      "; held frames waited %.3f ms on average, %.3f ms at most",
			      static_cast<double>(d.sojourn_sum_ns) /
				      static_cast<double>(d.sojourn_count) / 1e6,
			      static_cast<double>(d.sojourn_max_ns) / 1e6);
		out << line;
	}
	out << "\n";
}

nlohmann::json direction_json(const std::string &from, const std::string &to,
			      const DirectionStats &d)
{
	// Each element is a name and a value, which makes nlohmann::json build an object here and not
	// an array.
	return { { "from", from },
		 { "to", to },
		 { "frames", d.frames },
		 { "bytes", d.bytes },
		 { "bypassed", d.bypassed },
		 { "passed", d.passed },
		 { "taken", d.taken },
		 { "transmitted", d.transmitted },
		 { "transmitted_bytes", d.transmitted_bytes },
		 { "dropped", d.dropped },
		 { "reconfigured", d.reconfigured },
		 { "held_at_stop", d.held_at_stop },
		 { "held", d.held() },
		 { "policed", d.policed },
		 { "oversize", d.oversize },
		 { "over_held", d.over_held },
		 { "write_errors", d.write_errors },
		 { "reads", d.reads },
		 { "writes", d.writes },
		 { "polls", d.polls },
		 { "sojourn_count", d.sojourn_count },
		 { "sojourn_sum_ns", d.sojourn_sum_ns },
		 { "sojourn_max_ns", d.sojourn_max_ns },
		 { "read_error", d.read_error } };
}

// A queue's fates: the same names in the text and in the JSON.
nlohmann::json fate_json(const QueueFateStats &q)
{
	return { { "sent", q.sent() },
		 { "sent_bytes", q.sent_bytes() },
		 { "passed", q.passed },
		 { "transmitted", q.transmitted },
		 { "taken", q.taken },
		 { "dropped", q.dropped },
		 { "reconfigured", q.reconfigured },
		 { "held_at_stop", q.held_at_stop },
		 { "held", q.held() },
		 { "policed", q.policed } };
}

nlohmann::json state_json(const QueueState &q)
{
	return { { "rate_kbps", q.rate_kbps },
		 { "effective_kbps", q.effective_kbps },
		 { "backlog", q.backlog },
		 { "tokens_bits", q.tokens },
		 { "depth_bits", q.depth } };
}

const QueueState *state_of(const Snapshot &s, size_t i)
{
	return i < s.queues.size() ? &s.queues[i] : nullptr;
}

// `rates`, when given, supplies the rate where the module's state is gone.
void print_queue(std::ostream &out, const Snapshot &s, size_t i, const RateLog *rates)
{
	const QueueFateStats &q = s.stats.queue[i];
	out << "queue " << queue_name(s.stats, i) << ":";
	// The live rate wins; once the queue states are gone, the last logged one stands in, and with
	// neither the line shows no rate.
	if (const QueueState *st = state_of(s, i))
		out << " rate " << st->rate_kbps << "kbit";
	else if (rates && i < rates->queues() && !rates->of(i).empty())
		out << " rate " << rates->of(i).back().kbps << "kbit";
	out << " sent " << q.sent_bytes() << " bytes " << q.sent() << " pkt (dropped " << q.dropped
	    << ", freed at reconfiguration " << q.reconfigured << ", held at stop "
	    << q.held_at_stop << ")";
	if (const QueueState *st = state_of(s, i))
		out << " backlog " << st->backlog << "p tokens " << st->tokens << " bits depth "
		    << st->depth << " bits";
	out << "\n";
}

} // namespace

std::string queue_name(const BridgeStats &s, size_t i)
{
	const uint32_t m = i < s.module_queue.size() ? s.module_queue[i] : 0;
	return std::to_string(i) +
	       (m == SOFT_QDMA_QUEUE_IDX ? " (qdma)" : " (wifi " + std::to_string(m) + ")");
}

void print_stats(std::ostream &out, const RunInfo &run, const Snapshot &s)
{
	print_direction(out, run.port[0], run.port[1], s.stats.dir[0]);
	print_direction(out, run.port[1], run.port[0], s.stats.dir[1]);
	for (size_t i = 0; i < s.stats.queue.size(); i++)
		print_queue(out, s, i, run.rates);
	const host::net::TimerJitter &j = s.jitter;
	char line[200];
	// The timer's figures are in ns and the text shows us: 12,500 ns prints as 12.5 us.
	std::snprintf(
		line, sizeof line,
		"timer: %llu interrupts, %llu caught up, %llu missed; late by %.1f us (p50), %.1f us (p99), %.1f us at most\n",
		static_cast<unsigned long long>(j.raises),
		static_cast<unsigned long long>(j.caught_up),
		static_cast<unsigned long long>(j.dropped),
		static_cast<double>(j.late_p50_ns) / 1e3, static_cast<double>(j.late_p99_ns) / 1e3,
		static_cast<double>(j.late_max_ns) / 1e3);
	out << line;
}

void print_watch(std::ostream &out, const Snapshot &s)
{
	char t[32];
	// Formatted once, so the lines of one sample carry the same time.
	std::snprintf(t, sizeof t, "%.3f s ", s.t_s);
	for (size_t i = 0; i < s.stats.queue.size(); i++) {
		out << t;
		print_queue(out, s, i, nullptr);
	}
	out.flush();
}

void print_watch_json(std::ostream &out, const Snapshot &s)
{
	for (size_t i = 0; i < s.stats.queue.size(); i++) {
		nlohmann::json j = { { "type", "sample" },
				     { "t_s", s.t_s },
				     { "queue", i },
				     { "module_queue", s.stats.queue[i].module_queue } };
		// The objects merge into one flat line; the state fields are added only while the queue
		// states exist.
		j.update(fate_json(s.stats.queue[i]));
		if (const QueueState *st = state_of(s, i))
			j.update(state_json(*st));
		out << json_line(j) << "\n";
	}
	// Flushed after each sample, so that a reader on a pipe gets it without waiting for the buffer
	// to fill.
	out.flush();
}

nlohmann::json summary_json(const RunInfo &run, const Snapshot &s, double seconds)
{
	struct rusage ru {};
	// Counts the CPU time of the whole process, with its other threads and the time before the
	// bridge started included.
	getrusage(RUSAGE_SELF, &ru);
	auto secs = [](const timeval &tv) {
		return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
	};
	nlohmann::json q = nlohmann::json::array();
	for (size_t i = 0; i < s.stats.queue.size(); i++) {
		nlohmann::json e = { { "queue", i },
				     { "module_queue", s.stats.queue[i].module_queue } };
		nlohmann::json rates = nlohmann::json::array();
		if (run.rates && i < run.rates->queues())
			for (const RateChange &c : run.rates->of(i))
				rates.push_back({ { "t_s", c.t_s }, { "kbps", c.kbps } });
		// The last logged rate, or 0 when none was noted; the type is named because the value is
		// read back out of JSON.
		e["rate_kbps"] = rates.empty() ? 0u : rates.back()["kbps"].get<uint32_t>();
		e["rates"] = rates;
		// Present only when changes were let go, so a script can tell a full history from a cut
		// one.
		if (run.rates && i < run.rates->queues() && run.rates->forgotten(i))
			e["rates_forgotten"] = run.rates->forgotten(i); // the earliest changes
		e.update(fate_json(s.stats.queue[i]));
		q.push_back(e);
	}
	const host::net::TimerJitter &j = s.jitter;
	// Run::main() calls this before it unloads the module, so a violation raised by the unloading
	// can show in the exit status but not in this count.
	return {
		{ "type", "summary" },
		{ "ports", { run.port[0], run.port[1] } },
		{ "seconds", seconds },
		{ "cpu_user_s", secs(ru.ru_utime) },
		{ "cpu_system_s", secs(ru.ru_stime) },
		{ "queues", q },
		{ "directions",
		  { direction_json(run.port[0], run.port[1], s.stats.dir[0]),
		    direction_json(run.port[1], run.port[0], s.stats.dir[1]) } },
		{ "timer",
		  { { "interrupts", j.raises },
		    { "caught_up", j.caught_up },
		    { "missed", j.dropped },
		    { "late_p50_ns", j.late_p50_ns },
		    { "late_p99_ns", j.late_p99_ns },
		    { "late_max_ns", j.late_max_ns } } },
		{ "violations", host::violations().size() },
	};
}

bool write_json(sim::OutputFile &file, const nlohmann::json &doc, std::string *err)
{
	// Without the replace handler, dump() throws on a string that is not valid UTF-8.
	return file.write(doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n",
			  err);
}

std::string json_line(const nlohmann::json &j)
{
	// -1 means no indentation and no line breaks; a newline inside a string is escaped, so one
	// object stays on one line.
	return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace bridge
