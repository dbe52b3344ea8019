#include "sim/script/session.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "sim/script/error.h"

namespace sim {

Session::Session(const Options &opt, std::ostream &out, std::ostream &note)
	: opt_(opt), out_(out), note_(note), world_(std::make_unique<World>()), metrics_(std::make_unique<Metrics>()),
	  traffic_(opt.seed)
{
	auto observe = [this](const host::drivers::HandOff &h) { metrics_->on_handoff(h); };
	world_->wifi.set_observer(observe);
	world_->qdma.set_observer(observe);
	add_router_commands(*this);
	add_host_commands(*this);
	add_driver_commands(*this);
	add_time_commands(*this);
	add_traffic_commands(*this);
	add_report_commands(*this);
	add_command("help", { [](Session &self, const Invocation &inv) {
				     want_args(inv, 0, 0);
				     self.out() << self.help_text();
			     },
			      "help", "list the commands" });
}

Session::~Session()
{
	world_->wifi.set_observer({});
	world_->qdma.set_observer({});
}

const PktRatelimitQueue *Session::queue_table() const
{
	return world_->module.loaded() ? world_->module.sym<PktRatelimitQueue>("pktRatelimitGlobal") : nullptr;
}

std::array<uint32_t, kModuleQueues> Session::rates() const
{
	std::array<uint32_t, kModuleQueues> r{};
	if (const PktRatelimitQueue *t = queue_table())
		for (unsigned q = 0; q < kModuleQueues; q++)
			r[q] = t[q].rate;
	return r;
}

Metrics::Backlog Session::backlogs() const
{
	Metrics::Backlog b{};
	if (const PktRatelimitQueue *t = queue_table())
		for (unsigned q = 0; q < kModuleQueues; q++)
			b[q] = t[q].q_len;
	return b;
}

void Session::note_rates() { metrics_->note_rates(world_->now_ps, rates()); }

void Session::add_command(const std::string &name, CommandInfo info)
{
	if (!commands_.count(name))
		order_.push_back(name);
	commands_[name] = std::move(info);
}

void Session::execute(const std::string &line)
{
	CommandLine cl = split_line(line);
	if (cl.empty())
		return;
	if (cl.words.empty())
		throw ScriptError("'>' without a command");
	const std::string &name = cl.words[0];
	auto it = commands_.find(name);
	if (it == commands_.end())
		throw ScriptError("unknown command '" + name + "' (try 'help')");
	if (cl.redirect && !it->second.writes)
		throw ScriptError(name + ": cannot send its output to a file");
	std::vector<std::string> args(cl.words.begin() + 1, cl.words.end());
	Invocation inv{ name, args, cl.redirect };
	it->second.run(*this, inv);
	note_rates();
	out_.flush();
}

std::string Session::help_text() const
{
	std::ostringstream o;
	size_t w = 0;
	for (auto &kv : commands_)
		w = std::max(w, kv.second.usage.size());
	for (const std::string &name : order_) {
		const CommandInfo &c = commands_.at(name);
		o << "  " << c.usage << std::string(w - c.usage.size() + 2, ' ') << c.help << "\n";
	}
	return o.str();
}

void want_args(const Invocation &inv, size_t min, size_t max)
{
	size_t n = inv.args.size();
	if (n < min)
		throw ScriptError(inv.name + ": missing argument" + (min - n > 1 ? "s" : ""));
	if (n > max)
		throw ScriptError(inv.name + ": unexpected argument '" + inv.args[max] + "'");
}

} // namespace sim
