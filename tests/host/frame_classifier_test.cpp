// The bridge's frame classifier: which rule a frame's destination matches,
// and which rule texts are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/net/classifier.h"

using host::net::Classifier;
using host::net::Match;
using host::net::parse_match;

namespace {

// Differs from the rule results 1 to 4, so falling through to the default cannot pass for a match.
constexpr int kDefault = 9;

// An Ethernet frame to `dst_mac` carrying an IPv4 header to `dst_ip`
// (a.b.c.d as one number), optionally behind one VLAN tag, cut to `len`.
std::vector<uint8_t> frame(const uint8_t dst_mac[6], uint32_t dst_ip, bool vlan = false,
			   uint16_t type = 0x0800, size_t len = 64)
{
	// Built with at least 64 bytes so that the writes below stay inside the vector; the cut to a
	// shorter `len` comes last.
	std::vector<uint8_t> f(len < 64 ? 64 : len, 0);
	std::copy(dst_mac, dst_mac + 6, f.begin());
	size_t at = 12;
	// The tag's four bytes (type 0x8100, VLAN 5) push the EtherType from offset 12 to 16 and the
	// IP header from 14 to 18.
	if (vlan) {
		f[at++] = 0x81;
		f[at++] = 0x00;
		f[at++] = 0x00;
		f[at++] = 0x05;
	}
	f[at++] = static_cast<uint8_t>(type >> 8);
	f[at++] = static_cast<uint8_t>(type);
	// IPv4 with a header of five 32-bit words, 20 bytes; the destination is its last four, from
	// offset 16.
	f[at] = 0x45;
	for (int i = 0; i < 4; i++)
		f[at + 16 + i] = static_cast<uint8_t>(dst_ip >> (24 - 8 * i));
	f.resize(len);
	return f;
}

constexpr uint8_t kMacB[6] = { 0x02, 0, 0, 0, 0, 0x0b };
constexpr uint8_t kMacC[6] = { 0x02, 0, 0, 0, 0, 0x0c };
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
	return a << 24 | b << 16 | c << 8 | d;
}

// Parses a rule that must be valid. A refusal fails the test with the parser's message but does
// not stop it.
Match m(const std::string &text)
{
	Match r;
	std::string err;
	EXPECT_TRUE(parse_match(text, &r, &err)) << err;
	return r;
}

struct ClassCase {
	const char *name;
	std::vector<uint8_t> frame;
	int want;
};

// Rules, in order: 10.1.2.3 -> 1, MAC ...:0b -> 2, 10.1.0.0/16 -> 3, 10.0.0.0/8 -> 4.
Classifier rules()
{
	Classifier c;
	c.add(m("10.1.2.3"), 1);
	// Upper-case 0B must match the byte 0x0b in kMacB.
	c.add(m("02:00:00:00:00:0B"), 2);
	c.add(m("10.1.0.0/16"), 3);
	c.add(m("10.0.0.0/8"), 4);
	c.set_default(kDefault);
	return c;
}

TEST(FrameClassifier, FirstMatchingRuleWinsElseTheDefault)
{
	const Classifier c = rules();
	const std::vector<ClassCase> cases = {
		{ "exact address before the MAC rule", frame(kMacB, ip(10, 1, 2, 3)), 1 },
		{ "MAC rule before the wider prefixes", frame(kMacB, ip(10, 1, 2, 4)), 2 },
		{ "/16 prefix", frame(kMacC, ip(10, 1, 200, 4)), 3 },
		{ "/8 prefix", frame(kMacC, ip(10, 2, 0, 1)), 4 },
		{ "outside every prefix", frame(kMacC, ip(11, 1, 2, 3)), kDefault },
		{ "behind a VLAN tag", frame(kMacC, ip(10, 1, 2, 3), true), 1 },
		{ "not IPv4 (ARP): only MAC rules apply",
		  frame(kMacC, ip(10, 1, 2, 3), false, 0x0806), kDefault },
		{ "ARP to the MAC of a rule", frame(kMacB, ip(10, 1, 2, 3), false, 0x0806), 2 },
		{ "IPv4 header cut before its destination",
		  frame(kMacC, ip(10, 1, 2, 3), false, 0x0800, 14 + 19), kDefault },
		{ "IPv4 header just long enough",
		  frame(kMacC, ip(10, 1, 2, 3), false, 0x0800, 14 + 20), 1 },
		{ "shorter than an Ethernet header", frame(kMacB, 0, false, 0x0800, 5), kDefault },
		{ "exactly a destination address", frame(kMacB, 0, false, 0x0800, 6), 2 },
	};
	for (const ClassCase &k : cases)
		EXPECT_EQ(c.classify(k.frame.data(), static_cast<uint32_t>(k.frame.size())), k.want)
			<< k.name;
}

TEST(FrameClassifier, PrefixLengthsBoundTheMatch)
{
	struct {
		const char *rule;
		uint32_t dst;
		bool match;
	} cases[] = {
		{ "0.0.0.0/0", ip(200, 1, 1, 1), true },
		{ "10.1.2.3/32", ip(10, 1, 2, 3), true },
		{ "10.1.2.3/32", ip(10, 1, 2, 2), false },
		{ "10.1.2.0/31", ip(10, 1, 2, 1), true },
		{ "10.1.2.0/31", ip(10, 1, 2, 2), false },
		{ "10.1.2.77/24", ip(10, 1, 2, 200), true }, // host bits of the rule are ignored
	};
	for (const auto &k : cases) {
		// A fresh classifier with one rule and default 0, so the answer 1 can only come from the
		// rule under test.
		Classifier c;
		c.add(m(k.rule), 1);
		c.set_default(0);
		auto f = frame(kMacC, k.dst);
		EXPECT_EQ(c.classify(f.data(), static_cast<uint32_t>(f.size())), k.match ? 1 : 0)
			<< k.rule;
	}
}

// Most of these are one slip away from a valid text. The last has the 17 characters of a proper
// MAC address, so a check of the length alone would let it through.
TEST(FrameClassifier, RefusesMalformedAddresses)
{
	for (const char *bad :
	     { "", "10.0.0", "10.0.0.256", "10.0.0.1.", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/-1",
	       "1.2.3.4/8x", " 1.2.3.4", "1.2.3.4 ", "0001.2.3.4", "aa:bb:cc:dd:ee",
	       "aa:bb:cc:dd:ee:fg", "aa-bb-cc-dd-ee-ff", "aa:bb:cc:dd:ee:ff:00",
	       "a:bb:cc:dd:ee:fff" }) {
		Match r;
		std::string err;
		EXPECT_FALSE(parse_match(bad, &r, &err)) << "'" << bad << "'";
		// A refusal must also say why. The quotes in the failure text make empty strings and stray
		// spaces visible.
		EXPECT_FALSE(err.empty()) << "'" << bad << "'";
	}
}

} // namespace
