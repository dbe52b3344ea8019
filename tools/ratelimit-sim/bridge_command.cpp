// The bridge as a command: its command line (ports, queues, classes and
// the rest) parsed into the options of one run (bridge_run).
#include "bridge_command.h"

#include <CLI/CLI.hpp>
#include <string>

#include "bridge_console.h"
#include "bridge_run.h"
#include "line_reader.h"
#include "unit_options.h"
#include "host/drivers/tap_bridge.h"
#include "sim/script/numbers.h"

namespace bridge {

// Fills one Options value from the command line and passes it to run_bridge(). CLI11 keeps
// references to the fields of `o` and writes them during app.parse(), so `o` has to outlive that
// call and is read only after it. Checks that need several options at once, such as whether a
// class names an existing queue, are left to build_config().
int bridge_main(int argc, char **argv)
{
	CLI::App app{
		"Shapes real traffic: bridges two TAP devices through the rate-limit module, in real time.\n"
		"Frames read from PORT_A go to PORT_B through the module's queues; frames from PORT_B go\n"
		"back unshaped unless --reverse names a queue. Queue n is the n-th --rate; 'qdma' is the\n"
		"soft QDMA queue; 'pass' bypasses the module.",
		"ratelimit-sim bridge"
	};
	Options o;
	app.add_option("PORT_A", o.port[0], "TAP device frames come in on")
		->required()
		->option_text("NAME");
	app.add_option("PORT_B", o.port[1], "TAP device they leave on")
		->required()
		->option_text("NAME");
	// The order of the -r options numbers the queues, and the QDMA queue comes after them: `-r
	// 5000 -r 8000 --qdma 3000` gives queues 0 and 1, with qdma as queue 2.
	app.add_option("-r,--rate", o.rates,
		       "rate in kbps of a Wi-Fi queue (repeat for more queues); or 10mbit, 1.5Mbps")
		->transform(options::rate_kbps())
		->option_text("KBPS ...");
	// CLI11 runs a transform before the checks, so the range is compared with the rate in kbps and
	// not with the text typed.
	app.add_option("--qdma", o.qdma,
		       "rate in kbps of the soft QDMA queue, 0 to " + std::to_string(QDMA_RATE_MAX))
		->transform(options::rate_kbps())
		->check(CLI::Range(0u, QDMA_RATE_MAX))
		->option_text("KBPS");
	// Kept as text here; build_config() splits it at the last '=' and looks up the queue, so a bad
	// class is reported after parsing, with the same exit status.
	app.add_option("-c,--class", o.classes[0],
		       "PORT_A frames to this IPv4 prefix or MAC address go to QUEUE")
		->option_text("ADDRESS=QUEUE ...");
	app.add_option("-d,--default", o.fallback[0],
		       "queue of PORT_A frames no class matches (default 0)")
		->option_text("QUEUE");
	app.add_option("--reverse-class", o.classes[1], "the same for PORT_B frames")
		->option_text("ADDRESS=QUEUE ...");
	app.add_option("--reverse", o.fallback[1],
		       "queue of PORT_B frames no class matches (default pass)")
		->option_text("QUEUE");
	app.add_flag("--car", o.car, "police (CAR mode) instead of shaping");
	app.add_flag("--car-forward", o.car_forward,
		     "in CAR mode send non-conforming frames on, marked, instead of dropping them");
	app.add_option("--debug-level", o.debug_level,
		       "written to soft_ratelimit_q_info_debug at start (default 1: counters on)")
		->option_text("LEVEL");
	app.add_option(
		   "-t,--duration", o.duration,
		   "stop after this many seconds, or 250ms, 2min (default: at 'quit' or a signal)")
		->transform(options::seconds(31536000.0))
		->option_text("SECONDS");
	app.add_option(
		   "--drain-ms", o.drain_ms,
		   "at stop, wait this long for held frames to go out, 0 to 60000 (default 200)")
		->check(CLI::Range(0u, 60000u))
		->option_text("MS");
	app.add_option("--stats-json", o.stats_json,
		       "write the final counters to this file as JSON")
		->option_text("FILE");
	app.add_option("--plot", o.plot,
		       "draw throughput, rate and backlog per queue over the run (.svg, or .png)")
		->check([](const std::string &f) {
			// The name must be longer than the ending, so a bare '.svg' is refused while 'a.svg'
			// passes. Case counts: 'a.SVG' is refused too.
			auto ends = [&](const std::string &x) {
				return f.size() > x.size() &&
				       f.compare(f.size() - x.size(), x.size(), x) == 0;
			};
			// An empty string tells CLI11 the value is good; any other string is the error it
			// reports.
			return ends(".svg") || ends(".png") ?
				       std::string() :
				       std::string("the file name must end in .svg or .png");
		})
		->option_text("FILE");
	app.add_option(
		   "--watch", o.watch_s,
		   "print one line per queue every this many seconds (0.1 to 3600), as the 'watch' command")
		->transform(options::seconds(3600.0))
		->check(CLI::Range(0.1, 3600.0))
		->option_text("SECONDS");
	app.add_flag(
		"--json-lines", o.json_lines,
		"standard output as JSON Lines: each watch line, each command's output, confirmation "
		"and refusal, and the summary one object (docs/bridge-json.md)");
	// The first name goes with PORT_A and the second with PORT_B, so their order matters.
	app.add_option(
		   "--netns", o.netns,
		   "make (or find) PORT_A in the first network namespace and PORT_B in the second, "
		   "and set them up (or NAME,NAME)")
		->delimiter(',')
		->expected(2)
		->option_text("NAME NAME");
	app.add_flag("--keep-taps", o.keep_taps,
		     "the TAP devices stay when the bridge exits (ip link del removes them)");
	app.add_flag("--log", o.follow_log, "copy the kernel log to standard error as it grows");
	app.add_flag("-q,--quiet", o.quiet,
		     "no banner, and no confirmation of what a command changed");
	app.add_option("--module", o.module, "the module object to load")->option_text("FILE");
	app.footer(
		"Commands while it runs:\n" + console_help() + "\n" + sim::kUnitsHelp +
		"\nThe module may hold " +
		std::to_string(host::drivers::kBridgeHeldBytesMax >> 20) +
		" MiB of frames at once, whatever its FIFO limits (q_max_len -1 sets none); a frame read\n"
		"beyond that is dropped by the bridge (over_held in --stats-json). Console input waits\n"
		"while " +
		std::to_string(LineReader::kHeldMax >> 10) +
		" KiB of it is held (during a 'sleep').\n"
		"\nExit status: 0 success, 1 the host caught a fault, 2 bad arguments or no TAP device.");
	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		// Success is a kind of ParseError, so it has to be caught first. --help arrives here:
		// exit() prints the text and returns 0.
		return app.exit(e);
	} catch (const CLI::ParseError &e) {
		// exit() prints the message, but its own code is dropped so that a bad command line ends
		// with the same status as a bridge that cannot start.
		app.exit(e);
		return kExitUsage;
	}
	return run_bridge(o);
}

} // namespace bridge
