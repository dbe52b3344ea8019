// Traffic sources for `run`: constant-rate, Poisson and on/off bursty.
#include "sim/script/error.h"
#include "sim/script/numbers.h"
#include "sim/script/session.h"

namespace sim {
namespace {

// [poisson | onoff ON OFF] after the rate and length, from args[from].
void parse_pattern(const Invocation &inv, size_t from, SourceConfig &cfg)
{
	if (inv.args.size() == from)
		return;
	const std::string &p = inv.args[from];
	if (p == "poisson" && inv.args.size() == from + 1) {
		cfg.pattern = Pattern::Poisson;
	} else if (p == "onoff" && inv.args.size() == from + 3) {
		cfg.pattern = Pattern::OnOff;
		cfg.on_ps = parse_duration_ps(inv.args[from + 1], "traffic onoff ON");
		cfg.off_ps = parse_duration_ps(inv.args[from + 2], "traffic onoff OFF");
		if (cfg.on_ps == 0)
			throw ScriptError("traffic onoff ON: the source must be on for some time");
	} else {
		throw ScriptError("traffic: after the length comes nothing, 'poisson' or 'onoff ON OFF'");
	}
}

uint32_t parse_len(const std::string &text)
{
	uint32_t len = parse_u32(text, "traffic LEN");
	if (len == 0)
		throw ScriptError("traffic LEN: packets need at least one byte");
	return len;
}

void cmd_traffic(Session &s, const Invocation &inv)
{
	want_args(inv, 1, 7);
	const std::string &kind = inv.args[0];
	SourceConfig cfg;
	size_t next;
	if (kind == "stop") {
		want_args(inv, 1, 1);
		s.traffic().stop();
		return;
	} else if (kind == "wifi") {
		want_args(inv, 4, 7);
		cfg.path = Path::Wifi;
		cfg.queue = parse_u32(inv.args[1], "traffic wifi IDX");
		cfg.rate_bps = parse_rate_bps(inv.args[2], "traffic RATE");
		cfg.len = parse_len(inv.args[3]);
		next = 4;
	} else if (kind == "qdma") {
		want_args(inv, 3, 6);
		cfg.path = Path::Qdma;
		cfg.queue = host::drivers::QdmaDriver::kQueue;
		cfg.rate_bps = parse_rate_bps(inv.args[1], "traffic RATE");
		cfg.len = parse_len(inv.args[2]);
		next = 3;
	} else {
		throw ScriptError("traffic: 'wifi', 'qdma' or 'stop', not '" + kind + "'");
	}
	parse_pattern(inv, next, cfg);
	s.traffic().add(cfg, s.now_ps());
}

} // namespace

void add_traffic_commands(Session &s)
{
	s.add_command("traffic", { cmd_traffic,
				   { { "traffic wifi IDX RATE LEN [SHAPE]",
				       "a source on queue IDX while time runs:\n"
				       "RATE 2000kbps or 1.5Mbps, LEN bytes, SHAPE\n"
				       "constant (default), poisson or onoff ON OFF" },
				     { "traffic qdma RATE LEN [SHAPE]", "a source on the QDMA path" },
				     { "traffic stop", "remove every source" } } });
}

} // namespace sim
