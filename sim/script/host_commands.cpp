// Verbs for the host that stands in for the router: fault injection and
// the packet-buffer pool.
#include <ostream>

#include "host/kernel/irq.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/kernel/uaccess.h"
#include "sim/script/error.h"
#include "sim/script/numbers.h"
#include "sim/script/session.h"

namespace sim {
namespace {

constexpr unsigned kRatelimitIrq = 7; // bus timer 2's line

void cmd_fault(Session &, const Invocation &inv)
{
	// This check only guarantees that args[0] exists. Each branch then asks for its own exact
	// count, so "fault copy 3" is refused for its surplus '3' and "fault proc" for its missing N.
	want_args(inv, 1, 2);
	const std::string &kind = inv.args[0];
	if (kind == "irq-busy") {
		want_args(inv, 1, 1);
		host::irq_fault_busy(kRatelimitIrq);
	} else if (kind == "proc") {
		want_args(inv, 2, 2);
		// Parsed and checked for zero before the host is touched, so a bad N arms nothing.
		uint32_t n = parse_u32(inv.args[1], "fault proc N");
		if (n == 0)
			throw ScriptError("fault proc N: N counts from 1 (the next creation)");
		host::proc_fail_nth(n);
	} else if (kind == "copy") {
		want_args(inv, 1, 1);
		host::user_fault_next_copy();
	} else {
		throw ScriptError("fault: unknown fault '" + kind + "' (irq-busy, proc N, copy)");
	}
}

void cmd_skbs(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 0);
	host::SkbCounts c = host::skb_pool().counts();
	s.out() << "skb live " << c.live << " freed " << c.freed << "\n";
}

} // namespace

void add_host_commands(Session &s)
{
	// The second word of each usage matters: Session::verbs_of() reads irq-busy, proc and copy
	// from here, and usage_of() picks the form to quote in an error by it.
	s.add_command("fault", { cmd_fault,
				 { { "fault irq-busy", "line 7 is held by another driver" },
				   { "fault proc N", "the N-th proc file creation fails" },
				   { "fault copy", "the next write's user buffer faults" } } });
	s.add_command("skbs", { cmd_skbs, { { "skbs", "packet buffers: skb live N freed M" } } });
}

} // namespace sim
