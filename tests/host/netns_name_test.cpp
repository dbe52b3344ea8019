// The names --netns takes: those `ip netns add` makes, and nothing that
// could reach outside /run/netns or read as an option.
#include <gtest/gtest.h>

#include <string>

#include "host/net/netns.h"

namespace {

// Checks which namespace names are accepted, and that entering a missing one fails with advice.
// Each row pairs a text with the expected verdict; lengths 64 and 65 sit on either side of the
// limit.
struct NameCase {
	const char *name;
	std::string text;
	bool valid;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
	*os << c.name;
}

class NetnsName : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetnsName, AcceptedOnlyInIpNetnsForm)
{
	EXPECT_EQ(host::net::valid_netns_name(GetParam().text), GetParam().valid)
		<< "'" << GetParam().text << "'";
}

// The row's name becomes the test's name, where texts such as "a/b" or an empty one would not be
// allowed.
INSTANTIATE_TEST_SUITE_P(
	Names, NetnsName,
	::testing::Values(NameCase{ "Plain", "ns-a", true },
			  NameCase{ "DigitsDotsUnderscores", "rl_1.b", true },
			  NameCase{ "LongestAccepted", std::string(64, 'n'), true },
			  NameCase{ "OneByteTooLong", std::string(65, 'n'), false },
			  NameCase{ "Empty", "", false },
			  NameCase{ "ParentDirectory", "..", false },
			  NameCase{ "Slash", "a/b", false }, NameCase{ "LeadingDash", "-n", false },
			  NameCase{ "LeadingDot", ".hidden", false },
			  NameCase{ "Blank", "a b", false }),
	[](const ::testing::TestParamInfo<NameCase> &i) { return std::string(i.param.name); });

// The callback must not run in the wrong namespace: the call returns false and puts the command to
// type in err. Relies on no namespace of this name existing.
TEST(NetnsEnter, MissingNamespaceSaysHowToMakeIt)
{
	std::string err;
	bool ran = false;
	EXPECT_FALSE(host::net::in_netns(
		"velmar-test-no-such-ns", [&] { ran = true; }, &err));
	EXPECT_FALSE(ran);
	EXPECT_NE(err.find("ip netns add velmar-test-no-such-ns"), std::string::npos) << err;
}

} // namespace
