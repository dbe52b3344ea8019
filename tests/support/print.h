// Readable values for the parameters of table-driven tests: gtest shows a
// parameter in the test list and in failures through PrintTo, and a struct
// without one prints as raw bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "host/drivers/accounting.h"
#include "host/machine/machine.h"

namespace velmar_test {

// A string as gtest quotes it, escapes and all: "set q_max_len 5\n".
inline std::string quoted(const std::string &s)
{
	return ::testing::PrintToString(s);
}
inline std::string quoted(const char *s)
{
	return s ? quoted(std::string(s)) : "null";
}

inline std::string hex(uint32_t v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "0x%X", v);
	return buf;
}

// The chip as the simulator's `chip` verb takes it.
inline std::string chip_text(const host::ChipConfig &c)
{
	return "chip " + hex(c.chip_id >> 16) + " (id " + hex(c.chip_id) + ") select " +
	       hex(c.clock_select) + " clkcfg " + hex(c.clock_config) + " busdiv " +
	       hex(c.bus_divider);
}

inline const char *outcome_text(host::drivers::SendOutcome o)
{
	switch (o) {
	case host::drivers::SendOutcome::Passed: return "passed";
	case host::drivers::SendOutcome::Queued: return "queued";
	case host::drivers::SendOutcome::Sent: return "sent";
	case host::drivers::SendOutcome::Freed: return "freed";
	case host::drivers::SendOutcome::Violation: return "violation";
	}
	return "?";
}

} // namespace velmar_test
