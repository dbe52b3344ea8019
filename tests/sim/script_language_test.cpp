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

struct SplitCase {
	const char *name;
	const char *line;
	std::vector<std::string> words;
	const char *target; // nullptr: no redirect
};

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
	ASSERT_EQ(cl.redirect.has_value(), c.target != nullptr);
	if (c.target) {
		EXPECT_EQ(cl.redirect->target, c.target);
	}
}

INSTANTIATE_TEST_SUITE_P(
	Lines, SplitLine,
	::testing::Values(
		SplitCase{ "Blanks", "  echo \t 1   2 ", { "echo", "1", "2" }, nullptr },
		SplitCase{ "Redirect", "echo 1 > /proc/velmar/x", { "echo", "1" }, "/proc/velmar/x" },
		SplitCase{ "RedirectWithoutBlanks", "echo 1 >/proc/velmar/x", { "echo", "1" }, "/proc/velmar/x" },
		SplitCase{ "WordsAfterTarget", "echo a > f b", { "echo", "a", "b" }, "f" },
		SplitCase{ "Append", "echo a >> f", { "echo", "a" }, "f" },
		SplitCase{ "SingleQuotesKeepAll", "printf 'a\\n  \"b\"'", { "printf", "a\\n  \"b\"" }, nullptr },
		SplitCase{ "DoubleQuotesGroup", "echo \"set  q_max_len\" 5", { "echo", "set  q_max_len", "5" }, nullptr },
		SplitCase{ "DoubleQuoteEscapes", "echo \"a\\\"b\\\\c\\n\"", { "echo", "a\"b\\c\\n" }, nullptr },
		SplitCase{ "QuotedRedirectIsAWord", "echo '>' x", { "echo", ">", "x" }, nullptr },
		SplitCase{ "AdjacentQuotesJoin", "echo a'b'\"c\"", { "echo", "abc" }, nullptr },
		SplitCase{ "EmptyQuotedWord", "echo ''", { "echo", "" }, nullptr },
		SplitCase{ "BackslashOutsideQuotes", "echo a\\ b", { "echo", "a b" }, nullptr },
		SplitCase{ "Comment", "dmesg # read the log", { "dmesg" }, nullptr },
		SplitCase{ "HashInsideWord", "echo a#b", { "echo", "a#b" }, nullptr },
		SplitCase{ "OnlyComment", "# nothing", {}, nullptr },
		SplitCase{ "QuotedDigitsBeforeRedirect", "echo '1'> f", { "echo", "1" }, "f" }),
	[](const auto &info) { return std::string(info.param.name); });

class SplitLineRefuses : public ::testing::TestWithParam<const char *> {};

TEST_P(SplitLineRefuses, WhatAShellWouldReadDifferently)
{
	EXPECT_THROW(sim::split_line(GetParam()), ScriptError);
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitLineRefuses,
			 ::testing::Values("echo 'open", "echo \"open", "echo 1 >", "echo a > f > g",
					   "echo 1>f", "echo $x", "echo a | cat", "echo a; dmesg", "echo a &",
					   "cat < f", "echo \"$x\"", "echo a\\"));

TEST(EchoBytes, JoinsWithOneBlankAndEndsWithANewline)
{
	EXPECT_EQ(sim::echo_bytes({ "set", "q_max_len", "512" }), "set q_max_len 512\n");
	EXPECT_EQ(sim::echo_bytes({}), "\n");
	EXPECT_EQ(sim::echo_bytes({ "a\\n" }), "a\\n\n"); // no escapes without -e
}

TEST(EchoBytes, DashNDropsTheNewlineOnlyWhenFirst)
{
	EXPECT_EQ(sim::echo_bytes({ "-n", "1" }), "1");
	EXPECT_EQ(sim::echo_bytes({ "-n" }), "");
	EXPECT_EQ(sim::echo_bytes({ "1", "-n" }), "1 -n\n");
	EXPECT_THROW(sim::echo_bytes({ "-e", "1\\n" }), ScriptError);
}

struct PrintfCase {
	const char *name;
	const char *format;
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

INSTANTIATE_TEST_SUITE_P(
	Formats, PrintfBytes,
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
	for (const char *bad : { "4294967296", "0x100000000", "-1", "", "12a", "0x", "1.5", " 1" })
		EXPECT_THROW(sim::parse_u32(bad, "n"), ScriptError) << bad;
}

TEST(ParseU32, NamesTheArgumentInItsError)
{
	try {
		sim::parse_u32("4294967296", "COUNT");
		FAIL() << "no error";
	} catch (const ScriptError &e) {
		EXPECT_EQ(std::string(e.what()), "COUNT: '4294967296' does not fit in 32 bits (0 to 4294967295)");
	}
}

TEST(ParseDuration, TakesUnitsAndFractions)
{
	EXPECT_EQ(sim::parse_duration_ps("250ms", "d"), 250'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("10s", "d"), 10'000'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("1.5s", "d"), 1'500'000'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("20us", "d"), 20'000'000ull);
	EXPECT_EQ(sim::parse_duration_ps("3ns", "d"), 3'000ull);
	EXPECT_EQ(sim::parse_duration_ps("0s", "d"), 0ull);
	for (const char *bad : { "10", "s", "1.s", "ms", "1h", "-1s", "1e3s", "99999999999999999999s" })
		EXPECT_THROW(sim::parse_duration_ps(bad, "d"), ScriptError) << bad;
}

TEST(ParseRate, TakesDecimalUnits)
{
	EXPECT_EQ(sim::parse_rate_bps("2000kbps", "r"), 2'000'000ull);
	EXPECT_EQ(sim::parse_rate_bps("1.5Mbps", "r"), 1'500'000ull);
	EXPECT_EQ(sim::parse_rate_bps("1Gbps", "r"), 1'000'000'000ull);
	EXPECT_EQ(sim::parse_rate_bps("64000bps", "r"), 64'000ull);
	for (const char *bad : { "2000", "0kbps", "kbps", "1.5mbps", "2 Mbps" })
		EXPECT_THROW(sim::parse_rate_bps(bad, "r"), ScriptError) << bad;
}

} // namespace
