/*
 * Writes the paragraph that states the script language's bounds, with the figures taken from the
 * constants themselves, so a changed limit shows up in the text without an edit here.
 */
#include "sim/script/limits.h"

#include <sstream>

#include "sim/script/runner.h"
#include "sim/traffic/capture.h"
#include "sim/traffic/source.h"

namespace sim {
namespace {

constexpr size_t kHelpWidth = 72; // columns of a help paragraph

// `text` broken into lines of at most kHelpWidth columns, between words.
std::string wrapped(const std::string &text)
{
	std::istringstream words(text);
	std::string o, line, w;
	while (words >> w) {
		// The 1 is the joining blank: a line of 60 takes a word of 11 (72 columns) but not one of
		// 12. A word longer than the width is not cut and gets its own line.
		if (!line.empty() && line.size() + 1 + w.size() > kHelpWidth) {
			o += line + "\n";
			line.clear();
		}
		line += (line.empty() ? "" : " ") + w;
	}
	// The last line is still pending when the words run out.
	return o + line + "\n";
}

} // namespace

std::string limits_help()
{
	using std::to_string;
	constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
	constexpr uint64_t kSPerDay = 86400;
	// Divisions are whole: kOnOffMax, 10^18 ps, prints as 1000000s, but a bound that is no
	// multiple of its unit would be shown rounded down.
	return wrapped(
		"Bounds: a line holds at most " + to_string(kLineMax) +
		" bytes. One command sends at most " + to_string(kSendsMax) + " packets, ticks " +
		to_string(kTicksMax) + " periods or raises " + to_string(kIrqsMax) +
		" interrupts; a packet holds 1 to " + to_string(kPacketLenMax) +
		" bytes. The module holds at most " + to_string(kModuleHeldMax) +
		" packets at once, whatever its FIFO limits. A module rate other than 0 is at least 1kbit. A source sends 1bit to " +
		to_string(kSourceRateMax / 1'000'000'000) + "Gbps and at most " +
		to_string(kSourcePacketsMax) + " packets a second, its ON and OFF at most " +
		to_string(kOnOffMax / kPsPerS) + "s each. A capture holds at most " +
		to_string(Capture::kMaxFrames) + " frames of 1 to " +
		to_string(Capture::kMaxFrameLen) + " bytes, the captures of a run " +
		to_string(Capture::kMaxFramesHeld) +
		" frames in all, and replays at a speed of 0.001 to 1000. Virtual time ends after "
		"2^64 ps (" +
		to_string(kSourceNever / kPsPerS / kSPerDay) + " days).");
}

} // namespace sim
