#include "sim/script/numbers.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "sim/script/error.h"
#include "sim/traffic/source.h"

namespace sim {
namespace {

using u128 = unsigned __int128;

constexpr uint64_t kPsPerS = 1'000'000'000'000ull;
constexpr size_t kExcerptMax = 40; // bytes of a word quoted in an error

// Callers carry on after their check without an else, which is sound only because this never
// returns.
[[noreturn]] void bad(const std::string &what, const std::string &text, const std::string &why)
{
	throw ScriptError(what + ": '" + excerpt(text) + "' " + why);
}

std::string lower(std::string s)
{
	// The cast to unsigned char is needed because tolower is undefined for negative values, which
	// bytes above 0x7f have where char is signed.
	for (char &c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

// Does the number "DIGITS[.DIGITS]" have a digit other than 0, so that it
// is not zero, however small?
bool nonzero(const std::string &num)
{
	return num.find_first_of("123456789") != std::string::npos;
}

// Splits "DIGITS[.DIGITS]UNIT" at the first character that is neither a
// digit nor a dot.
void split_unit(const std::string &text, std::string &num, std::string &unit)
{
	// "1.5Mbps" gives "1.5" and "Mbps". Without a unit i is npos, so num takes the whole text.
	// "-5s" gives an empty num and the unit "-5s", which no table holds.
	size_t i = text.find_first_not_of("0123456789.");
	num = text.substr(0, i);
	unit = i == std::string::npos ? "" : text.substr(i);
}

// "DIGITS[.DIGITS]" times `scale` base units, exact in integers (digits
// below the base unit do not count). Returns false when the text does not
// have that shape; `overflow` when the value exceeds 2^80 (a bound no
// caller reaches; each checks its own).
bool scaled(const std::string &num, uint64_t scale, u128 &out, bool &overflow)
{
	constexpr u128 kMax = u128(1) << 80; // times a scale below 2^47: no wrap
	size_t dot = num.find('.');
	std::string whole = num.substr(0, dot);
	std::string frac = dot == std::string::npos ? "" : num.substr(dot + 1);
	// Refuses ".5" (no whole part), "5." (dot without digits) and "1.2.3" (a second dot left in
	// frac).
	if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos ||
	    frac.find_first_not_of("0123456789") != std::string::npos ||
	    (dot != std::string::npos && frac.empty()))
		return false;
	overflow = false;
	u128 v = 0;
	for (char c : whole) {
		v = v * 10 + static_cast<unsigned>(c - '0');
		// Tested after each digit, so v is at most 2^80 before the next times ten and cannot wrap
		// however long the word is. On overflow `out` is not written; callers must look at
		// `overflow` first.
		if (v > kMax) {
			overflow = true;
			return true;
		}
	}
	v *= scale;
	uint64_t div = 1;
	u128 f = 0;
	for (char c : frac) {
		// Stops once div is 10^19, the largest power of ten in 64 bits: at most 19 fraction digits
		// are used and later ones are dropped.
		if (div > UINT64_MAX / 10)
			break;
		f = f * 10 + static_cast<unsigned>(c - '0');
		div *= 10;
	}
	// Multiplies before dividing, so the fraction survives: "1.5" at scale 1,000,000 adds 5 *
	// 1,000,000 / 10 = 500,000 to 1,000,000. The division rounds down, so 0.0005 at scale 1000
	// gives 0.
	v += f * scale / div;
	out = v;
	return true;
}

struct Unit {
	const char *name;
	uint64_t scale; // base units in one of this unit
};

// Durations, in ps; matched in any case.
constexpr Unit kTimeUnits[] = {
	{ "ns", 1'000ull },	    { "nsec", 1'000ull },	  { "nsecs", 1'000ull },
	{ "us", 1'000'000ull },	    { "usec", 1'000'000ull },	  { "usecs", 1'000'000ull },
	{ "ms", 1'000'000'000ull }, { "msec", 1'000'000'000ull }, { "msecs", 1'000'000'000ull },
	{ "s", kPsPerS },	    { "sec", kPsPerS },		  { "secs", kPsPerS },
	{ "min", 60 * kPsPerS },    { "mins", 60 * kPsPerS },
};

// This tool's own rate units, in bit/s, matched exactly as written.
constexpr Unit kBpsUnits[] = {
	{ "bps", 1ull },	  { "kbps", 1'000ull },		{ "Kbps", 1'000ull },
	{ "Mbps", 1'000'000ull }, { "Gbps", 1'000'000'000ull },
};

// tc's bit units, in bit/s, matched in any case.
constexpr Unit kBitUnits[] = {
	{ "bit", 1ull },
	{ "kbit", 1'000ull },
	{ "mbit", 1'000'000ull },
	{ "gbit", 1'000'000'000ull },
};

// Compares exactly; for a table that ignores case the caller passes the name through lower()
// first. Null when no unit matches.
template <size_t N> const Unit *find_unit(const Unit (&units)[N], const std::string &name)
{
	for (const Unit &u : units)
		if (name == u.name)
			return &u;
	return nullptr;
}

// The value of `text` in ps; `bare_scale` is the unit of a number without
// one (0: a unit is required).
u128 duration_ps(const std::string &text, const std::string &what, uint64_t bare_scale)
{
	const char *expect = "is not a duration such as 250ms, 10s or 2min";
	std::string num, unit;
	split_unit(text, num, unit);
	const Unit *u = find_unit(kTimeUnits, lower(unit));
	uint64_t scale = u ? u->scale : unit.empty() ? bare_scale : 0;
	u128 v = 0;
	bool overflow = false;
	if (scale == 0 || !scaled(num, scale, v, overflow))
		bad(what, text, expect);
	if (overflow)
		bad(what, text, "is too large");
	if (v == 0 && nonzero(num))
		bad(what, text, "is below 1ps, the shortest duration other than 0");
	return v;
}

// `v` as 64 bits, or the error that it is too large.
uint64_t fit64(u128 v, const std::string &what, const std::string &text)
{
	// In picoseconds the limit is about 18,446,744 seconds, some 213 days.
	if (v > UINT64_MAX)
		bad(what, text, "is too large");
	return static_cast<uint64_t>(v);
}

} // namespace

const char kUnitsHelp[] = "Rates are bits per second: bps, kbps, Mbps, Gbps, and tc's bit, kbit,\n"
			  "mbit, gbit in any case. Unlike tc, which reads kbps and mbps as bytes\n"
			  "per second, kbps and Mbps here are kilobits and megabits (1k = 1000).\n"
			  "Durations: ns, us, ms, s, min, and tc's nsec, usec, msec, sec.\n";

namespace {

// Edits (insert, delete, replace, swap of neighbours) from a to b.
size_t distance(const std::string &a, const std::string &b)
{
	std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
	for (size_t i = 0; i <= a.size(); i++)
		d[i][0] = i;
	for (size_t j = 0; j <= b.size(); j++)
		d[0][j] = j;
	for (size_t i = 1; i <= a.size(); i++) {
		for (size_t j = 1; j <= b.size(); j++) {
			size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
			d[i][j] = std::min(
				{ d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost });
			if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
				d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
		}
	}
	return d[a.size()][b.size()];
}

} // namespace

std::string near_miss(const std::string &word, const std::vector<std::string> &names)
{
	constexpr size_t kWordMax = 64; // bytes: the table stays small
	if (word.size() > kWordMax)
		return "";
	std::string best;
	size_t best_d = word.size() > 3 ? 2 : 1; // a near miss, not any short word
	for (const std::string &n : names) {
		if (n.size() > kWordMax + 2)
			continue;
		const size_t d = distance(word, n);
		auto extends = [&](const std::string &name) { return name.rfind(word, 0) == 0; };
		// Of two as near, one the word begins ("rat": rate, not cat).
		if (d <= best_d && (best.empty() || d < best_d || (extends(n) && !extends(best)))) {
			best = n;
			best_d = d;
		}
	}
	return best;
}

std::string excerpt(const std::string &word)
{
	return word.size() > kExcerptMax ? word.substr(0, kExcerptMax) + "..." : word;
}

uint32_t parse_u32(const std::string &text, const std::string &what)
{
	// A bare "0x" is too short to count as hex, so it is read as decimal and refused for its 'x'.
	bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	std::string digits = hex ? text.substr(2) : text;
	const char *allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
	if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos)
		bad(what, text, "is not an unsigned number");
	uint64_t v = 0;
	for (char c : digits) {
		// Setting bit 0x20 makes a letter lower case: 'F' becomes 'f', 5 + 10 = 15. This relies on
		// the check above having let only digits and a to f through.
		unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
		v = v * (hex ? 16 : 10) + d;
		// Checked at each digit, so v stays below 2^32 before the next step and the 64-bit sum
		// cannot wrap.
		if (v > UINT32_MAX)
			bad(what, text, "does not fit in 32 bits (0 to 4294967295)");
	}
	return static_cast<uint32_t>(v);
}

uint32_t parse_count(const std::string &text, const std::string &what, uint32_t max)
{
	uint32_t v = parse_u32(text, what);
	if (v > max)
		bad(what, text,
		    "is more than " + std::to_string(max) + ", the most one command does");
	return v;
}

uint32_t parse_packet_len(const std::string &text, const std::string &what)
{
	uint32_t v = parse_u32(text, what);
	if (v > kPacketLenMax)
		bad(what, text,
		    "is longer than " + std::to_string(kPacketLenMax) +
			    " bytes, the longest packet whose cost in bits fits in 32 bits");
	return v;
}

uint64_t parse_u64(const std::string &text, const std::string &what)
{
	u128 v = 0;
	bool overflow = false;
	// scaled() would accept "1.5" and drop the half, so a dot is refused beforehand.
	if (text.find('.') != std::string::npos || !scaled(text, 1, v, overflow))
		bad(what, text, "is not an unsigned number");
	if (overflow || v > UINT64_MAX)
		bad(what, text, "does not fit in 64 bits (0 to 18446744073709551615)");
	return static_cast<uint64_t>(v);
}

uint64_t parse_duration_ps(const std::string &text, const std::string &what)
{
	return fit64(duration_ps(text, what, 0), what, text);
}

double parse_seconds(const std::string &text, const std::string &what, double max_s)
{
	// Stays in 128 bits without fit64, so the upper limit here is max_s and not what 64 bits of
	// picoseconds hold.
	u128 ps = duration_ps(text, what, kPsPerS);
	const u128 whole = ps / kPsPerS; // exact seconds, then the fraction
	double s = static_cast<double>(whole) +
		   static_cast<double>(ps % kPsPerS) / static_cast<double>(kPsPerS);
	if (s > max_s) {
		char bound[32];
		std::snprintf(bound, sizeof bound, "%.15gs", max_s);
		bad(what, text, std::string("is longer than ") + bound + ", the longest allowed");
	}
	return s;
}

namespace {

constexpr char kBelowBit[] = "is below 1bit, the smallest rate";
constexpr char kBelowKbit[] =
	"is below 1kbit, the smallest rate other than 0 (0 means not limited)";

// The rate of `text` in bit/s, 0 included. A rate other than 0 that its
// digits below 1 bit/s would make 0 is refused with `below`, the caller's
// smallest rate.
uint64_t rate_bps(const std::string &text, const std::string &what, const char *below)
{
	std::string num, unit;
	split_unit(text, num, unit);
	const Unit *u = find_unit(kBpsUnits, unit);
	if (!u)
		u = find_unit(kBitUnits, lower(unit));
	std::string l = lower(unit);
	if (!u && (l == "bps" || l == "kbps" || l == "mbps" || l == "gbps"))
		bad(what, text,
		    "is not a rate here: Mbps and mbit are megabits a second (tc reads mbps as megabytes)");
	u128 v = 0;
	bool overflow = false;
	if (!u || !scaled(num, u->scale, v, overflow))
		bad(what, text, "is not a rate such as 2000kbps, 1.5Mbps or 10mbit");
	if (overflow)
		bad(what, text, "is too large");
	// Digits below the unit are dropped: a rate that is not 0 must not
	// become 0, which means something else (no rate at all, or unlimited).
	if (v == 0 && nonzero(num))
		bad(what, text, below);
	return fit64(v, what, text);
}

} // namespace

uint64_t parse_rate_bps(const std::string &text, const std::string &what)
{
	uint64_t v = rate_bps(text, what, kBelowBit);
	if (v == 0)
		bad(what, text, "must be above zero");
	return v;
}

uint32_t parse_rate_kbps(const std::string &text, const std::string &what)
{
	if (text.find_first_not_of("0123456789") == std::string::npos ||
	    (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')))
		return parse_u32(text, what);
	uint64_t bps = rate_bps(text, what, kBelowKbit);
	if (bps > 0 && bps < 1000)
		bad(what, text, kBelowKbit);
	if (bps % 1000 != 0)
		bad(what, text, "is not a whole number of kbps");
	if (bps / 1000 > UINT32_MAX)
		bad(what, text, "is more than 4294967295 kbps");
	return static_cast<uint32_t>(bps / 1000);
}

std::string format_duration(uint64_t ps)
{
	static const Unit units[] = { { "s", kPsPerS },
				      { "ms", 1'000'000'000ull },
				      { "us", 1'000'000ull },
				      { "ns", 1'000ull } };
	char buf[64];
	for (const Unit &u : units) {
		// Takes the largest unit that divides evenly: 1.5 s comes out as "1500ms", and 0 as "0s".
		if (ps % u.scale == 0) {
			std::snprintf(buf, sizeof buf, "%llu%s", (unsigned long long)(ps / u.scale),
				      u.name);
			return buf;
		}
	}
	// Exact seconds, down to the picosecond.
	std::snprintf(buf, sizeof buf, "%llu.%012llu", (unsigned long long)(ps / kPsPerS),
		      (unsigned long long)(ps % kPsPerS));
	// Reached only when ps is not a whole number of ns, so the fraction has a nonzero digit and
	// trimming zeros cannot leave a bare dot. 1500 ps becomes "0.000000001500", then
	// "0.0000000015s".
	std::string o = buf;
	o.erase(o.find_last_not_of('0') + 1);
	return o + "s";
}

} // namespace sim
