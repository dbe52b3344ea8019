#include "sim/script/session.h"

#include <algorithm>
#include <ostream>
#include <sstream>

#include "host/kernel/host.h"
#include "sim/script/error.h"

namespace sim {

Session::Session(const Options &opt, std::ostream &out, std::ostream &note)
	: opt_(opt), out_(out), note_(note)
{
	host::kernel_reset();
	add_router_commands(*this);
	add_host_commands(*this);
	add_command("help", { [](Session &self, const Invocation &inv) {
				     want_args(inv, 0, 0);
				     self.out() << self.help_text();
			     },
			      "help", "list the commands" });
}

Session::~Session()
{
	// Leave the host as a reboot would find it; unloading here would put
	// the module's exit message into a log nobody reads any more.
	module_.rmmod();
}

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
