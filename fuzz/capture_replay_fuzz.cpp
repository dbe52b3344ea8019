// Fuzzes the timing of a capture's replay: arbitrary bytes as a pcap or
// pcapng file, given to `traffic wifi 0 pcap FILE [loop] speed X` with a
// speed from the input, and the source it makes stepped through its
// arrivals.
//
// Input: one flag byte (bit 0: loop), four bytes of speed in thousandths
// (any value: those out of range must be refused), then the file.
//
// What must hold: the command is refused with a reason, or its source sends
// every frame of the capture in order, never earlier than the one before,
// at its length; once played out it sends nothing more, and looped it comes
// back one period later each pass, at no more packets a second than a
// source may send; virtual time holds the first pass, and a later one that
// reaches its end sends nothing more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "fuzz/harness.h"
#include "sim/script/error.h"
#include "sim/script/session.h"
#include "sim/traffic/capture.h"
#include "sim/traffic/source.h"

namespace {

constexpr uint64_t kStepsMax = 4096; // arrivals looked at, per input

[[noreturn]] void fail(const std::string &what)
{
	std::fprintf(stderr, "capture replay fuzz: %s\n", what.c_str());
	std::abort();
}

sim::Session &session()
{
	static std::ostringstream sink;
	static sim::Session s(
		[] {
			sim::Options o;
			o.quiet = true;
			return o;
		}(),
		sink, sink);
	return s;
}

// "1.5" for 1500: the speed as a person writes it.
std::string speed_word(uint32_t milli)
{
	char buf[24];
	std::snprintf(buf, sizeof buf, "%u.%03u", milli / 1000, milli % 1000);
	return buf;
}

// Packets one pass sends, over the pass's time at the speed, is within
// what a source sends: frames × 10^9 × speed / 1000 / period ≤ the bound.
void check_loop_rate(const sim::Capture &c, uint32_t speed_milli)
{
	using u128 = unsigned __int128;
	const u128 pps =
		u128(c.frames()) * 1'000'000'000 * speed_milli / (u128(c.period_ns()) * 1000);
	if (pps > sim::kSourcePacketsMax)
		fail("a loop sends more packets a second than a source may");
}

void check_source(sim::Source src, uint32_t speed_milli)
{
	const sim::SourceConfig &cfg = src.config();
	const sim::Capture &c = *cfg.capture;
	const uint64_t start = src.next_ps();
	uint64_t prev = start;
	// ps one period takes at the speed, rounded down, and the first pass's
	// arrivals, to compare the second with.
	const uint64_t period_ps =
		uint64_t((unsigned __int128)c.period_ns() * 1'000'000 / speed_milli);
	if (cfg.loop)
		check_loop_rate(c, speed_milli);
	for (uint64_t k = 0; k < kStepsMax; k++) {
		const size_t i = size_t(k % c.frames());
		const uint64_t t = src.next_ps();
		if (!cfg.loop && k == c.frames()) {
			if (t != sim::kSourceNever)
				fail("a capture played out sends on");
			return;
		}
		const uint64_t pass = k / c.frames();
		const unsigned __int128 due =
			start + ((unsigned __int128)pass * c.period_ns() + c.at_ns[i]) * 1'000'000 /
					speed_milli;
		if (due >= sim::kSourceNever) {
			// A later pass may run past the end of virtual time: then
			// the source sends nothing more.
			if (pass == 0)
				fail("a frame of an accepted pass falls past virtual time");
			if (t != sim::kSourceNever)
				fail("a frame past virtual time is sent");
			return;
		}
		if (t < prev)
			fail("an arrival earlier than the one before it");
		if (src.next_len() != c.len[i])
			fail("a frame sent at another length");
		if (t != due)
			fail("a frame sent at another time than its stamp over the speed");
		if (pass > 0 &&
		    (unsigned __int128)(t - start) < (unsigned __int128)pass * period_ps)
			fail("a pass came back before its period");
		prev = t;
		src.advance();
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 5)
		return 0;
	const bool loop = data[0] & 1;
	const uint32_t speed = uint32_t(data[1]) | uint32_t(data[2]) << 8 |
			       uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
	const int fd = velmar_fuzz::input_fd("capture", data + 5, size - 5);
	sim::Session &s = session();
	s.execute("traffic stop");
	const std::string cmd = "traffic wifi 0 pcap /proc/self/fd/" + std::to_string(fd) +
				(loop ? " loop" : "") + " speed " + speed_word(speed);
	bool taken = true;
	try {
		s.execute(cmd);
	} catch (const sim::ScriptError &e) {
		taken = false;
		if (std::string(e.what()).empty())
			fail("a capture refused without a reason");
	}
	close(fd);
	if (!taken)
		return 0;
	if (speed == 0 || speed > 1'000'000)
		fail("a speed out of range was taken");
	if (s.traffic().sources().size() != 1)
		fail("a capture taken without its source");
	check_source(s.traffic().sources()[0], speed);
	return 0;
}
