// The operator's commands on the router: insmod, rmmod, echo and printf into
// a control file, cat, dmesg. Each does what the router's shell and kernel
// do, in one system call where the router makes one.
#include <ostream>

#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "sim/script/error.h"
#include "sim/script/proc_path.h"
#include "sim/script/session.h"
#include "sim/script/shell_bytes.h"

namespace sim {
namespace {

constexpr int kEEXIST = 17;
constexpr int kENOENT = 2;
constexpr int kENODEV = 19;
constexpr int kENOMEM = 12;
constexpr int kENOEXEC = 8;

// One write() call of `bytes` to the redirect target, or the bytes to
// standard output when there is no redirect.
void emit(Session &s, const Invocation &inv, const std::string &bytes)
{
	if (!inv.redirect) {
		s.out() << bytes;
		return;
	}
	std::string p = proc_path(inv.redirect->target, inv.name);
	long r = host::proc_write(p, bytes);
	if (r != static_cast<long>(bytes.size()))
		s.out() << "write error: " << r << "\n";
}

// What an insmod error number means here, in the operator's words.
std::string insmod_reason(int r)
{
	switch (-r) {
	case kEEXIST: return "(already loaded; rmmod first)";
	case kENODEV:
		return "(the module could not have interrupt line 7: fault irq-busy, or a line left taken)";
	case kENOMEM: return "(a control file under /proc/velmar could not be made: fault proc)";
	case kENOEXEC: return "(not a module this kernel takes: dmesg shows why)";
	case kENOENT: return "(the module's file is missing)";
	default: return "(dmesg shows the module's reason)";
	}
}

void module_name_arg(const Invocation &inv)
{
	want_args(inv, 0, 1);
	if (inv.args.empty())
		return;
	const std::string &a = inv.args[0];
	if (a != "soft_ratelimit" && a != "soft_ratelimit.ko")
		throw ScriptError(inv.name + ": no module '" + a +
				  "' here (the module is soft_ratelimit)");
}

void cmd_insmod(Session &s, const Invocation &inv)
{
	module_name_arg(inv);
	// The kernel refuses a second copy of a loaded module with -EEXIST
	// before any of its code runs.
	int r = s.module().loaded() ? -kEEXIST : s.module().insmod();
	if (r == 0)
		return;
	s.out() << "insmod: error " << r << "\n";
	s.hint("insmod: error " + std::to_string(r) + " " + insmod_reason(r));
}

void cmd_rmmod(Session &s, const Invocation &inv)
{
	module_name_arg(inv);
	if (!s.module().loaded()) {
		s.out() << "rmmod: error " << -kENOENT << "\n";
		s.hint("rmmod: error -2 (not loaded)");
		return;
	}
	s.module().rmmod();
}

void cmd_echo(Session &s, const Invocation &inv)
{
	emit(s, inv, echo_bytes(inv.args));
}

void cmd_printf(Session &s, const Invocation &inv)
{
	if (inv.args.empty())
		throw ScriptError("printf: missing format");
	want_args(inv, 1, 1);
	emit(s, inv, printf_bytes(inv.args[0]));
}

void cmd_cat(Session &s, const Invocation &inv)
{
	want_args(inv, 1, SIZE_MAX);
	for (const std::string &file : inv.args) {
		host::ProcRead r = host::proc_read(proc_path(file, "cat"));
		if (r.result < 0)
			s.out() << "read error: " << r.result << "\n";
		else
			s.out() << r.bytes;
	}
}

void cmd_dmesg(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 1);
	if (inv.args.empty()) {
		s.out() << host::klog_read();
		return;
	}
	if (inv.args[0] != "-c")
		throw ScriptError("dmesg: unknown option '" + inv.args[0] + "' (only -c)");
	s.out() << host::klog_read_clear();
}

} // namespace

void add_router_commands(Session &s)
{
	s.add_command("insmod", { cmd_insmod,
				  { { "insmod [soft_ratelimit.ko]",
				      "load the module; insmod: error N on failure" } } });
	s.add_command("rmmod",
		      { cmd_rmmod, { { "rmmod [soft_ratelimit]", "unload the module" } } });
	s.add_command(
		"echo",
		{ cmd_echo,
		  { { "echo [-n] WORDS... > /proc/velmar/FILE",
		      "write the words, joined by one blank, and a\nnewline unless -n; in one write call" } },
		  true });
	s.add_command("printf", { cmd_printf,
				  { { "printf 'TEXT' > /proc/velmar/FILE",
				      "write TEXT, decoding \\n \\t \\\\ \\xHH; both\n"
				      "print write error: N unless all is taken" } },
				  true });
	s.add_command("cat",
		      { cmd_cat,
			{ { "cat /proc/velmar/FILE", "read once; prints the bytes returned" } } });
	s.add_command("dmesg",
		      { cmd_dmesg,
			{ { "dmesg [-c]",
			    "the kernel log since the last dmesg -c\n(-c: and clear it)" } } });
}

} // namespace sim
