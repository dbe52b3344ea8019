// A fresh host and, for module tests, a freshly loaded module in every test.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/state.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/loader.h"
#include "host/kernel/log.h"

namespace velmar_test {

// Boots the host's kernel and checks at the end that the host saw no fault.
class HostTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// Call in a test that provokes a host report on purpose.
	void expect_violation(const std::string &fragment);

private:
	bool violations_expected_ = false;
};

// HostTest with the module loaded (insmod succeeded) and the log cleared.
class ModuleTest : public HostTest {
protected:
	void SetUp() override;
	void TearDown() override;

	host::Module mod;
	PktRatelimitQueue *table = nullptr; // the module's pktRatelimitGlobal
	PktRatelimitQueue &q(unsigned idx) { return table[idx]; }
	s32 &setting(const char *name) { return *mod.sym<s32>(name); }
	u32 *shaping() { return mod.sym<u32>("shaping_flags"); }
	template <class F> F *fn(const char *name)
	{
		return reinterpret_cast<F *>(mod.symbol(name));
	}
};

} // namespace velmar_test
