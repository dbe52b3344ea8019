/*
 * Picks a target number for an Ethernet frame from an ordered rule list, where the first match
 * wins and a default covers the rest. parse_match turns rule text into a destination MAC or an
 * IPv4 prefix, already masked, so that classify needs only a byte comparison or one AND per rule.
 */
#include "host/net/classifier.h"

#include <cstring>

#include "host/kernel/libk.h"

namespace host::net {
namespace {

constexpr uint32_t kEthHeader = 14; // bytes: destination, source, type
constexpr uint32_t kVlanTag = 4;    // bytes: one 802.1Q tag
constexpr uint16_t kTypeVlan = 0x8100;
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint32_t kIpv4DstOffset = 16; // bytes into the IPv4 header

uint16_t be16(const uint8_t *p)
{
	return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t *p)
{
	// Widened before shifting, since a first byte of 0x80 or more would overflow an int.
	return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The IPv4 destination of a frame, if it is an IPv4 frame long enough to hold it.
bool ipv4_destination(const uint8_t *f, uint32_t len, uint32_t *dst)
{
	// Each length check precedes the reads it covers. An untagged frame needs 14 + 16 + 4 = 34
	// bytes, a tagged one 38; a second tag leaves the type unequal to IPv4 and the frame is
	// refused.
	if (len < kEthHeader)
		return false;
	uint32_t l3 = kEthHeader;
	uint16_t type = be16(f + 12);
	if (type == kTypeVlan) {
		if (len < kEthHeader + kVlanTag)
			return false;
		type = be16(f + 16);
		l3 += kVlanTag;
	}
	if (type != kTypeIpv4 || len < l3 + kIpv4DstOffset + 4)
		return false;
	*dst = be32(f + l3 + kIpv4DstOffset);
	return true;
}

// Exactly six pairs of hex digits separated by colons.
bool parse_mac(const std::string &s, uint8_t mac[6])
{
	// The fixed length keeps every index below in range; the last digit read is at 16.
	if (s.size() != 17)
		return false;
	for (int i = 0; i < 6; i++) {
		int hi = host::hex_digit(s[3 * i]), lo = host::hex_digit(s[3 * i + 1]);
		if (hi < 0 || lo < 0 || (i < 5 && s[3 * i + 2] != ':'))
			return false;
		mac[i] = static_cast<uint8_t>(hi << 4 | lo);
	}
	return true;
}

// Strict dotted quad: four decimal numbers 0..255, nothing else.
bool parse_ipv4(const std::string &s, uint32_t *addr)
{
	uint32_t a = 0;
	size_t i = 0;
	for (int part = 0; part < 4; part++) {
		if (part > 0) {
			if (i >= s.size() || s[i] != '.')
				return false;
			i++;
		}
		size_t start = i;
		uint32_t v = 0;
		// Stopping at three digits keeps the value under 1000; a fourth digit then fails the dot
		// or end check.
		while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
			v = v * 10 + static_cast<uint32_t>(s[i++] - '0');
		if (i == start || v > 255)
			return false;
		a = a << 8 | v;
	}
	if (i != s.size())
		return false;
	*addr = a;
	return true;
}

} // namespace

bool parse_match(const std::string &text, Match *m, std::string *err)
{
	// Filled in locally, so a rejected text leaves the caller's Match untouched.
	Match r;
	if (text.find(':') != std::string::npos) {
		r.kind = Match::Kind::Mac;
		if (!parse_mac(text, r.mac)) {
			*err = "not a MAC address (xx:xx:xx:xx:xx:xx): " + text;
			return false;
		}
		*m = r;
		return true;
	}
	r.kind = Match::Kind::Ipv4;
	std::string addr = text;
	unsigned len = 32;
	size_t slash = text.find('/');
	if (slash != std::string::npos) {
		addr = text.substr(0, slash);
		std::string l = text.substr(slash + 1);
		// stoul throws on empty or huge input and accepts signs, so the text is first held to one
		// or two digits.
		if (l.empty() || l.size() > 2 ||
		    l.find_first_not_of("0123456789") != std::string::npos ||
		    (len = static_cast<unsigned>(std::stoul(l))) > 32) {
			*err = "not a prefix length 0..32: " + text;
			return false;
		}
	}
	if (!parse_ipv4(addr, &r.addr)) {
		*err = "not an IPv4 address (a.b.c.d[/len]): " + text;
		return false;
	}
	// Shifting 32 bits by 32 is undefined, hence the separate case for length 0; /24 gives
	// 0xffffff00.
	r.mask = len == 0 ? 0 : ~uint32_t(0) << (32 - len);
	// Host bits must go, because classify masks only the frame's address before comparing.
	r.addr &= r.mask;
	*m = r;
	return true;
}

std::vector<int> Classifier::targets() const
{
	std::vector<int> t;
	for (const Rule &r : rules_)
		t.push_back(r.target);
	t.push_back(default_);
	return t;
}

int Classifier::classify(const uint8_t *frame, uint32_t len) const
{
	uint32_t dst = 0;
	bool have_dst = false, looked = false;
	for (const Rule &r : rules_) {
		if (r.match.kind == Match::Kind::Mac) {
			if (len >= 6 && std::memcmp(frame, r.match.mac, 6) == 0)
				return r.target;
			continue;
		}
		// The header is parsed at most once per frame, and only when an IPv4 rule is reached.
		if (!looked) {
			have_dst = ipv4_destination(frame, len, &dst);
			looked = true;
		}
		// A /0 rule matches any frame with a readable IPv4 destination, but other frames still
		// pass on to later rules.
		if (have_dst && (dst & r.match.mask) == r.match.addr)
			return r.target;
	}
	return default_;
}

} // namespace host::net
