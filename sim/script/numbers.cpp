#include "sim/script/numbers.h"

#include <cstdio>

#include "sim/script/error.h"

namespace sim {
namespace {

[[noreturn]] void bad(const std::string &what, const std::string &text, const std::string &why)
{
	throw ScriptError(what + ": '" + text + "' " + why);
}

// Parses "DIGITS[.DIGITS]UNIT" into value × scale, where scale is the
// number of base units in one UNIT; exact in integers. Returns false when
// the text does not have that shape.
bool scaled(const std::string &num, uint64_t scale, uint64_t &out, bool &overflow)
{
	size_t dot = num.find('.');
	std::string whole = num.substr(0, dot);
	std::string frac = dot == std::string::npos ? "" : num.substr(dot + 1);
	if ((whole.empty() && frac.empty()) || whole.find_first_not_of("0123456789") != std::string::npos ||
	    frac.find_first_not_of("0123456789") != std::string::npos || (dot != std::string::npos && frac.empty()))
		return false;
	overflow = false;
	unsigned __int128 v = 0;
	for (char c : whole) {
		v = v * 10 + static_cast<unsigned>(c - '0');
		if (v > UINT64_MAX)
			overflow = true;
	}
	v *= scale;
	uint64_t div = 1;
	unsigned __int128 f = 0;
	for (char c : frac) {
		if (div > UINT64_MAX / 10)
			break; // digits below the base unit do not count
		f = f * 10 + static_cast<unsigned>(c - '0');
		div *= 10;
	}
	v += f * scale / div;
	if (v > UINT64_MAX)
		overflow = true;
	out = static_cast<uint64_t>(v);
	return true;
}

struct Unit {
	const char *suffix;
	uint64_t scale;
};

uint64_t with_unit(const std::string &text, const std::string &what, const Unit *units, size_t n,
		   const char *expect)
{
	for (size_t i = 0; i < n; i++) {
		std::string suf = units[i].suffix;
		if (text.size() <= suf.size() || text.compare(text.size() - suf.size(), suf.size(), suf) != 0)
			continue;
		uint64_t v = 0;
		bool overflow = false;
		if (!scaled(text.substr(0, text.size() - suf.size()), units[i].scale, v, overflow))
			break;
		if (overflow)
			bad(what, text, "is too large");
		return v;
	}
	bad(what, text, std::string("is not ") + expect);
}

} // namespace

uint32_t parse_u32(const std::string &text, const std::string &what)
{
	bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	std::string digits = hex ? text.substr(2) : text;
	const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
	if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
		bad(what, text, "is not an unsigned number");
	uint64_t v = 0;
	for (char c : digits) {
		unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
		v = v * (hex ? 16 : 10) + d;
		if (v > UINT32_MAX)
			bad(what, text, "does not fit in 32 bits (0 to 4294967295)");
	}
	return static_cast<uint32_t>(v);
}

uint64_t parse_duration_ps(const std::string &text, const std::string &what)
{
	// Longest suffixes first: "ms" before "s".
	static const Unit units[] = {
		{ "ns", 1000ull }, { "us", 1000000ull }, { "ms", 1000000000ull }, { "s", 1000000000000ull },
	};
	return with_unit(text, what, units, 4, "a duration such as 250ms or 10s");
}

uint64_t parse_rate_bps(const std::string &text, const std::string &what)
{
	static const Unit units[] = {
		{ "kbps", 1000ull }, { "Kbps", 1000ull }, { "Mbps", 1000000ull }, { "Gbps", 1000000000ull },
		{ "bps", 1ull },
	};
	uint64_t v = with_unit(text, what, units, 5, "a rate such as 2000kbps or 1.5Mbps");
	if (v == 0)
		bad(what, text, "must be above zero");
	return v;
}

std::string format_duration(uint64_t ps)
{
	char buf[64];
	if (ps % 1000000000000ull == 0)
		std::snprintf(buf, sizeof buf, "%llus", (unsigned long long)(ps / 1000000000000ull));
	else if (ps % 1000000000ull == 0)
		std::snprintf(buf, sizeof buf, "%llums", (unsigned long long)(ps / 1000000000ull));
	else
		std::snprintf(buf, sizeof buf, "%.3fms", ps / 1e9);
	return buf;
}

} // namespace sim
