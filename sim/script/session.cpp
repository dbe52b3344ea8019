#include "sim/script/session.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/script/error.h"
#include "sim/script/limits.h"
#include "sim/script/numbers.h"

namespace sim {

Session::Session(const Options &opt, std::ostream &out, std::ostream &note)
	: opt_(opt)
	, out_(out)
	, note_(note)
	, world_(std::make_unique<World>())
	, metrics_(std::make_unique<Metrics>())
	, traffic_(opt.seed)
{
	// Called for every packet handed on: a plain function, not a std::function.
	host::drivers::ObserverFn observe = [](void *self, const host::drivers::HandOff &h) {
		static_cast<Session *>(self)->metrics_->on_handoff(h);
	};
	// The drivers keep a plain pointer to this Session, so it must stay at its address until the
	// destructor takes the observers out.
	world_->wifi.set_observer(observe, this);
	world_->qdma.set_observer(observe, this);
	// Each title goes in before its commands, since add_section records the number of commands
	// registered so far.
	add_section("The operator's commands on the router");
	add_router_commands(*this);
	add_section("The Wi-Fi and QDMA drivers");
	add_driver_commands(*this);
	add_section("The host: chip, faults, time");
	add_host_commands(*this);
	add_time_commands(*this);
	add_section("Traffic and results");
	add_traffic_commands(*this);
	add_report_commands(*this);
	add_command("help", { [](Session &self, const Invocation &inv) {
				     want_args(inv, 0, 0);
				     self.out() << self.help_text();
			     },
			      { { "help", "list the commands" } } });
}

// Unhooks the observers while metrics_ still exists; the members are destroyed only after this
// body, and a late hand-off must not reach them.
Session::~Session()
{
	world_->wifi.set_observer({});
	world_->qdma.set_observer({});
}

const PktRatelimitQueue *Session::queue_table() const
{
	return world_->module.loaded() ? world_->module.queue_table() : nullptr;
}

std::array<uint32_t, kModuleQueues> Session::rates() const
{
	std::array<uint32_t, kModuleQueues> r{};
	if (const PktRatelimitQueue *t = queue_table())
		for (unsigned q = 0; q < kModuleQueues; q++)
			r[q] = t[q].rate;
	return r;
}

std::array<QueueLimit, kModuleQueues> Session::limits() const
{
	std::array<QueueLimit, kModuleQueues> l{};
	if (const PktRatelimitQueue *t = queue_table())
		for (unsigned q = 0; q < kModuleQueues; q++)
			l[q] = { t[q].rate, t[q].rate_limit, t[q].token_max, t[q].allocated != 0 };
	return l;
}

Metrics::Backlog Session::backlogs() const
{
	Metrics::Backlog b{};
	if (const PktRatelimitQueue *t = queue_table())
		for (unsigned q = 0; q < kModuleQueues; q++)
			b[q] = t[q].q_len;
	return b;
}

void Session::note_rates()
{
	metrics_->note_rates(world_->now_ps, rates());
	metrics_->note_backlog(world_->now_ps, backlogs());
}

void Session::add_command(const std::string &name, CommandInfo info)
{
	// Registering a name again replaces its entry but keeps its place in the help.
	if (!commands_.count(name))
		order_.push_back(name);
	commands_[name] = std::move(info);
}

// Tells the progress display the command is over (1.0 never throws).
void Session::end_progress()
{
	if (progress)
		progress(1.0);
}

namespace {

// A usage line as the word sequences it allows: "[...]" is optional,
// "A | B" alternative sequences, "on|off" alternative words, and brackets
// nest ("report [--json [FILE]]" is "report", "report --json" and
// "report --json FILE").
using Words = std::vector<std::string>;

Words usage_tokens(const std::string &usage)
{
	Words t;
	std::string w;
	auto flush = [&] {
		if (!w.empty())
			t.push_back(w);
		w.clear();
	};
	for (char c : usage) {
		if (c == ' ') {
			flush();
		} else if (c == '[' || c == ']' || (c == '|' && w.empty())) {
			flush();
			t.emplace_back(1, c);
		} else {
			w += c;
		}
	}
	flush();
	return t;
}

std::vector<Words> expand_alternatives(const Words &t, size_t &at);

// Each sequence of `seqs` followed by each of `tails`.
std::vector<Words> followed_by(const std::vector<Words> &seqs, const std::vector<Words> &tails)
{
	std::vector<Words> next;
	for (const Words &s : seqs)
		for (const Words &tail : tails) {
			next.push_back(s);
			next.back().insert(next.back().end(), tail.begin(), tail.end());
		}
	return next;
}

std::vector<Words> expand_sequence(const Words &t, size_t &at)
{
	std::vector<Words> seqs{ Words{} };
	while (at < t.size() && t[at] != "|" && t[at] != "]") {
		std::vector<Words> tails;
		if (t[at] == "[") {
			at++;
			tails = expand_alternatives(t, at);
			if (at < t.size())
				at++;		  // the ']'
			tails.push_back(Words{}); // last: what the brackets hold is offered first
		} else {
			std::istringstream words(t[at++]);
			for (std::string w; std::getline(words, w, '|');)
				tails.push_back(Words{ w });
		}
		seqs = followed_by(seqs, tails);
	}
	return seqs;
}

std::vector<Words> expand_alternatives(const Words &t, size_t &at)
{
	std::vector<Words> all = expand_sequence(t, at);
	while (at < t.size() && t[at] == "|") {
		at++;
		std::vector<Words> more = expand_sequence(t, at);
		all.insert(all.end(), more.begin(), more.end());
	}
	return all;
}

// Words typed as they stand ("alloc", "--json"); placeholders are upper
// case ("IDX", "FILE.svg") or values ("0xS").
bool literal(const std::string &w)
{
	return !w.empty() && (std::islower(static_cast<unsigned char>(w[0])) || w[0] == '-');
}

// How many of the words `before` the sequence matches literally, or -1
// when it does not fit them or ends there.
int literal_matches(const Words &seq, const std::vector<std::string> &before)
{
	if (seq.size() <= before.size())
		return -1;
	int n = 0;
	for (size_t i = 0; i < before.size(); i++) {
		if (!literal(seq[i]))
			continue;
		if (seq[i] != before[i])
			return -1;
		n++;
	}
	return n;
}

} // namespace

Session::NextWords Session::next_words(const std::vector<std::string> &before) const
{
	NextWords n;
	auto it = before.empty() ? commands_.end() : commands_.find(before[0]);
	if (it == commands_.end())
		return n;
	// Of the sequences that fit the words so far, only those that match
	// the most of them literally: after "traffic wifi 0 pcap", the
	// capture's form, not a RATE "pcap".
	std::vector<std::pair<int, Words>> fit;
	int most = 0;
	for (const Form &f : it->second.forms) {
		const Words t = usage_tokens(f.usage);
		size_t at = 0;
		for (Words &seq : expand_alternatives(t, at)) {
			const int m = literal_matches(seq, before);
			most = std::max(most, m);
			if (m >= 0)
				fit.emplace_back(m, std::move(seq));
		}
	}
	for (const auto &[m, seq] : fit) {
		const std::string &w = seq[before.size()];
		if (m < most)
			continue;
		if (literal(w) && std::find(n.words.begin(), n.words.end(), w) == n.words.end())
			n.words.push_back(w);
		else if (w.compare(0, 4, "FILE") == 0)
			n.file = true;
	}
	return n;
}

std::string Session::file_path(const std::string &path) const
{
	if (opt_.base_dir.empty() || path.empty() || path[0] == '/')
		return path;
	return opt_.base_dir + "/" + path;
}

void Session::add_section(const std::string &title)
{
	// Stores the index of the command that will come next, which help_sections() matches against
	// its loop counter.
	sections_.emplace_back(order_.size(), title);
}

std::string Session::unknown_command(const std::string &name) const
{
	constexpr size_t kNameMax = 32; // no command name is longer: no near miss either
	const std::string best = name.size() > kNameMax ? "" : near_miss(name, order_);
	if (!best.empty())
		return "unknown command '" + name + "' (did you mean '" + best +
		       "'? 'help' lists the commands)";
	return "unknown command '" + excerpt(name) + "' (try 'help')";
}

void Session::put_json(const std::string &key, const nlohmann::ordered_json &value)
{
	// Made on first use, so a null result_ tells flush_json that the command gave no members. A
	// repeated key overwrites its value.
	if (!result_)
		result_ =
			std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object());
	(*result_)[key] = value;
}

void Session::flush_json(unsigned lineno)
{
	// Text and members are taken out before the early return, so nothing carries over into the
	// next command's object.
	std::string text = capture_.str();
	capture_.str("");
	std::unique_ptr<nlohmann::ordered_json> members = std::move(result_);
	if (text.empty() && !members)
		return;
	nlohmann::ordered_json j;
	// Line number 0 means there is none to report, and the key is left out.
	if (lineno)
		j["line"] = lineno;
	j["command"] = line_;
	j["time_s"] = double(world_->now_ps) / 1e12;
	if (!text.empty())
		j["output"] = text;
	if (members)
		for (auto &[k, v] : members->items())
			j[k] = v;
	// Bytes that are not UTF-8 (a printf of \xff) are replaced, so that
	// every line stays valid JSON.
	out_ << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
	out_.flush();
}

void Session::hint(const std::string &why)
{
	if (opt_.json)
		put_json("note", why); // for a script reading the lines, --quiet or not
	if (opt_.quiet)
		return;
	out_.flush(); // after the output it explains
	if (!source_.empty())
		note_ << source_ << ":" << lineno_ << ": ";
	note_ << "note: " << why << "\n";
	note_.flush();
}

void Session::execute(const std::string &line, const std::string &source, unsigned lineno)
{
	CommandLine cl = split_line(line);
	if (cl.empty())
		return;
	// Kept for hint() and flush_json(), which run during or after the command, so they must be set
	// before it starts.
	line_ = line;
	source_ = source;
	lineno_ = lineno;
	// The line is not empty yet has no words: only a redirect was given.
	if (cl.words.empty())
		throw ScriptError("'>' without a command");
	const std::string &name = cl.words[0];
	auto it = commands_.find(name);
	if (it == commands_.end())
		throw ScriptError(unknown_command(name));
	if (cl.redirect && !it->second.writes)
		throw ScriptError(name + ": cannot send its output to a file");
	std::vector<std::string> args(cl.words.begin() + 1, cl.words.end());
	Invocation inv{ name, args, cl.redirect, &it->second };
	try {
		it->second.run(*this, inv);
	} catch (...) {
		// A failing command still ends its progress display and, in JSON mode, writes what it had
		// produced before the error reaches the caller. note_rates() is skipped on this path.
		end_progress();
		if (opt_.json)
			flush_json(lineno);
		throw;
	}
	end_progress();
	note_rates();
	if (opt_.json)
		flush_json(lineno);
	out_.flush();
}

// Usage and help side by side; a usage too long for the column puts its
// help on the next line, so the text stays within 80 columns.
std::vector<Session::HelpSection> Session::help_sections() const
{
	std::vector<HelpSection> out;
	size_t next_section = 0;
	for (size_t i = 0; i < order_.size(); i++) {
		// A loop, because several titles may share one index. A title with no command after it is
		// not listed.
		while (next_section < sections_.size() && sections_[next_section].first == i)
			out.push_back({ sections_[next_section++].second, {} });
		// Commands registered before any title go into a section without one.
		if (out.empty())
			out.push_back({ "", {} });
		for (const Form &f : commands_.at(order_[i]).forms)
			out.back().forms.push_back(f);
	}
	return out;
}

std::string Session::help_text() const
{
	constexpr size_t kUsageColumn = 34;
	std::ostringstream o;
	bool first = true;
	for (const HelpSection &sec : help_sections()) {
		if (!sec.title.empty())
			o << (first ? "" : "\n") << sec.title << ":\n";
		first = false;
		for (const Form &f : sec.forms) {
			o << "  " << f.usage;
			if (f.usage.size() + 2 > kUsageColumn)
				o << "\n" << std::string(kUsageColumn + 2, ' ');
			else
				o << std::string(kUsageColumn - f.usage.size(), ' ');
			for (char c : f.help)
				o << c << (c == '\n' ? std::string(kUsageColumn + 2, ' ') : "");
			o << "\n";
		}
	}
	o << "\n" << kUnitsHelp << "\n" << limits_help();
	return o.str();
}

std::string usage_of(const Invocation &inv)
{
	if (!inv.info)
		return inv.name;
	std::vector<std::string> all, match;
	std::string verb = inv.args.empty() ? "" : inv.name + " " + inv.args[0];
	for (const Form &f : inv.info->forms) {
		all.push_back(f.usage);
		// The blank after the verb makes it match as a whole word: "fault proc" picks "fault proc
		// N" but would not pick a longer verb beginning with proc. With no match, all forms are
		// shown.
		if (!verb.empty() &&
		    (f.usage == verb || f.usage.compare(0, verb.size() + 1, verb + " ") == 0))
			match.push_back(f.usage);
	}
	const std::vector<std::string> &use = match.empty() ? all : match;
	std::string o;
	for (const std::string &u : use)
		o += (o.empty() ? "" : " | ") + u;
	return o;
}

// Commands call this before indexing inv.args, since it throws unless at least `min` are there.
// When there are too many, args[max] is the first surplus one.
void want_args(const Invocation &inv, size_t min, size_t max)
{
	size_t n = inv.args.size();
	if (n < min)
		throw ScriptError(inv.name + ": missing argument" + (min - n > 1 ? "s" : "") +
				  " (usage: " + usage_of(inv) + ")");
	if (n > max)
		throw ScriptError(inv.name + ": unexpected argument '" + excerpt(inv.args[max]) +
				  "' (usage: " + usage_of(inv) + ")");
}

} // namespace sim
