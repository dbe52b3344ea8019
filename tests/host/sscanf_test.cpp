// The kernel's sscanf, which the module's control files parse with: the
// cases where it differs from the C library's are the ones that matter.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/kernel/libk.h"
#include "host/kernel/proc.h"
#include "support/fixture.h"
#include "support/print.h"

namespace {

// This file's own sscanf calls would reach the C library's; the module's
// reach the host's, which this calls.
int ksscanf(const char *buf, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = host::kernel_vsscanf(buf, fmt, ap);
	va_end(ap);
	return n;
}

struct IntCase {
	const char *text;
	int converted; // items stored
	int value;     // value after the scan (starts at 77)
};

void PrintTo(const IntCase &c, std::ostream *os)
{
	*os << velmar_test::quoted(c.text);
}

class KernelScanInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(KernelScanInt, PercentD)
{
	int v = 77;
	EXPECT_EQ(ksscanf(GetParam().text, "%d", &v), GetParam().converted);
	EXPECT_EQ(v, GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(
	Cases, KernelScanInt,
	::testing::Values(IntCase{ "5\n", 1, 5 }, IntCase{ "  -12x", 1, -12 },
			  IntCase{ "2x", 1, 2 },
			  IntCase{ "+5", 0, 77 }, // no plus sign in the kernel's scan
			  IntCase{ "-", 0, 77 }, IntCase{ "abc\n", 0, 77 }, IntCase{ "", 0, 77 },
			  IntCase{ "\xA0"
				   "7",
				   1, 7 }, // 0xA0 is white space to the kernel
			  IntCase{ "2147483648", 1, INT32_MIN }, // wraps modulo 2^32
			  IntCase{ "4294967396", 1, 100 },
			  IntCase{ "99999999999999999999", 1,
				   1661992959 }, // wraps, never saturates
			  IntCase{ "-4294967295", 1, 1 }),
	[](const ::testing::TestParamInfo<IntCase> &i) {
		return "Case" + std::to_string(i.index);
	});

TEST(KernelScan, CommandKeyValueWithBoundedStrings)
{
	char cmd[8] = {}, key[32] = {};
	int value = 0;

	EXPECT_EQ(ksscanf(" set \t q_max_len\n 512 tail", "%7s %31s %d", cmd, key, &value), 3);
	EXPECT_EQ(std::string(cmd), "set");
	EXPECT_EQ(std::string(key), "q_max_len");
	EXPECT_EQ(value, 512);

	char c2[8] = {}, k2[32] = {};
	EXPECT_EQ(ksscanf("abcdefghij", "%7s %31s %d", c2, k2, &value), 2);
	EXPECT_EQ(std::string(c2), "abcdefg"); // the width bounds the copy
	EXPECT_EQ(std::string(k2), "hij");

	char c3[8] = {}, k3[32] = {};
	EXPECT_EQ(ksscanf("get", "%7s %31s %d", c3, k3, &value), 1);
	EXPECT_EQ(std::string(k3), ""); // the scan stops when the input runs out
}

TEST(KernelScan, UnsignedHexAndLiterals)
{
	unsigned u = 0, x = 0;
	EXPECT_EQ(ksscanf("4294967295 0x1F", "%u %x", &u, &x), 2);
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(x, 0x1Fu);
	int a = 0, b = 0;
	EXPECT_EQ(ksscanf("3:4", "%d:%d", &a, &b), 2);
	EXPECT_EQ(b, 4);
	EXPECT_EQ(ksscanf("3-4", "%d:%d", &a, &b), 1);
}

} // namespace

namespace {

class ModuleScan : public velmar_test::ModuleTest {};

// The module binds to the kernel's scan, not the C library's: a plus sign
// converts nothing, so the level keeps its value.
TEST_F(ModuleScan, TheModulesControlFilesUseTheKernelsScan)
{
	ASSERT_EQ(host::proc_write("velmar/soft_ratelimit_q_info_debug", "4\n"), 2);
	EXPECT_EQ(host::proc_write("velmar/soft_ratelimit_q_info_debug", "+5\n"), 3);
	EXPECT_EQ(setting("q_info_debug_level"), 4);
}

} // namespace
