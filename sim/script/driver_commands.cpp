// Verbs for the host's drivers: the Wi-Fi driver's hook calls and sends,
// the soft QDMA driver's sends and dequeue hook, and what both counted.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>
#include <ostream>

#include "host/kernel/skb.h"
#include "sim/run_loop.h"
#include "sim/script/error.h"
#include "sim/script/limits.h"
#include "sim/script/numbers.h"
#include "sim/script/send.h"
#include "sim/script/session.h"

namespace sim {
namespace {

constexpr uint32_t kListMax = 16; // more sends than this print counts

// Prints the results of `count` sends: each one, or "0:N 1:M" for many.
template <class SendOne> void send_and_print(Session &s, uint32_t count, SendOne send_one)
{
	// 16 sends are listed one by one; 17 print only the two totals. A count of 0 passes the parser
	// and prints an empty line.
	bool list = count <= kListMax;
	uint64_t zeros = 0, ones = 0;
	std::string line;
	for (uint32_t i = 0; i < count; i++) {
		// Tested at the end of each block of 65536, so short commands never report: with a count
		// of 100000 the single call comes at i = 65535 with 0.65535.
		if (i % kProgressEvery == kProgressEvery - 1 && s.progress)
			s.progress(double(i) / count);
		host::drivers::SendResult r = send_one();
		(r.result == 0 ? zeros : ones)++;
		// Past the list limit no text is gathered, so millions of sends do not build a huge line.
		if (!list)
			continue;
		if (!line.empty())
			line += ' ';
		line += std::to_string(r.result);
		// Only a changed mark is shown, as in "0 1:0x10". The longest suffix, ":0xffffffff", takes
		// 12 bytes with its terminator.
		if (r.mark_changed) {
			char buf[16];
			std::snprintf(buf, sizeof buf, ":0x%x", r.mark);
			line += buf;
		}
	}
	if (!list)
		line = "0:" + std::to_string(zeros) + " 1:" + std::to_string(ones);
	s.out() << line << "\n";
}

void wifi_send(Session &s, const Invocation &inv)
{
	// The verb itself is args[0], so 3 to 5 arguments mean IDX and LEN, then COUNT, then MARK; a
	// MARK cannot be given without a COUNT.
	want_args(inv, 3, 5);
	uint32_t idx = parse_u32(inv.args[1], "wifi send IDX");
	uint32_t len = parse_packet_len(inv.args[2], "wifi send LEN");
	uint32_t count =
		inv.args.size() > 3 ? parse_count(inv.args[3], "wifi send COUNT", kSendsMax) : 1;
	uint32_t mark = inv.args.size() > 4 ? parse_u32(inv.args[4], "wifi send MARK") : 0;
	send_and_print(s, count, [&] { return send_wifi(s.world(), s.metrics(), idx, len, mark); });
}

// Why the module refused a configuration of `idx` (the driver printed 0):
// what its own message in the kernel log says, or that it is not loaded.
std::string rate_refusal(Session &s, uint32_t idx)
{
	// The order of the tests matters: the table must exist and idx must lie inside it before
	// t[idx] is read.
	const PktRatelimitQueue *t = s.queue_table();
	if (!t)
		return "wifi rate: the module is not loaded (insmod first)";
	// Tested against the table's size, not the number of Wi-Fi queues, so that the QDMA queue's
	// index gets past this and reaches its own message.
	if (idx >= RATELIMIT_TABLE_SIZE)
		return "wifi rate: queue " + std::to_string(idx) +
		       " is out of range (Wi-Fi queues are 0 to " +
		       std::to_string(RATELIMIT_QUEUE_NUM - 1) + ")";
	if (idx == SOFT_QDMA_QUEUE_IDX)
		return "wifi rate: queue 40 is the QDMA queue; its rate is set with "
		       "echo KBPS > /proc/velmar/softqdma_ratelimit";
	if (!t[idx].allocated)
		return "wifi rate: queue " + std::to_string(idx) +
		       " is not allocated (wifi alloc COUNT first)";
	return "wifi rate: refused; dmesg shows the module's reason";
}

// Free queues among 0..39, and the longest run of them.
std::pair<uint32_t, uint32_t> free_queues(const PktRatelimitQueue *t)
{
	// With queues 0 to 3 and 10 taken, the free runs are 4..9 and 11..39: 35 free, the longest 29.
	// The caller must have checked that the table is there.
	uint32_t free = 0, run = 0, longest = 0;
	for (uint32_t q = 0; q < RATELIMIT_QUEUE_NUM; q++) {
		run = t[q].allocated ? 0 : run + 1;
		free += t[q].allocated ? 0 : 1;
		// Updated at every queue, so a run that ends at the last one needs no extra step after the
		// loop.
		longest = std::max(longest, run);
	}
	return { free, longest };
}

std::string alloc_refusal(Session &s, uint32_t count)
{
	const PktRatelimitQueue *t = s.queue_table();
	if (!t)
		return "wifi alloc: the module is not loaded (insmod first)";
	// Both figures go into the message because enough free queues may still be too scattered: 30
	// can be refused with 35 free when the longest run is 29.
	auto [free, longest] = free_queues(t);
	return "wifi alloc: no run of " + std::to_string(count) + " free queues among 0 to " +
	       std::to_string(RATELIMIT_QUEUE_NUM - 1) + " (" + std::to_string(free) +
	       " free, the longest run " + std::to_string(longest) + ")";
}

std::string recycle_refusal(Session &s, uint32_t first, uint32_t count)
{
	if (!s.queue_table())
		return "wifi recycle: the module is not loaded (insmod first)";
	// Added in 64 bits: in 32 bits, FIRST 4294967295 with COUNT 2 would wrap to 1 and pass the
	// range test below.
	uint64_t end = uint64_t(first) + count;
	// `end` is one past the run: 38 with a count of 2 ends at 40 and fits, a count of 3 gives 41
	// and is reported as 38..40.
	if (end > RATELIMIT_QUEUE_NUM)
		return "wifi recycle: the run " + std::to_string(first) + ".." +
		       std::to_string(end - 1) + " reaches past queue " +
		       std::to_string(RATELIMIT_QUEUE_NUM - 1) +
		       " (the queues before it were freed)";
	return "wifi recycle: refused; dmesg shows the module's reason";
}

void cmd_wifi(Session &s, const Invocation &inv)
{
	// This first check makes sure that args[0] exists; each verb then checks its own count.
	want_args(inv, 1, 5);
	const std::string &verb = inv.args[0];
	host::drivers::WifiDriver &wifi = s.world().wifi;
	if (verb == "alloc") {
		want_args(inv, 2, 2);
		uint32_t count = parse_u32(inv.args[1], "wifi alloc COUNT");
		int r = wifi.allocate(count);
		// The driver's number is printed whether or not the call succeeded; the hint only adds the
		// reason.
		s.out() << r << "\n";
		if (r < 0)
			s.hint(alloc_refusal(s, count));
	} else if (verb == "recycle") {
		want_args(inv, 3, 3);
		uint32_t first = parse_u32(inv.args[1], "wifi recycle FIRST");
		uint32_t count = parse_u32(inv.args[2], "wifi recycle COUNT");
		int r = wifi.recycle(first, count);
		s.out() << r << "\n";
		if (r < 0)
			s.hint(recycle_refusal(s, first, count));
	} else if (verb == "rate") {
		want_args(inv, 3, 3);
		uint32_t idx = parse_u32(inv.args[1], "wifi rate IDX");
		// Takes a plain number as kbps or a rate with a unit: 2000 and 2mbit both give 2000.
		uint32_t kbps = parse_rate_kbps(inv.args[2], "wifi rate KBPS");
		int r = wifi.configure(idx, kbps);
		s.out() << r << "\n";
		// The reverse of the verbs above: here 0 is the refusal and 1 the success, while alloc and
		// recycle fail with a negative number.
		if (r == 0)
			s.hint(rate_refusal(s, idx));
	} else if (verb == "send") {
		wifi_send(s, inv);
	} else {
		throw ScriptError("wifi: unknown verb '" + verb + "' (alloc, recycle, rate, send)");
	}
}

void cmd_qdma(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 3);
	const std::string &verb = inv.args[0];
	if (verb == "send") {
		want_args(inv, 2, 3);
		uint32_t len = parse_packet_len(inv.args[1], "qdma send LEN");
		uint32_t count = inv.args.size() > 2 ?
					 parse_count(inv.args[2], "qdma send COUNT", kSendsMax) :
					 1;
		send_and_print(s, count, [&] { return send_qdma(s.world(), s.metrics(), len, 0); });
	} else if (verb == "hook") {
		want_args(inv, 2, 2);
		const std::string &on = inv.args[1];
		// Any other word must be refused here, because the comparison below would take it, even
		// "On", as off.
		if (on != "on" && on != "off")
			throw ScriptError("qdma hook: 'on' or 'off', not '" + on + "'");
		s.world().qdma.set_hook(on == "on");
	} else {
		throw ScriptError("qdma: unknown verb '" + verb + "' (send, hook)");
	}
}

void cmd_stats(Session &s, const Invocation &inv)
{
	want_args(inv, 0, 0);
	// Wi-Fi queues that sent nothing are left out, while the qdma and freed lines are printed even
	// at 0.
	for (uint32_t q = 0; q < host::drivers::WifiDriver::kQueues; q++) {
		host::drivers::QueueStats st = s.world().wifi.stats(q);
		if (st.xmit)
			s.out() << "wifi " << q << " xmit " << st.xmit << " " << st.xmit_bytes
				<< "\n";
	}
	host::drivers::QueueStats qd = s.world().qdma.stats();
	s.out() << "qdma xmit " << qd.xmit << " " << qd.xmit_bytes << "\n";
	s.out() << "freed " << host::skb_pool().counts().freed << "\n";
}

} // namespace

void add_driver_commands(Session &s)
{
	// The usage lines are more than help text: Tab completion takes its words from them. A verb
	// renamed here must be renamed in the handler's comparisons too, as nothing ties the two
	// together.
	s.add_command("wifi",
		      { cmd_wifi,
			{ { "wifi alloc COUNT", "allocate queues; prints the first or -1" },
			  { "wifi recycle FIRST COUNT", "give queues back; prints 0 or -1" },
			  { "wifi rate IDX KBPS", "set a rate (0: not limited; 2000, or with\n"
						  "a unit: 2mbit); prints 1 or 0" },
			  { "wifi send IDX LEN [COUNT [MARK]]",
			    "send COUNT packets (default 1), mark word\n"
			    "MARK; prints each result, RESULT:0xMARK\n"
			    "if re-marked; over 16 packets 0:N 1:M" } } });
	s.add_command("qdma",
		      { cmd_qdma,
			{ { "qdma send LEN [COUNT]", "through the QDMA entry; prints as above" },
			  { "qdma hook on|off", "set or clear its dequeue hook (on at boot)" } } });
	s.add_command("stats", { cmd_stats,
				 { { "stats", "packets and bytes the drivers got back,\n"
					      "packets the module freed" } } });
}

} // namespace sim
