/*
 * Runs one line typed at the bridge: splits it into words and an optional redirection, picks the
 * command by its first word, and prints to the stream in Console. Commands reach the module
 * through its proc files and the kernel log, and the bridge through the callbacks the caller put
 * in Console. Quitting and sleeping only leave a mark there (quit, sleep_s) for the caller's loop
 * to act on. A command refuses by throwing ScriptError, which console_line() turns into false and
 * a reason, so a bad line does not end the run.
 */
#include "bridge_console.h"

#include <cstdio>
#include <ostream>

#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "sim/script/error.h"
#include "sim/script/numbers.h"
#include "sim/script/runner.h"
#include "sim/script/proc_path.h"
#include "sim/script/shell_bytes.h"
#include "sim/script/words.h"

namespace bridge {
namespace {

using sim::proc_path;
using sim::ScriptError;

constexpr double kSleepMax = 3600; // s: the longest single `sleep`
constexpr double kWatchMin = 0.1;  // s: the shortest `watch` interval (the main loop's tick)
constexpr double kWatchMax = 3600; // s: the longest one

// Seconds, as `sleep` and `watch` take them (1.5, 250ms, 2min); -1 when
// not one duration of at most `max`.
double seconds_of(const std::vector<std::string> &args, double max)
{
	if (args.size() != 1)
		return -1;
	try {
		return sim::parse_seconds(args[0], "seconds", max);
	} catch (const ScriptError &) {
		// -1 lies below the lower bound of both callers, so a malformed duration and one out of
		// range end in the same message.
		return -1;
	}
}

void rate(Console &c, const std::vector<std::string> &args)
{
	if (args.size() != 2)
		throw ScriptError("rate: takes a queue and a rate in kbps (rate 0 5000)");
	const uint32_t kbps = sim::parse_rate_kbps(args[1], "rate: kbps");
	std::string msg;
	if (!c.rate)
		throw ScriptError("rate: no queues to configure");
	if (!c.rate(args[0], kbps, &msg))
		throw ScriptError("rate: " + msg);
	c.done = msg;
}

std::string seconds_text(double s)
{
	char t[32];
	std::snprintf(t, sizeof t, "%g", s);
	return t;
}

void watch(Console &c, const std::vector<std::string> &args)
{
	if (args.size() == 1 && args[0] == "off") {
		if (c.watch)
			c.watch(0);
		c.done = "watch: off";
		return;
	}
	const double s = seconds_of(args, kWatchMax);
	// Written as a negated range so that NaN fails it too, along with the -1 of seconds_of().
	if (!(s >= kWatchMin && s <= kWatchMax))
		throw ScriptError("watch: takes seconds, 0.1 to 3600, or 'off'");
	if (c.watch)
		c.watch(s);
	c.done = "watch: one line per queue every " + seconds_text(s) + " s";
}

void emit(Console &c, const sim::CommandLine &cl, const std::string &bytes)
{
	if (!cl.redirect) {
		c.out << bytes;
		return;
	}
	const std::string path = proc_path(cl.redirect->target, cl.words[0]);
	long r = host::proc_write(path, bytes);
	// Success means the whole text was taken; a negative result or a short count is printed as an
	// error and leaves `done` empty, so nothing is confirmed.
	if (r != static_cast<long>(bytes.size()))
		c.out << "write error: " << r << "\n";
	else
		c.done = "wrote " + std::to_string(r) + (r == 1 ? " byte" : " bytes") +
			 " to /proc/" + path;
}

void run(Console &c, const sim::CommandLine &cl)
{
	const std::string &cmd = cl.words[0];
	const std::vector<std::string> args(cl.words.begin() + 1, cl.words.end());
	// Checked before the command is chosen, so that `cat FILE > X` is refused instead of printing
	// as if the redirection were not there.
	if (cl.redirect && cmd != "echo" && cmd != "printf")
		throw ScriptError(cmd + ": does not write to a file");
	if (cmd == "echo") {
		emit(c, cl, sim::echo_bytes(args));
	} else if (cmd == "printf") {
		if (args.size() != 1)
			throw ScriptError("printf: takes one format");
		emit(c, cl, sim::printf_bytes(args[0]));
	} else if (cmd == "cat") {
		if (args.empty())
			throw ScriptError("cat: which file?");
		// A file that fails to read prints its error and the loop goes on, so `cat A B` still
		// shows B.
		for (const std::string &f : args) {
			host::ProcRead r = host::proc_read(proc_path(f, "cat"));
			if (r.result < 0)
				c.out << "read error: " << r.result << "\n";
			else
				c.out << r.bytes;
		}
	} else if (cmd == "dmesg") {
		if (args.size() > 1 || (args.size() == 1 && args[0] != "-c"))
			throw ScriptError("dmesg: takes only -c");
		c.out << (args.empty() ? host::klog_read() : host::klog_read_clear());
	} else if (cmd == "stats") {
		if (c.stats)
			c.stats(c.out);
	} else if (cmd == "rate") {
		rate(c, args);
	} else if (cmd == "watch") {
		watch(c, args);
	} else if (cmd == "sleep") {
		const double s = seconds_of(args, kSleepMax);
		if (!(s >= 0 && s <= kSleepMax))
			throw ScriptError("sleep: takes seconds, 0 to 3600");
		c.sleep_s = s;
	} else if (cmd == "quit" || cmd == "exit") {
		c.quit = true;
	} else if (cmd == "help") {
		c.out << console_help();
	} else {
		// Has to name the same commands as the chain above, or a mistyped one gets no suggestion.
		static const std::vector<std::string> kNames = { "cat",	  "echo", "printf", "dmesg",
								 "stats", "rate", "watch",  "sleep",
								 "quit",  "exit", "help" };
		const std::string meant = sim::near_miss(cmd, kNames);
		// The two parts share one pair of brackets: with `stats` as the near miss the text ends in
		// (did you mean 'stats'? 'help' lists them), without one in ('help' lists them).
		throw ScriptError("unknown command: " + sim::excerpt(cmd) +
				  (meant.empty() ? "" : " (did you mean '" + meant + "'?") +
				  (meant.empty() ? " ('help' lists them)" : " 'help' lists them)"));
	}
}

} // namespace

bool console_line(Console &c, const std::string &line, std::string *err)
{
	// Cleared first, so that a refused line, or one that changes nothing, cannot confirm the
	// change of the line before.
	c.done.clear();
	try {
		if (line.size() > sim::kLineMax)
			throw ScriptError("the line is longer than " +
					  std::to_string(sim::kLineMax) +
					  " bytes, the longest a command may be");
		sim::CommandLine cl = sim::split_line(line);
		if (cl.words.empty()) {
			if (cl.redirect)
				throw ScriptError("a redirection needs a command");
			return true;
		}
		run(c, cl);
	} catch (const ScriptError &e) {
		*err = e.what();
		return false;
	}
	c.out.flush();
	return true;
}

std::string console_help()
{
	return "  cat /proc/velmar/FILE             read a control file (reports go to the kernel log)\n"
	       "  echo [-n] WORDS > /proc/velmar/FILE  write a control file\n"
	       "  printf 'TEXT' > /proc/velmar/FILE  write TEXT with its escapes\n"
	       "  dmesg [-c]                        print the kernel log (-c: and clear it)\n"
	       "  stats                             the bridge's counters, per direction and per queue\n"
	       "  rate QUEUE KBPS                   give queue QUEUE (0, 1, ... or qdma) a new rate, live (or 2mbit)\n"
	       "  watch SECONDS | off               one line per queue every SECONDS (0.1 to 3600)\n"
	       "  sleep SECONDS                     wait before the next command (or 250ms, 2min)\n"
	       "  quit                              stop the bridge\n";
}

} // namespace bridge
