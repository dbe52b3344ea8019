// The script language: words as the shell splits them, the bytes echo and
// printf write, and the numbers of host verbs.
#include <gtest/gtest.h>

#include "sim/script/error.h"
#include "sim/script/numbers.h"
#include "sim/script/shell_bytes.h"
#include "sim/script/words.h"
#include "support/print.h"

namespace {

using sim::ScriptError;

// Runs the script parsers on tables of input and expected result: the line splitter, the echo and
// printf byte makers, and the readers of numbers, rates, durations and bounds. Each case struct
// carries a name, which the instantiation turns into the test's name and PrintTo shows in
// failures. Valid input is compared by value. Bad input has to raise ScriptError, checked by type
// alone in the earlier tests and by its exact text in the later ones. The tests share no state and
// can run in any order.
struct SplitCase {
	const char *name;
	const char *line;
	std::vector<std::string> words;
	const char *target; // nullptr: no redirect
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a failure would show the struct as raw bytes.
void PrintTo(const SplitCase &c, std::ostream *os)
{
	*os << c.name << ": " << velmar_test::quoted(c.line);
}

class SplitLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLine, GivesTheShellsWords)
{
	const SplitCase &c = GetParam();

	sim::CommandLine cl = sim::split_line(c.line);

	EXPECT_EQ(cl.words, c.words);
	// An assertion and not an expectation: when a redirect is expected but none was parsed, the
	// test stops here, before the code below dereferences an empty optional.
	ASSERT_EQ(cl.redirect.has_value(), c.target != nullptr);
	if (c.target) {
		// Only the target is compared, so the Append case pins where `>>` points, not that the
		// mode differs from `>`.
		EXPECT_EQ(cl.redirect->target, c.target);
	}
}

// C++ takes its own escapes off first. In DoubleQuoteEscapes the splitter sees "a\"b\\c\n" in
// double quotes: the backslash goes before a quote or another backslash but stays before n, which
// gives a"b\c\n. In single quotes every backslash stays. The names become parts of test names, so
// they have to be unique in the suite and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
	Lines, SplitLine,
	::testing::Values(
		SplitCase{ "Blanks", "  echo \t 1   2 ", { "echo", "1", "2" }, nullptr },
		SplitCase{ "Redirect",
			   "echo 1 > /proc/velmar/x",
			   { "echo", "1" },
			   "/proc/velmar/x" },
		SplitCase{ "RedirectWithoutBlanks",
			   "echo 1 >/proc/velmar/x",
			   { "echo", "1" },
			   "/proc/velmar/x" },
		SplitCase{ "WordsAfterTarget", "echo a > f b", { "echo", "a", "b" }, "f" },
		SplitCase{ "Append", "echo a >> f", { "echo", "a" }, "f" },
		SplitCase{ "SingleQuotesKeepAll",
			   "printf 'a\\n  \"b\"'",
			   { "printf", "a\\n  \"b\"" },
			   nullptr },
		SplitCase{ "DoubleQuotesGroup",
			   "echo \"set  q_max_len\" 5",
			   { "echo", "set  q_max_len", "5" },
			   nullptr },
		SplitCase{ "DoubleQuoteEscapes",
			   "echo \"a\\\"b\\\\c\\n\"",
			   { "echo", "a\"b\\c\\n" },
			   nullptr },
		SplitCase{ "QuotedRedirectIsAWord", "echo '>' x", { "echo", ">", "x" }, nullptr },
		SplitCase{ "AdjacentQuotesJoin", "echo a'b'\"c\"", { "echo", "abc" }, nullptr },
		SplitCase{ "EmptyQuotedWord", "echo ''", { "echo", "" }, nullptr },
		SplitCase{ "BackslashOutsideQuotes", "echo a\\ b", { "echo", "a b" }, nullptr },
		SplitCase{ "Comment", "dmesg # read the log", { "dmesg" }, nullptr },
		SplitCase{ "HashInsideWord", "echo a#b", { "echo", "a#b" }, nullptr },
		SplitCase{ "OnlyComment", "# nothing", {}, nullptr },
		SplitCase{ "QuotedDigitsBeforeRedirect", "echo '1'> f", { "echo", "1" }, "f" }),
	[](const auto &info) { return std::string(info.param.name); });

// The parameter is the bare line, with no name of its own, so GoogleTest numbers these tests by
// position; a line inserted in the middle renumbers those after it.
class SplitLineRefuses : public ::testing::TestWithParam<const char *> {};

TEST_P(SplitLineRefuses, WhatAShellWouldReadDifferently)
{
	EXPECT_THROW(sim::split_line(GetParam()), ScriptError);
}

// Each line is one that a shell treats specially or finds incomplete, and it has to fail rather
// than be taken literally. In `echo 1>f` a shell reads the 1 as a file descriptor and echoes an
// empty line, while the quoted '1' in the table above is an ordinary word. `$x` is refused inside
// double quotes too, since a shell expands it there.
INSTANTIATE_TEST_SUITE_P(Lines, SplitLineRefuses,
			 ::testing::Values("echo 'open", "echo \"open", "echo 1 >",
					   "echo a > f > g", "echo 1>f", "echo $x", "echo a | cat",
					   "echo a; dmesg", "echo a &", "cat < f", "echo \"$x\"",
					   "echo a\\"));

TEST(EchoBytes, JoinsWithOneBlankAndEndsWithANewline)
{
	EXPECT_EQ(sim::echo_bytes({ "set", "q_max_len", "512" }), "set q_max_len 512\n");
	// No words still give the newline, as a bare echo does.
	EXPECT_EQ(sim::echo_bytes({}), "\n");
	EXPECT_EQ(sim::echo_bytes({ "a\\n" }), "a\\n\n"); // no escapes without -e
}

TEST(EchoBytes, DashNDropsTheNewlineOnlyWhenFirst)
{
	EXPECT_EQ(sim::echo_bytes({ "-n", "1" }), "1");
	EXPECT_EQ(sim::echo_bytes({ "-n" }), "");
	EXPECT_EQ(sim::echo_bytes({ "1", "-n" }), "1 -n\n");
	// -e is refused instead of being printed as a word, so a script that counts on escapes fails
	// visibly.
	EXPECT_THROW(sim::echo_bytes({ "-e", "1\\n" }), ScriptError);
}

struct PrintfCase {
	const char *name;
	const char *format;
	// A std::string and not a C string, because some results hold a zero byte: std::string("1\0",
	// 2) keeps both bytes, where the literal alone would end after the 1.
	std::string bytes;
};

void PrintTo(const PrintfCase &c, std::ostream *os)
{
	*os << c.name << ": " << velmar_test::quoted(c.format);
}

class PrintfBytes : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfBytes, DecodesEscapes)
{
	EXPECT_EQ(sim::printf_bytes(GetParam().format), GetParam().bytes);
}

// A hex escape takes one or two digits: in \x9z the z is no hex digit, so the result is byte 9, a
// tab, and then z. The octal \101 is 65, the letter A. An unknown escape and a lone backslash at
// the end come through unchanged.
INSTANTIATE_TEST_SUITE_P(Formats, PrintfBytes,
			 ::testing::Values(PrintfCase{ "Plain", "100000", "100000" },
					   PrintfCase{ "Newline", "1\\n", "1\n" },
					   PrintfCase{ "Tab", "set\\tq_max_len", "set\tq_max_len" },
					   PrintfCase{ "Backslash", "a\\\\b", "a\\b" },
					   PrintfCase{ "HexTwoDigits", "\\x41\\x7e", "A~" },
					   PrintfCase{ "HexOneDigit", "\\x9z", "\tz" },
					   PrintfCase{ "HexZero", "1\\x00", std::string("1\0", 2) },
					   PrintfCase{ "Octal", "\\101\\0", std::string("A\0", 2) },
					   PrintfCase{ "Percent", "50%%", "50%" },
					   PrintfCase{ "UnknownEscapeKept", "\\q", "\\q" },
					   PrintfCase{ "TrailingBackslash", "a\\", "a\\" }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(PrintfBytes, RefusesConversionsWithoutArguments)
{
	EXPECT_THROW(sim::printf_bytes("%d"), ScriptError);
	// \x without a hex digit is an error, unlike an unknown escape such as \q, which is kept.
	EXPECT_THROW(sim::printf_bytes("\\xg"), ScriptError);
}

TEST(ParseU32, TakesTheWholeUnsignedRange)
{
	EXPECT_EQ(sim::parse_u32("0", "n"), 0u);
	EXPECT_EQ(sim::parse_u32("41", "n"), 41u);
	EXPECT_EQ(sim::parse_u32("4294967295", "n"), 4294967295u);
	EXPECT_EQ(sim::parse_u32("0x30", "n"), 0x30u);
	EXPECT_EQ(sim::parse_u32("0xFFFFFFFF", "n"), 0xFFFFFFFFu);
}

TEST(ParseU32, RefusesWhatDoesNotFit)
{
	// The first two are both 2^32, one past the range, in decimal and in hex. "-1" and " 1" are
	// forms that strtoul would accept, by wrapping the one and skipping the blank of the other;
	// here the whole word has to be digits.
	for (const char *bad : { "4294967296", "0x100000000", "-1", "", "12a", "0x", "1.5", " 1" })
		EXPECT_THROW(sim::parse_u32(bad, "n"), ScriptError) << bad;
}

TEST(ParseU32, NamesTheArgumentInItsError)
{
	try {
		sim::parse_u32("4294967296", "COUNT");
		// Reached only when nothing was thrown; without it a parser that accepted the value would
		// pass the test.
		FAIL() << "no error";
	} catch (const ScriptError &e) {
		EXPECT_EQ(std::string(e.what()),
			  "COUNT: '4294967296' does not fit in 32 bits (0 to 4294967295)");
	}
}

TEST(ParseDuration, TakesUnitsAndFractions)
{
	// Results are in picoseconds: 1 ns is 1000, 1 us 10^6, 1 ms 10^9 and 1 s 10^12, so 250ms is
	// 250 x 10^9.
	EXPECT_EQ(sim::parse_duration_ps("250ms", "d"), 250'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("10s", "d"), 10'000'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("1.5s", "d"), 1'500'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("20us", "d"), 20'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("3ns", "d"), 3'000ull);
	EXPECT_EQ(sim::parse_duration_ps("0s", "d"), 0ull);
	// A unit is required, a point needs digits after it, and signs and exponents are refused. The
	// last value is well formed but does not fit in 64 bits of picoseconds.
	for (const char *bad :
	     { "10", "s", "1.s", "ms", "1h", "-1s", "1e3s", "99999999999999999999s" })
		EXPECT_THROW(sim::parse_duration_ps(bad, "d"), ScriptError) << bad;
}

TEST(ParseRate, TakesDecimalUnits)
{
	EXPECT_EQ(sim::parse_rate_bps("2000kbps", "r"), 2'000'000ull);
	EXPECT_EQ(sim::parse_rate_bps("1.5Mbps", "r"), 1'500'000ull);
	EXPECT_EQ(sim::parse_rate_bps("1Gbps", "r"), 1'000'000'000ull);
	EXPECT_EQ(sim::parse_rate_bps("64000bps", "r"), 64'000ull);
	// Zero is refused as a rate in bit/s, while parse_rate_kbps below takes it. Lower-case mbps is
	// refused too, because tc gives it another meaning.
	for (const char *bad : { "2000", "0kbps", "kbps", "1.5mbps", "2 Mbps" })
		EXPECT_THROW(sim::parse_rate_bps(bad, "r"), ScriptError) << bad;
}

} // namespace

namespace {

// Every form of a rate or a duration, tc's among them, and what it means.
struct UnitCase {
	// One struct serves three parsers, so the unit of the value depends on the suite that uses the
	// case.
	const char *name;
	const char *text;
	uint64_t value; // bit/s, ps or kbps, by the parser
};

void PrintTo(const UnitCase &c, std::ostream *os)
{
	*os << c.name << ": " << c.text;
}

class RateUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(RateUnits, AreBitsPerSecond)
{
	EXPECT_EQ(sim::parse_rate_bps(GetParam().text, "r"), GetParam().value);
}

// Letter case matters in the bps spellings: Mbps is taken, mbps and KBPS are refused. In tc's bit
// spellings it does not: 10mbit and 10MBit are both 10,000,000.
INSTANTIATE_TEST_SUITE_P(Forms, RateUnits,
			 ::testing::Values(UnitCase{ "Bps", "64000bps", 64'000 },
					   UnitCase{ "KbpsIsKilobits", "2000kbps", 2'000'000 },
					   UnitCase{ "CapitalKbps", "2Kbps", 2'000 },
					   UnitCase{ "MbpsIsMegabits", "1.5Mbps", 1'500'000 },
					   UnitCase{ "Gbps", "1Gbps", 1'000'000'000 },
					   UnitCase{ "TcBit", "9600bit", 9'600 },
					   UnitCase{ "TcKbit", "64kbit", 64'000 },
					   UnitCase{ "TcMbit", "10mbit", 10'000'000 },
					   UnitCase{ "TcMbitAnyCase", "10MBit", 10'000'000 },
					   UnitCase{ "TcGbitUpper", "1GBIT", 1'000'000'000 },
					   UnitCase{ "TcFraction", "2.5mbit", 2'500'000 }),
			 [](const auto &info) { return std::string(info.param.name); });

class DurationUnits : public ::testing::TestWithParam<UnitCase> {};

TEST_P(DurationUnits, AreExactPicoseconds)
{
	EXPECT_EQ(sim::parse_duration_ps(GetParam().text, "d"), GetParam().value);
}

// The comparison is between integers, so a fraction has to come out with no rounding error:
// 1.5mins is 90 s, exactly 90 x 10^12 ps.
INSTANTIATE_TEST_SUITE_P(
	Forms, DurationUnits,
	::testing::Values(UnitCase{ "Minutes", "2min", 120'000'000'000'000ull },
			  UnitCase{ "MinutesFraction", "1.5mins", 90'000'000'000'000ull },
			  UnitCase{ "MinutesUpper", "2MIN", 120'000'000'000'000ull },
			  UnitCase{ "TcSec", "3sec", 3'000'000'000'000ull },
			  UnitCase{ "TcSecs", "3secs", 3'000'000'000'000ull },
			  UnitCase{ "TcMsec", "20msec", 20'000'000'000ull },
			  UnitCase{ "TcUsec", "7usec", 7'000'000ull },
			  UnitCase{ "TcNsecs", "5nsecs", 5'000ull },
			  UnitCase{ "SecondsUpper", "10S", 10'000'000'000'000ull }),
	[](const auto &info) { return std::string(info.param.name); });

// A bare number, decimal or hex, is already in kbps; one with a unit is converted from bits a
// second, so 2mbit is 2,000,000 / 1000 = 2000.
class KbpsForms : public ::testing::TestWithParam<UnitCase> {};

TEST_P(KbpsForms, BareIsKbpsAndUnitsConvert)
{
	EXPECT_EQ(sim::parse_rate_kbps(GetParam().text, "k"), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Forms, KbpsForms,
			 ::testing::Values(UnitCase{ "Bare", "2000", 2000 },
					   UnitCase{ "BareZero", "0", 0 },
					   UnitCase{ "Hex", "0x10", 16 },
					   UnitCase{ "Mbit", "2mbit", 2000 },
					   UnitCase{ "Mbps", "1.5Mbps", 1500 },
					   UnitCase{ "ZeroWithUnit", "0kbit", 0 },
					   UnitCase{ "Largest", "4294967295kbps", 4294967295u }),
			 [](const auto &info) { return std::string(info.param.name); });

struct Refusal {
	const char *name;
	// A plain function pointer, so that parsers with different return types and extra bounds fit
	// in one table; the small wrappers below give them this signature and fix the argument name
	// that the error has to start with.
	uint64_t (*parse)(const std::string &);
	const char *text;
	const char *error;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
	*os << c.name << ": " << c.text;
}

uint64_t rate(const std::string &t)
{
	return sim::parse_rate_bps(t, "RATE");
}
uint64_t kbps(const std::string &t)
{
	return sim::parse_rate_kbps(t, "KBPS");
}
uint64_t duration(const std::string &t)
{
	return sim::parse_duration_ps(t, "D");
}
uint64_t seconds(const std::string &t)
{
	// The cast drops any fraction of a second, which does not matter here: the cases that use this
	// wrapper expect an exception, not a value.
	return static_cast<uint64_t>(sim::parse_seconds(t, "S", 3600));
}
uint64_t seed(const std::string &t)
{
	return sim::parse_u64(t, "SEED");
}
uint64_t len(const std::string &t)
{
	return sim::parse_packet_len(t, "LEN");
}
uint64_t count(const std::string &t)
{
	// The bound of 10 is passed by the caller, and the error text in the table repeats it; change
	// both together.
	return sim::parse_count(t, "N", 10);
}

class Refuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refuses, NamingTheArgumentAndTheBound)
{
	const Refusal &c = GetParam();
	try {
		c.parse(c.text);
		FAIL() << "no error";
	} catch (const ScriptError &e) {
		// The whole message is compared, so rewording an error in a parser means changing its row
		// in the table.
		EXPECT_EQ(std::string(e.what()), c.error);
	}
}

// Several rows sit just past a limit. 18446744073709551616 is 2^64. 18446745s is 18446745 x 10^12
// ps, just over 2^64 - 1, while 18446744s would still fit. 1500bit is 1.5 kbps, so it is not
// whole, but 999bit is reported as below the smallest rate instead. 61min is 3660 s, over the 3600
// s that the wrapper passes.
INSTANTIATE_TEST_SUITE_P(
	Bounds, Refuses,
	::testing::Values(
		Refusal{
			"TcMegabytes", rate, "10mbps",
			"RATE: '10mbps' is not a rate here: Mbps and mbit are megabits a second (tc reads mbps as megabytes)" },
		Refusal{
			"TcKilobytesUpper", rate, "10KBPS",
			"RATE: '10KBPS' is not a rate here: Mbps and mbit are megabits a second (tc reads mbps as megabytes)" },
		Refusal{ "UnknownUnit", rate, "10mibit",
			 "RATE: '10mibit' is not a rate such as 2000kbps, 1.5Mbps or 10mbit" },
		Refusal{ "RateBeyond64Bits", rate, "18446744073709551616bit",
			 "RATE: '18446744073709551616bit' is too large" },
		Refusal{ "NotWholeKbps", kbps, "1500bit",
			 "KBPS: '1500bit' is not a whole number of kbps" },
		Refusal{ "RateBelowOneBit", rate, "0.5bit",
			 "RATE: '0.5bit' is below 1bit, the smallest rate" },
		Refusal{ "KbpsBelowOneKbitOfFraction", kbps, "0.5bit",
			 "KBPS: '0.5bit' is below 1kbit, the smallest rate other than 0 (0 means not "
			 "limited)" },
		Refusal{ "KbpsBelowOneKbit", kbps, "999bit",
			 "KBPS: '999bit' is below 1kbit, the smallest rate other than 0 (0 means not "
			 "limited)" },
		Refusal{ "KbpsTinyMegabits", kbps, "0.0000000001Mbps",
			 "KBPS: '0.0000000001Mbps' is below 1kbit, the smallest rate other than 0 (0 "
			 "means not limited)" },
		Refusal{ "DurationBelowAPicosecond", duration, "0.0001ns",
			 "D: '0.0001ns' is below 1ps, the shortest duration other than 0" },
		Refusal{ "SecondsBelowAPicosecond", seconds, "0.0000000000001",
			 "S: '0.0000000000001' is below 1ps, the shortest duration other than 0" },
		Refusal{ "KbpsBeyond32Bits", kbps, "4294967296kbit",
			 "KBPS: '4294967296kbit' is more than 4294967295 kbps" },
		Refusal{ "HourIsNoUnit", duration, "1h",
			 "D: '1h' is not a duration such as 250ms, 10s or 2min" },
		Refusal{ "DurationBeyond64Bits", duration, "18446745s",
			 "D: '18446745s' is too large" },
		Refusal{ "SecondsNan", seconds, "nan",
			 "S: 'nan' is not a duration such as 250ms, 10s or 2min" },
		Refusal{ "SecondsExponent", seconds, "1e3",
			 "S: '1e3' is not a duration such as 250ms, 10s or 2min" },
		Refusal{ "SecondsAboveBound", seconds, "3600.001",
			 "S: '3600.001' is longer than 3600s, the longest allowed" },
		Refusal{ "MinutesAboveBound", seconds, "61min",
			 "S: '61min' is longer than 3600s, the longest allowed" },
		Refusal{ "SeedNegative", seed, "-1", "SEED: '-1' is not an unsigned number" },
		Refusal{
			"SeedPast64Bits", seed, "18446744073709551616",
			"SEED: '18446744073709551616' does not fit in 64 bits (0 to 18446744073709551615)" },
		Refusal{
			"LenWhoseCarCostWraps", len, "536870888",
			"LEN: '536870888' is longer than 536870887 bytes, the longest packet whose cost in bits fits in 32 bits" },
		Refusal{ "CountAboveBound", count, "11",
			 "N: '11' is more than 10, the most one command does" }),
	[](const auto &info) { return std::string(info.param.name); });

// The accepting side of the refusals above: each bound is inclusive, so the largest or smallest
// allowed value itself has to parse.
TEST(Bounds, TakeTheirLimits)
{
	EXPECT_EQ(sim::parse_u64("18446744073709551615", "s"), UINT64_MAX);
	EXPECT_EQ(sim::parse_packet_len("536870887", "l"), 536870887u);
	EXPECT_EQ(sim::parse_count("10", "n", 10), 10u);
	EXPECT_EQ(sim::parse_rate_bps("1bit", "r"), 1u);
	// 0.001Mbps is 1000 bit/s, exactly 1 kbps.
	EXPECT_EQ(sim::parse_rate_kbps("0.001Mbps", "r"), 1u);
	// A zero written with decimals is a true zero and is accepted; only a value above zero and
	// below the smallest unit is refused.
	EXPECT_EQ(sim::parse_rate_kbps("0.000bit", "r"), 0u);
	EXPECT_EQ(sim::parse_duration_ps("0.001ns", "d"), 1u);
	EXPECT_EQ(sim::parse_duration_ps("0.000ns", "d"), 0u);
	EXPECT_DOUBLE_EQ(sim::parse_seconds("3600", "s", 3600), 3600.0);
	// parse_seconds reads a bare number as seconds, where parse_duration_ps refuses one without a
	// unit.
	EXPECT_DOUBLE_EQ(sim::parse_seconds("1.5", "s", 3600), 1.5);
	EXPECT_DOUBLE_EQ(sim::parse_seconds("31536000", "s", 31536000), 31536000.0);
	EXPECT_EQ(sim::excerpt(std::string(40, 'a')), std::string(40, 'a'));
	// Up to 40 characters are quoted whole; from 41 on the first 40 are kept and three dots are
	// added.
	EXPECT_EQ(sim::excerpt(std::string(41, 'a')), std::string(40, 'a') + "...");
}

TEST(Bounds, ErrorsQuoteALongWordCutShort)
{
	try {
		// The number has no unit, so the error is about its form and not its size, and the 100000
		// digits are cut to 40 in the message.
		sim::parse_rate_bps(std::string(100000, '9'), "RATE");
		FAIL() << "no error";
	} catch (const ScriptError &e) {
		EXPECT_EQ(std::string(e.what()),
			  "RATE: '" + std::string(40, '9') +
				  "...' is not a rate such as 2000kbps, 1.5Mbps or 10mbit");
	}
}

} // namespace
