// ratelimit-sim: boots the stand-in router in virtual time and runs the
// operator's commands on it, from a script, from standard input, or at an
// interactive prompt.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bridge_command.h"
#include "console.h"
#include "host/kernel/faults.h"
#include "manual.h"
#include "platform/module.h"
#include "progress.h"
#include "unit_options.h"
#include "sim/script/error.h"
#include "sim/script/runner.h"
#include "sim/script/session.h"

namespace {

// Returned only when the run itself ended with 0 but violations were recorded; a script error
// keeps its own status.
constexpr int kExitHostFault = 1;

// The command reference, as a text and by section: a session lists its
// own commands.
struct Reference {
	std::string text;
	std::vector<sim::Session::HelpSection> sections;
};

Reference command_reference()
{
	// This session exists only to be asked for its command list. Whatever it prints goes to the
	// sink and is dropped.
	std::ostringstream sink;
	sim::Session s(sim::Options{}, sink, sink);
	return { s.help_text(), s.help_sections() };
}

// What ratelimit-sim bridge --help prints (it parses nothing else and
// returns at once).
std::string bridge_help()
{
	// bridge_main() prints to std::cout, so its buffer is swapped for the duration of the call. It
	// has to be put back before `text` is destroyed, or std::cout would point at a dead buffer.
	std::ostringstream text;
	std::streambuf *out = std::cout.rdbuf(text.rdbuf());
	char name[] = "bridge", help[] = "--help";
	char *argv[] = { name, help, nullptr };
	bridge::bridge_main(2, argv);
	std::cout.rdbuf(out);
	return text.str();
}

const std::string kVersion = std::string(RATELIMIT_SIM_VERSION) + " (module for " VERMAGIC_STRING
								  ")";

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && std::string(argv[1]) == "bridge")
		return bridge::bridge_main(argc - 1, argv + 1);
	CLI::App app{
		"Runs the rate-limit module on a simulated router in virtual time.\n"
		"Reads SCRIPT (or standard input, or '-'); at a terminal it prompts for commands.\n"
		"ratelimit-sim bridge PORT_A PORT_B [OPTIONS] shapes real traffic between two TAP devices\n"
		"in real time ('ratelimit-sim bridge --help' lists its options)."
	};
	std::string script;
	sim::Options opt;
	app.add_option("SCRIPT", script, "script of commands, or - for standard input")
		->option_text("FILE");
	app.add_option("--seed", opt.seed,
		       "seed of the random traffic sources, 0 to 2^64-1 (default 1)")
		->transform(options::u64())
		->option_text("N");
	app.add_flag(
		"--json", opt.json,
		"standard output in JSON Lines: one object per command that printed something "
		"({\"line\", \"command\", \"time_s\", \"output\"}), a report as its \"report\" member, "
		"the reason for a refusal as its \"note\"");
	app.add_flag("--quiet", opt.quiet,
		     "no progress display, and no notes or hints on standard error");
	app.set_version_flag("--version", "ratelimit-sim " + kVersion);
	bool man = false;
	app.add_flag("--man", man, "the manual page, in roff")
		->group(""); // for the build; not in --help
	app.name("ratelimit-sim");
	Reference ref = command_reference();
	app.footer(ref.text + "\nExit status: " + kExitStatusText);
	try {
		app.parse(argc, argv);
	} catch (const CLI::Success &e) {
		return app.exit(e);
	} catch (const CLI::ParseError &e) {
		app.exit(e);
		return sim::kExitScriptError;
	}
	if (man) {
		std::cout << manual_page(app, ref.sections, bridge_help(), kVersion);
		return 0;
	}

	// A script file's relative file names are taken from the script's
	// directory, not from where it is run; a pipe's (<(...)) have no such place.
	std::error_code regular_ec;
	const bool regular = !script.empty() && script != "-" &&
			     std::filesystem::is_regular_file(script, regular_ec);
	if (regular)
		opt.base_dir = std::filesystem::path(script).parent_path().string();
	host::set_violation_echo(true);
	int status = 0;
	{
		sim::Session s(opt, std::cout, std::cerr);
		Progress progress(opt.quiet || !isatty(STDERR_FILENO));
		s.progress = [&progress, &s](double f) {
			if (f < 1.0 && console_interrupted()) {
				progress.done();
				char at[64];
				std::snprintf(at, sizeof at, "%.6fs", double(s.now_ps()) / 1e12);
				throw sim::ScriptError(std::string("interrupted at virtual time ") +
						       at);
			}
			progress.show(s.current_line(), f, s.now_ps());
		};
		if (!script.empty() && script != "-") {
			std::error_code ec;
			if (std::filesystem::is_directory(script, ec)) {
				std::cerr << "ratelimit-sim: " << script
					  << " is a directory, not a script\n";
				return sim::kExitScriptError;
			}
			std::ifstream in(script);
			if (!in) {
				std::cerr << "ratelimit-sim: cannot open " << script << "\n";
				return sim::kExitScriptError;
			}
			// A regular file is read twice: first for the files it will
			// write. A pipe (<(...)) can be read only once.
			if (regular) {
				status = sim::check_outputs(s, in, script, std::cerr);
				if (status != 0)
					return status;
				in.clear();
				in.seekg(0);
			}
			status = sim::run_script(s, in, script, std::cerr);
		} else if (script.empty() && isatty(STDIN_FILENO)) {
			if (!opt.quiet)
				std::cerr
					<< "ratelimit-sim: a router in virtual time. 'help' lists the commands; "
					   "Ctrl-D leaves.\n";
			status = run_console(s);
		} else {
			status = sim::run_script(s, std::cin, "<stdin>", std::cerr);
		}
		progress.done();
		std::cout.flush();
		if (status == 0 && !host::violations().empty())
			status = kExitHostFault;
		host::set_violation_echo(false);
	}
	return status;
}
