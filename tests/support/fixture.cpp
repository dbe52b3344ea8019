/*
 * Resets the host before each test and turns violations left at its end into failures, with the
 * module loaded in between for module tests.
 */
#include "support/fixture.h"

namespace velmar_test {

void HostTest::SetUp()
{
	host::kernel_reset();
}

void HostTest::TearDown()
{
	std::vector<std::string> v = host::violations();
	if (!violations_expected_) {
		for (const std::string &s : v)
			ADD_FAILURE() << "host violation: " << s;
	}
	host::clear_violations();
}

void HostTest::expect_violation(const std::string &fragment)
{
	// Waives every report at TearDown, not only those containing the fragment.
	violations_expected_ = true;
	bool found = false;
	for (const std::string &s : host::violations())
		found |= s.find(fragment) != std::string::npos;
	EXPECT_TRUE(found) << "no host violation mentioning '" << fragment << "'";
}

void ModuleTest::SetUp()
{
	HostTest::SetUp();
	ASSERT_EQ(mod.insmod(), 0) << host::klog_read();
	table = mod.queue_table();
	ASSERT_NE(table, nullptr);
	host::klog_clear();
}

void ModuleTest::TearDown()
{
	// Unloading comes first so that violations the unload reports still reach the base check.
	mod.rmmod();
	HostTest::TearDown();
}

} // namespace velmar_test
