// Traffic sources for `run`: constant-rate, Poisson and on/off bursty, and
// field captures replayed.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/script/error.h"
#include "sim/script/limits.h"
#include "sim/script/numbers.h"
#include "sim/script/session.h"

namespace sim {
namespace {

// [constant | poisson | onoff ON OFF] after the rate and length, from
// args[from]; constant when none is given.
void parse_pattern(const Invocation &inv, size_t from, SourceConfig &cfg)
{
	if (inv.args.size() == from)
		return;
	const std::string &p = inv.args[from];
	if (p == "constant" && inv.args.size() == from + 1) {
		cfg.pattern = Pattern::Constant;
	} else if (p == "poisson" && inv.args.size() == from + 1) {
		cfg.pattern = Pattern::Poisson;
	} else if (p == "onoff" && inv.args.size() == from + 3) {
		cfg.pattern = Pattern::OnOff;
		cfg.on_ps = parse_duration_ps(inv.args[from + 1], "traffic onoff ON");
		cfg.off_ps = parse_duration_ps(inv.args[from + 2], "traffic onoff OFF");
		if (cfg.on_ps == 0)
			throw ScriptError("traffic onoff ON: the source must be on for some time");
		if (cfg.on_ps > kOnOffMax || cfg.off_ps > kOnOffMax)
			throw ScriptError("traffic onoff: ON and OFF are at most " +
					  format_duration(kOnOffMax) + " each");
	} else {
		throw ScriptError(
			"traffic: after the length comes nothing, 'constant', 'poisson' or "
			"'onoff ON OFF'");
	}
}

// A replay speed: a positive decimal with at most three places, 0.001 to
// 1000 ("2", "0.5", "1.25"), in thousandths.
uint32_t parse_speed_milli(const std::string &text)
{
	constexpr uint64_t kMin = 1, kMax = 1'000'000; // 0.001 and 1000
	uint64_t milli = 0;
	int places = -1; // digits after the point; -1 before it
	bool digits = false;
	for (char c : text) {
		if (c == '.' && places < 0) {
			places = 0;
		} else if (c >= '0' && c <= '9' && places < 3) {
			milli = std::min(milli * 10 + uint64_t(c - '0'),
					 kMax * 1000); // past the bound stays past it
			digits = true;
			if (places >= 0)
				places++;
		} else {
			throw ScriptError("traffic speed: '" + text +
					  "' is not a speed (0.001 to 1000, at most 3 decimals)");
		}
	}
	if (!digits)
		throw ScriptError("traffic speed: '" + text +
				  "' is not a speed (0.001 to 1000, at most 3 decimals)");
	for (int p = places < 0 ? 0 : places; p < 3; p++)
		milli *= 10;
	if (milli < kMin || milli > kMax)
		throw ScriptError("traffic speed: '" + text + "' is out of range (0.001 to 1000)");
	return uint32_t(milli);
}

// "1", "0.5", "1.25": a speed in thousandths as it was written.
std::string speed_text(uint32_t milli)
{
	std::string t = std::to_string(milli / 1000);
	if (milli % 1000) {
		char frac[8];
		std::snprintf(frac, sizeof frac, ".%03u", milli % 1000);
		t += frac;
		t.erase(t.find_last_not_of('0') + 1);
	}
	return t;
}

// The frames of `file` for a source on cfg's queue: those another source
// holds when it replays the same file, unchanged, under the same name;
// else the file read, within the room the other sources' captures leave
// (the source this one replaces gives its room back).
std::shared_ptr<const Capture> capture_for(Session &s, const SourceConfig &cfg,
					   const std::string &file)
{
	Capture id;
	id.path = file;
	if (capture_file_id(file, &id))
		if (auto held = s.traffic().held_capture(id))
			return held;
	const uint64_t frames = s.traffic().frames_held(cfg.path, cfg.queue);
	const uint64_t room = Capture::kMaxFramesHeld - std::min(frames, Capture::kMaxFramesHeld);
	return std::make_shared<const Capture>(read_capture(file, room));
}

// A looped capture sends for as long as time runs: its average rate at the
// speed is bounded as a source's is (a capture of frames 1 ns apart, looped,
// would be 10^9 packets a second).
void check_capture_rate(const Capture &c, const SourceConfig &cfg)
{
	using u128 = unsigned __int128;
	if (!cfg.loop || c.period_ns() == 0)
		return;
	const u128 per = u128(c.period_ns()) * 1000; // ns × 1000, over speed_milli
	const u128 bps = u128(c.bytes) * 8 * 1'000'000'000 * cfg.speed_milli / per;
	const u128 pps = u128(c.frames()) * 1'000'000'000 * cfg.speed_milli / per;
	const std::string looped =
		"traffic pcap: " + c.path + ": looped at speed " + speed_text(cfg.speed_milli);
	if (bps > kSourceRateMax)
		throw ScriptError(looped + " it averages " + std::to_string(uint64_t(bps)) +
				  " bit/s, more than 100Gbps, the fastest a source sends");
	if (pps > kSourcePacketsMax)
		throw ScriptError(looped + " it averages " + std::to_string(uint64_t(pps)) +
				  " packets a second; a source sends at most " +
				  std::to_string(kSourcePacketsMax) + " (a lower speed)");
}

// Why a capture cannot loop: one pass takes no time.
std::string cannot_loop(const Capture &c)
{
	if (c.reordered)
		return "traffic pcap: " + c.path + ": its frames all go at the time of frame 1 (" +
		       std::to_string(c.reordered) + (c.reordered == 1 ? " is" : " are") +
		       " stamped earlier), so it cannot loop";
	return "traffic pcap: " + c.path + ": its frames all have one time, so it cannot loop";
}

// pcap FILE [loop] [speed X], from args[from].
void parse_capture(Session &s, const Invocation &inv, size_t from, SourceConfig &cfg)
{
	if (inv.args.size() <= from + 1)
		throw ScriptError("traffic pcap: missing FILE (usage: " + usage_of(inv) + ")");
	for (size_t i = from + 2; i < inv.args.size(); i++) {
		if (inv.args[i] == "loop" && !cfg.loop)
			cfg.loop = true;
		else if (inv.args[i] == "speed" && i + 1 < inv.args.size())
			cfg.speed_milli = parse_speed_milli(inv.args[++i]);
		else
			throw ScriptError(
				"traffic pcap: after FILE come 'loop' and 'speed X', not '" +
				inv.args[i] + "'");
	}
	const std::string file = s.file_path(inv.args[from + 1]);
	try {
		cfg.capture = capture_for(s, cfg, file);
	} catch (const CaptureError &e) {
		throw ScriptError(std::string("traffic pcap: ") + e.what());
	}
	const Capture &c = *cfg.capture;
	if (cfg.loop && c.period_ns() == 0)
		throw ScriptError(cannot_loop(c));
	check_capture_rate(c, cfg);
	// Virtual time must hold a pass (the largest arrival is pass start + period).
	constexpr unsigned __int128 kMaxPassPs = uint64_t(1) << 62; // about 53 days
	if ((unsigned __int128)std::max(c.period_ns(), c.at_ns.back()) * 1'000'000 /
		    cfg.speed_milli >
	    kMaxPassPs)
		throw ScriptError("traffic pcap: " + file +
				  ": a pass at this speed is longer than virtual time holds");
	cfg.pattern = Pattern::Capture;
	cfg.len = c.len[0];
}

// The note on frames out of order: which is the first, and where they go.
std::string reordered_note(const Capture &c)
{
	const std::string first = "frame " + std::to_string(c.first_reordered);
	if (c.reordered == 1)
		return "traffic pcap: " + c.path + ": " + first +
		       " is stamped earlier than a frame before it; it goes at the latest time "
		       "before it";
	return "traffic pcap: " + c.path + ": " + std::to_string(c.reordered) +
	       " frames are stamped earlier than a frame before them, the first " + first +
	       "; each goes at the latest time before it";
}

uint32_t parse_len(const std::string &text)
{
	uint32_t len = parse_packet_len(text, "traffic LEN");
	if (len == 0)
		throw ScriptError("traffic LEN: packets need at least one byte");
	return len;
}

// ps one packet takes at the source's rate, rounded up; rates are at
// least 1 bit/s and lengths fit in 29 bits, so it fits in 128 bits.
unsigned __int128 packet_time_ps(const SourceConfig &cfg)
{
	unsigned __int128 n = (unsigned __int128)cfg.len * 8 * 1'000'000'000'000ull;
	return (n + cfg.rate_bps - 1) / cfg.rate_bps;
}

// What a run can do: a source's rate, its packets per second, and an ON
// period that holds at least one packet (a shorter one would send one
// packet per period, far above the rate).
void check_bounds(const SourceConfig &cfg)
{
	if (cfg.rate_bps > kSourceRateMax)
		throw ScriptError("traffic RATE: " + std::to_string(cfg.rate_bps) +
				  " bit/s is more than 100Gbps, the "
				  "fastest a source sends");
	uint64_t pps = cfg.rate_bps / (uint64_t(cfg.len) * 8);
	if (pps > kSourcePacketsMax)
		throw ScriptError(
			"traffic: " + std::to_string(cfg.len) + "-byte packets at this RATE are " +
			std::to_string(pps) + " a second; a source sends at most " +
			std::to_string(kSourcePacketsMax) + " (a lower RATE or a longer LEN)");
	if (cfg.pattern == Pattern::OnOff && cfg.on_ps < packet_time_ps(cfg))
		throw ScriptError("traffic onoff ON: " + format_duration(cfg.on_ps) +
				  " is shorter than one " + std::to_string(cfg.len) +
				  "-byte packet at the rate (" +
				  format_duration(static_cast<uint64_t>(packet_time_ps(cfg))) +
				  ")");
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
		want_args(inv, 3, 7);
		cfg.path = Path::Wifi;
		cfg.queue = parse_u32(inv.args[1], "traffic wifi IDX");
		next = 2;
	} else if (kind == "qdma") {
		want_args(inv, 2, 6);
		cfg.path = Path::Qdma;
		cfg.queue = host::drivers::QdmaDriver::kQueue;
		next = 1;
	} else {
		throw ScriptError("traffic: 'wifi', 'qdma' or 'stop', not '" + kind + "'");
	}
	if (inv.args[next] == "pcap") {
		parse_capture(s, inv, next, cfg);
	} else {
		want_args(inv, next + 2, next + 5);
		cfg.rate_bps = parse_rate_bps(inv.args[next], "traffic RATE");
		cfg.len = parse_len(inv.args[next + 1]);
		parse_pattern(inv, next + 2, cfg);
		check_bounds(cfg);
	}
	s.traffic().add(cfg, s.now_ps());
	if (cfg.capture && cfg.capture->reordered)
		s.hint(reordered_note(*cfg.capture));
}

} // namespace

void add_traffic_commands(Session &s)
{
	s.add_command(
		"traffic",
		{ cmd_traffic,
		  { { "traffic wifi IDX RATE LEN [constant | poisson | onoff ON OFF]",
		      "a source on queue IDX while time runs:\n"
		      "RATE 2000kbps, 1.5Mbps or 10mbit (bits a\n"
		      "second), LEN bytes; evenly spaced (the\n"
		      "default), Poisson arrivals, or on for ON\n"
		      "and off for OFF in turn" },
		    { "traffic qdma RATE LEN [constant | poisson | onoff ON OFF]",
		      "a source on the QDMA path" },
		    { "traffic wifi IDX pcap FILE [loop] [speed X]",
		      "replay a capture's frame lengths and times\n"
		      "(pcap or pcapng), X times as fast, looping" },
		    { "traffic qdma pcap FILE [loop] [speed X]", "the same on the QDMA path" },
		    { "traffic stop", "remove every source" } } });
}

} // namespace sim
