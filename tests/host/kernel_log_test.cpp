// The host's kernel log holds only its latest bytes, as the kernel's log
// buffer does: a module printing for every packet cannot grow it without
// end, and a reader that follows it sees each line once.
#include <gtest/gtest.h>

#include <string>

#include "host/kernel/log.h"
#include "platform/kernel.h"

namespace {

// Lines "line N\n" from `first` while fewer than `first + count`.
std::string print_lines(unsigned first, unsigned count)
{
	std::string all;
	for (unsigned i = first; i < first + count; i++) {
		printk("line %u\n", i);
		all += "line " + std::to_string(i) + "\n";
	}
	return all;
}

class KernelLog : public ::testing::Test {
protected:
	void SetUp() override { host::klog_clear(); }
	void TearDown() override { host::klog_clear(); }
};

TEST_F(KernelLog, HoldsItsLatestWholeLinesWithinItsBound)
{
	// Three times the bound: past the point where printing trims.
	const std::string all = print_lines(0, 3 * host::kKlogMax / 10);
	const std::string held = host::klog_read();
	ASSERT_LE(held.size(), host::kKlogMax);
	EXPECT_GT(held.size(), host::kKlogMax - 16) << "more given up than one line";
	EXPECT_EQ(held, all.substr(all.size() - held.size())) << "not the latest bytes";
	EXPECT_EQ(held.compare(0, 5, "line "), 0) << "the first line held is cut";
	EXPECT_EQ(host::klog_size(), held.size());
}

TEST_F(KernelLog, AFollowerSeesEachLineOnceAndTheLatestAfterAFlood)
{
	uint64_t mark = 0;
	std::string seen, logged;
	for (unsigned round = 0; round < 4; round++) {
		logged += print_lines(round * 1000, 1000);
		seen += host::klog_read_since(&mark);
	}
	EXPECT_EQ(seen, logged);
	EXPECT_EQ(host::klog_read_since(&mark), "");

	// More than the log holds between two reads: the follower gets what is
	// still there, the latest, and nothing twice.
	const std::string flood = print_lines(10'000, 2 * host::kKlogMax / 10);
	const std::string got = host::klog_read_since(&mark);
	ASSERT_LE(got.size(), host::kKlogMax);
	EXPECT_EQ(got, flood.substr(flood.size() - got.size()));

	host::klog_clear(); // dmesg -c: the follower goes on with what comes next
	const std::string after = print_lines(0, 3);
	EXPECT_EQ(host::klog_read_since(&mark), after);
}

} // namespace
