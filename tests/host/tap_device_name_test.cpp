// The names the bridge's TAP devices take: those the kernel keeps as they
// are, so that the device made is the device then used. Each refusal says
// why, without the name echoed back whole.
#include <gtest/gtest.h>

#include <string>

#include "host/net/tap_device.h"

namespace {

struct IfnameCase {
	const char *name;
	std::string text;
	const char *fault; // a fragment of the reason; nullptr: a valid name
};

void PrintTo(const IfnameCase &c, std::ostream *os)
{
	*os << c.name;
}

class TapName : public ::testing::TestWithParam<IfnameCase> {};

TEST_P(TapName, AcceptedOnlyAsTheKernelKeepsIt)
{
	const IfnameCase &c = GetParam();
	EXPECT_EQ(host::net::valid_ifname(c.text), c.fault == nullptr) << "'" << c.text << "'";
	const std::string why = host::net::ifname_fault(c.text);
	if (!c.fault) {
		EXPECT_EQ(why, "");
		return;
	}
	EXPECT_NE(why.find(c.fault), std::string::npos) << why;
	const std::string err = host::net::ifname_error(c.text);
	EXPECT_EQ(err.rfind("not a valid interface name: '", 0), 0u) << err;
	EXPECT_NE(err.find(why), std::string::npos) << err;
	EXPECT_LE(err.size(), 160u) << "the name is cut short: " << err.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
	Names, TapName,
	::testing::Values(
		IfnameCase{ "Plain", "tap0", nullptr },
		IfnameCase{ "LongestAccepted", std::string(15, 't'), nullptr },
		IfnameCase{ "DashesAndDots", "rl-a.1", nullptr },
		IfnameCase{ "OneByteTooLong", std::string(16, 't'), "longer than 15 bytes" },
		IfnameCase{ "Megabyte", std::string(1 << 20, 't'), "longer than 15 bytes" },
		IfnameCase{ "Empty", "", "empty" }, IfnameCase{ "Dot", ".", "'.' and '..'" },
		IfnameCase{ "DotDot", "..", "'.' and '..'" }, IfnameCase{ "Slash", "a/b", "'/'" },
		IfnameCase{ "Colon", "tap0:1", "':'" },
		IfnameCase{ "Blank", "tap 0", "white space" },
		IfnameCase{ "Escape", "tap\x1b[2J", "control character" },
		IfnameCase{ "NotAscii", "tap\xff", "beyond ASCII" },
		IfnameCase{ "NumberedByTheKernel", "tap%d", "'%'" },
		IfnameCase{ "LonePercent", "tap%", "'%'" }),
	[](const ::testing::TestParamInfo<IfnameCase> &i) { return std::string(i.param.name); });

} // namespace
