// What all control files share: the write limit (compared unsigned, checked
// before anything else), the copy from user memory and its failures, the
// count returned, and what the platform does for a missing handler.
#include "module/control_fixture.h"

#include "host/kernel/uaccess.h"
#include "support/print.h"

using namespace velmar_test;

namespace {

struct WritableFile {
	const char *name;
	std::string path;
	unsigned long limit; // bytes: a write must be shorter
	char fill;	     // a byte that keeps any length harmless to the file
};

void PrintTo(const WritableFile &c, std::ostream *os)
{
	*os << c.name << ": " << c.path << ", limit " << c.limit;
}

const WritableFile kWritable[] = {
	{ "QdmaRate", kQdmaRate, 32, '0' },
	{ "Debug", kDebug, 8, ' ' },
	{ "Config", kConfig, 64, ' ' },
	{ "Car", kCar, 8, ' ' },
};

std::string file_name(const testing::TestParamInfo<WritableFile> &i)
{
	return i.param.name;
}

class WriteConvention
	: public ControlTest
	, public testing::WithParamInterface<WritableFile> {};

} // namespace

TEST_P(WriteConvention, LimitMinusOneIsTaken)
{
	const WritableFile &f = GetParam();

	long r = host::proc_write(f.path, std::string(f.limit - 1, f.fill));

	EXPECT_EQ(r, static_cast<long>(f.limit - 1));
}

TEST_P(WriteConvention, LimitAndBeyondRefusedBeforeAnything)
{
	const WritableFile &f = GetParam();
	const ModuleState before = state();

	for (unsigned long n : { f.limit, f.limit + 1 }) {
		EXPECT_EQ(host::proc_write(f.path, std::string(n, f.fill)), -EINVAL) << n;
	}
	// A count that is negative as a signed number must not slip through.
	host::user_fault_next_copy(); // a copy would fail; the refusal comes first
	EXPECT_EQ(host::proc_write_at(f.path, host::kUserBase, ~0ul), -EINVAL);

	EXPECT_EQ(host::klog_read(), "");
	EXPECT_TRUE(state() == before);
}

TEST_P(WriteConvention, InvalidUserAddressGivesEfault)
{
	const WritableFile &f = GetParam();
	const ModuleState before = state();

	EXPECT_EQ(host::proc_write_at(f.path, 0x10, 2), -EFAULT);	     // below user space
	EXPECT_EQ(host::proc_write_at(f.path, host::kTaskSize, 2), -EFAULT); // kernel space

	EXPECT_EQ(host::klog_read(), "");
	EXPECT_TRUE(state() == before);
}

TEST_P(WriteConvention, RangeRunningPastItsMappingGivesEfault)
{
	const WritableFile &f = GetParam();
	const ModuleState before = state();
	uint64_t addr = host::user_map("1\n"); // the rest of the range is unmapped

	EXPECT_EQ(host::proc_write_at(f.path, addr, 5), -EFAULT);

	host::user_unmap(addr);
	EXPECT_EQ(host::klog_read(), "");
	EXPECT_TRUE(state() == before);
}

TEST_P(WriteConvention, FaultingCopyGivesEfault)
{
	const WritableFile &f = GetParam();
	const ModuleState before = state();
	host::user_fault_next_copy();

	EXPECT_EQ(host::proc_write(f.path, "1\n"), -EFAULT);

	EXPECT_EQ(host::klog_read(), "");
	EXPECT_TRUE(state() == before);
}

INSTANTIATE_TEST_SUITE_P(ControlFiles, WriteConvention, testing::ValuesIn(kWritable), file_name);

TEST_F(ControlTest, ReadsReturnNothingToTheReader)
{
	for (const std::string &path : { kQdmaRate, kQdmaInfo, kQueueInfo, kDebug, kCar }) {
		host::ProcRead r = host::proc_read(path);

		EXPECT_EQ(r.result, 0) << path;
		EXPECT_EQ(r.bytes, "") << path;
		EXPECT_NE(host::klog_read_clear(), "") << path << ": the report goes to the log";
	}
}

// The platform answers for a handler the module does not give: a read of the
// configuration file reads as empty, a write of a dump is -EIO.
TEST_F(ControlTest, MissingHandlersGetWhatThePlatformDoes)
{
	const ModuleState before = state();

	host::ProcRead r = host::proc_read(kConfig);
	long wq = host::proc_write(kQueueInfo, "1\n");
	long wd = host::proc_write(kQdmaInfo, "1\n");

	EXPECT_EQ(r.result, 0);
	EXPECT_EQ(r.bytes, "");
	EXPECT_EQ(wq, -EIO);
	EXPECT_EQ(wd, -EIO);
	EXPECT_EQ(host::klog_read(), "");
	EXPECT_TRUE(state() == before);
}
