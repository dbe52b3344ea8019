// One run of ratelimit-sim: a freshly booted host in virtual time, the
// module that may be loaded into it, and the script commands that drive
// both. Commands write their output to `out` exactly as the operator sees
// it; notes for a person at a terminal (where a plot went) go to `note`.
// Only one Session may exist at a time: the host kernel is one machine.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/state.h"

#include "sim/metrics/metrics.h"
#include "sim/report/report.h"
#include "sim/traffic/traffic.h"
#include "sim/world.h"
#include "sim/script/words.h"

namespace sim {

struct Options {
	uint64_t seed = 1; // traffic generators draw from this
	// Standard output in JSON Lines: one object per command that printed
	// something ({"line", "command", "time_s", "output"}), a report as
	// its "report" member.
	bool json = false;
	bool quiet = false; // no notes and no progress
	// The directory a relative host file name of the script is taken
	// from (plot FILE, report --json FILE, traffic ... pcap FILE): the
	// script's own, so that what it reads and writes does not depend on
	// where it is run from. Empty: the current directory (standard input,
	// the prompt).
	std::string base_dir;
};

class Session;

// One way of calling a command, for help and for usage errors.
struct Form {
	std::string usage; // the command and its arguments: "wifi alloc COUNT"
	std::string help;  // what it does, in one line
};

struct CommandInfo;

// What a command gets: its arguments (the command word removed) and the
// file its output goes to, if any.
struct Invocation {
	const std::string &name;
	const std::vector<std::string> &args;
	const std::optional<Redirect> &redirect;
	const CommandInfo *info = nullptr; // for usage errors
};

using Command = std::function<void(Session &, const Invocation &)>;

struct CommandInfo {
	Command run;
	std::vector<Form> forms; // at least one
	bool writes = false;	 // takes "> FILE"
};

class Session {
public:
	Session(const Options &opt, std::ostream &out, std::ostream &note);
	~Session();
	Session(const Session &) = delete;
	Session &operator=(const Session &) = delete;

	// Runs one script line (line `lineno` of `source`, the script or
	// "prompt"). Throws ScriptError with a message for the operator; the
	// session stays usable after an error.
	void execute(const std::string &line, const std::string &source = "", unsigned lineno = 0);

	// The command reference, for --help and the interactive `help`.
	std::string help_text() const;
	// The same, by section, for the manual page.
	struct HelpSection {
		std::string title;
		std::vector<Form> forms;
	};
	std::vector<HelpSection> help_sections() const;
	std::vector<std::string> command_names() const { return order_; }
	// What the usage lines of the help allow as the next word of a line
	// whose words so far are `before` (the command first), for completion
	// at the prompt: the literal words ("alloc", "send"... after wifi),
	// and whether a FILE fits there.
	struct NextWords {
		std::vector<std::string> words;
		bool file = false;
	};
	NextWords next_words(const std::vector<std::string> &before) const;

	// Called now and then during a long command (a run, many sends) with
	// the fraction done, for a progress display, and with 1.0 when the
	// command is over. Below 1.0 it may throw ScriptError to stop the
	// command where it is (an interrupt at the prompt).
	std::function<void(double)> progress;
	// The line being executed, for the progress display.
	const std::string &current_line() const { return line_; }

	const Options &options() const { return opt_; }
	// A host file name as the script means it: a relative one under base_dir.
	std::string file_path(const std::string &path) const;
	// Where a command's output goes: standard output, or in JSON mode a
	// buffer that becomes the "output" member of the command's line.
	std::ostream &out() { return opt_.json ? capture_ : out_; }
	// In JSON mode, a result the command gives as an object: it becomes
	// the member `key` of the command's line.
	void put_json(const std::string &key, const nlohmann::ordered_json &value);
	// Why a command was refused, for the operator, where the module's own
	// output says only a number: "SOURCE:LINE: note: ..." on the note
	// stream (standard error), never in the kernel log; none with --quiet.
	// In JSON mode it is also the "note" member of the command's line.
	void hint(const std::string &why);
	std::ostream &note() { return note_; }
	host::Module &module() { return world_->module; }
	World &world() { return *world_; }
	Metrics &metrics() { return *metrics_; }
	Traffic &traffic() { return traffic_; }
	uint64_t now_ps() const { return world_->now_ps; }

	// The module's queue table while it is loaded, else nullptr.
	const PktRatelimitQueue *queue_table() const;
	// Configured rates and backlogs of the 41 queues (0 when unloaded).
	std::array<uint32_t, kModuleQueues> rates() const;
	// Rate, effective rate and bucket depth of the 41 queues (0 when unloaded).
	std::array<QueueLimit, kModuleQueues> limits() const;
	Metrics::Backlog backlogs() const;
	// Records the configured rates and the backlogs as of now, for plots.
	void note_rates();

	void add_command(const std::string &name, CommandInfo info);
	// Starts a group of commands under a heading in the help.
	void add_section(const std::string &title);

private:
	Options opt_;
	std::ostream &out_;
	std::ostream &note_;
	std::unique_ptr<World> world_;
	std::unique_ptr<Metrics> metrics_; // large: histograms for every queue
	Traffic traffic_;
	std::string unknown_command(const std::string &name) const; // the error, with a near miss

	void end_progress();
	// In JSON mode, writes the line of the command just run, if it gave
	// any output or result.
	void flush_json(unsigned lineno);

	std::string line_;	     // the line execute() runs
	std::string source_;	     // where it comes from (script name, "prompt")
	unsigned lineno_ = 0;	     // its line there, 0 if none
	std::ostringstream capture_; // JSON mode: the output of the command under way
	std::unique_ptr<nlohmann::ordered_json> result_; // JSON mode: its members, if any

	std::map<std::string, CommandInfo> commands_;
	std::vector<std::string> order_;		       // registration order, for help
	std::vector<std::pair<size_t, std::string>> sections_; // heading before order_[first]
};

// Each group of commands registers itself.
void add_router_commands(Session &s);
void add_host_commands(Session &s);
void add_driver_commands(Session &s);
void add_time_commands(Session &s);
void add_traffic_commands(Session &s);
void add_report_commands(Session &s);

// Argument helpers shared by the command groups. want_args refuses too
// few or too many arguments, naming the usage of the form being called.
void want_args(const Invocation &inv, size_t min, size_t max);
// The usage lines of the form `inv` calls ("wifi alloc COUNT" for "wifi
// alloc ..."), or of all its forms when none matches its first argument.
std::string usage_of(const Invocation &inv);

} // namespace sim
