// The bounds of the script language are stated where an operator looks:
// --help and the manual page, each bound with its value as the code holds
// it, so that the text cannot drift from the limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/script/limits.h"
#include "sim/script/runner.h"
#include "sim/traffic/capture.h"
#include "sim/traffic/source.h"

namespace {

// Standard output of the tool run with `arg`.
std::string tool_output(const std::string &arg)
{
	std::unique_ptr<FILE, int (*)(FILE *)> p(
		popen((std::string(VELMAR_TOOL) + " " + arg).c_str(), "r"), pclose);
	std::string out;
	if (!p)
		return out;
	char buf[4096];
	for (size_t n; (n = fread(buf, 1, sizeof buf, p.get())) > 0;)
		out.append(buf, n);
	return out;
}

// Help paragraphs are wrapped: a line break counts as a blank.
std::string unwrapped(std::string text)
{
	for (char &c : text)
		c = c == '\n' ? ' ' : c;
	return text;
}

struct Bound {
	const char *name;
	std::string text; // as the help states it
};

const Bound kBounds[] = {
	{ "line", std::to_string(sim::kLineMax) + " bytes" },
	{ "sends", std::to_string(sim::kSendsMax) + " packets" },
	{ "ticks", std::to_string(sim::kTicksMax) + " periods" },
	{ "irqs", std::to_string(sim::kIrqsMax) + " interrupts" },
	{ "packet length", std::to_string(sim::kPacketLenMax) + " bytes" },
	{ "packets the module holds", std::to_string(sim::kModuleHeldMax) + " packets at once" },
	{ "smallest module rate", "at least 1kbit" },
	{ "source packets", std::to_string(sim::kSourcePacketsMax) + " packets a second" },
	{ "capture frames", std::to_string(sim::Capture::kMaxFrames) + " frames" },
	{ "frame length", std::to_string(sim::Capture::kMaxFrameLen) + " bytes" },
	{ "frames held", std::to_string(sim::Capture::kMaxFramesHeld) + " frames in all" },
	{ "speed", "0.001 to 1000" },
};

TEST(LimitsHelp, HelpAndManualPageStateEveryBound)
{
	const std::string help = tool_output("--help");
	const std::string man = tool_output("--man");
	const size_t limits = man.find(".SH LIMITS\n");
	ASSERT_NE(limits, std::string::npos) << "the manual page has no LIMITS section";
	const std::string section = man.substr(limits, man.find(".SH ", limits + 1) - limits);
	for (const Bound &b : kBounds) {
		EXPECT_NE(unwrapped(help).find(b.text), std::string::npos) << "--help: " << b.name;
		EXPECT_NE(unwrapped(section).find(b.text), std::string::npos)
			<< "manual page: " << b.name;
	}
}

} // namespace
