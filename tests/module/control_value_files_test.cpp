// The two value files: "%d" straight into the setting, the CAR file's
// message with the state after the write, and reads that print one line.
#include "module/control_fixture.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

// The CAR file logs one of these after each accepted write, chosen by the setting as it then
// stands and not by the text written.
const char *const kEnable = "set qos_car_ratelimit enable\n";
const char *const kDisable = "set qos_car_ratelimit disable\n";

// One write and all it may affect: the setting before and after, the value returned to the writer
// (a byte count or -EINVAL), and the complete log text, empty where the file prints nothing.
struct ValueWrite {
	const char *name;
	std::string path;
	const char *setting;
	s32 before;
	std::string text;
	long result;
	s32 after;
	std::string log;
};

void PrintTo(const ValueWrite &c, std::ostream *os)
{
	*os << c.name << ": " << quoted(c.text) << " > " << c.path << " (" << c.setting << " was "
	    << c.before << ")";
}

// Seven bytes is the longest write taken; eight are refused with -EINVAL, leaving setting and log
// untouched. Text that "%d" cannot match keeps the old value yet still returns its full length:
// "abc\n" gives 4. A number followed by letters is stored up to the first letter, so "2x\n" stores
// 2. Any nonzero value, negative ones included, counts as enabled.
const ValueWrite kValueWrites[] = {
	{ "CarOneEnables", kCar, "qos_car_enable", 0, "1\n", 2, 1, kEnable },
	{ "CarZeroDisables", kCar, "qos_car_enable", 1, "0\n", 2, 0, kDisable },
	{ "CarMinusOneEnables", kCar, "qos_car_enable", 0, "-1\n", 3, -1, kEnable },
	{ "CarLettersKeepEnabled", kCar, "qos_car_enable", 1, "abc\n", 4, 1, kEnable },
	{ "CarLettersKeepDisabled", kCar, "qos_car_enable", 0, "abc\n", 4, 0, kDisable },
	{ "CarDigitThenLetterStoresDigit", kCar, "qos_car_enable", 0, "2x\n", 3, 2, kEnable },
	{ "CarSevenBytesTaken", kCar, "qos_car_enable", 0, "-123456", 7, -123456, kEnable },
	{ "CarEightBytesRefused", kCar, "qos_car_enable", 0, "1234567\n", -EINVAL, 0, "" },
	{ "CarEmptyWritePrintsState", kCar, "qos_car_enable", 1, "", 0, 1, kEnable },
	{ "CarBlanksBeforeNumber", kCar, "qos_car_enable", 1, " \t 0\n", 5, 0, kDisable },
	{ "DebugFiveSilent", kDebug, "q_info_debug_level", 0, "5\n", 2, 5, "" },
	{ "DebugMinusOne", kDebug, "q_info_debug_level", 0, "-1\n", 3, -1, "" },
	{ "DebugZero", kDebug, "q_info_debug_level", 3, "0\n", 2, 0, "" },
	{ "DebugLettersKeepLevel", kDebug, "q_info_debug_level", 3, "xyz\n", 4, 3, "" },
	{ "DebugDigitThenLetterStoresDigit", kDebug, "q_info_debug_level", 0, "2x\n", 3, 2, "" },
	{ "DebugSevenBytesTaken", kDebug, "q_info_debug_level", 0, "123456\n", 7, 123456, "" },
	{ "DebugEightBytesRefused", kDebug, "q_info_debug_level", 4, "1234567\n", -EINVAL, 4, "" },
	{ "DebugEmptyWrite", kDebug, "q_info_debug_level", 4, "", 0, 4, "" },
};

class ValueFileWrite
	: public ControlTest
	, public testing::WithParamInterface<ValueWrite> {};

} // namespace

TEST_P(ValueFileWrite, StoresAndReports)
{
	const ValueWrite &c = GetParam();
	// Set directly and not through the file, so that the log holds only what the write under test
	// prints.
	setting(c.setting) = c.before;

	long r = host::proc_write(c.path, c.text);

	EXPECT_EQ(r, c.result);
	EXPECT_EQ(setting(c.setting), c.after);
	EXPECT_EQ(host::klog_read(), c.log);
}

INSTANTIATE_TEST_SUITE_P(ValueFiles, ValueFileWrite, testing::ValuesIn(kValueWrites),
			 [](const auto &i) { return std::string(i.param.name); });

TEST_F(ControlTest, ValueWriteChangesOnlyItsSetting)
{
	// The expected state is a copy of the real one with two settings altered, so a change to
	// anything else that state() captures fails the comparison.
	ModuleState expected = state();
	expected.settings[4] = 7; // qos_car_enable
	expected.settings[5] = 9; // q_info_debug_level

	ASSERT_EQ(host::proc_write(kCar, "7\n"), 2);
	ASSERT_EQ(host::proc_write(kDebug, "9\n"), 2);

	EXPECT_TRUE(state() == expected);
}

TEST_F(ControlTest, ValueFileReadsPrintOneLineEachTime)
{
	setting("qos_car_enable") = -1;
	setting("q_info_debug_level") = 2147483647;

	// The log is not cleared between these two reads, so it must hold the line twice: a second
	// read prints again instead of reporting an end of file.
	host::ProcRead car1 = host::proc_read(kCar);
	host::ProcRead car2 = host::proc_read(kCar);
	std::string car_log = host::klog_read_clear();
	host::ProcRead dbg = host::proc_read(kDebug);
	std::string dbg_log = host::klog_read_clear();

	EXPECT_EQ(car1.result, 0);
	EXPECT_EQ(car1.bytes, "");
	EXPECT_EQ(car2.bytes, "");
	EXPECT_EQ(car_log, "-1\n-1\n");
	EXPECT_EQ(dbg.bytes, "");
	EXPECT_EQ(dbg_log, "2147483647\n");
}

TEST_F(ControlTest, WrittenValueReadsBack)
{
	ASSERT_EQ(host::proc_write(kCar, "-1\n"), 3);
	ASSERT_EQ(host::proc_write(kDebug, "-42\n"), 4);
	// Drops the enable message that the CAR write logged; otherwise it would precede the two
	// values read back.
	host::klog_clear();

	host::proc_read(kCar);
	host::proc_read(kDebug);

	EXPECT_EQ(host::klog_read(), "-1\n-42\n");
}
