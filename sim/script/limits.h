// What one command may ask for at most, and the text that states every
// bound of the script language for --help and the manual page.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kSendsMax = 10'000'000;     // packets one send command sends, at most
constexpr uint32_t kTicksMax = 10'000'000;     // periods one tick command runs, at most
constexpr uint32_t kIrqsMax = 10'000'000;      // interrupts one irq command raises, at most
constexpr uint64_t kModuleHeldMax = 4'000'000; // packets the module holds at once (~300 MB)
constexpr uint64_t kOnOffMax =
	1'000'000ull * 1'000'000'000'000ull; // ps: 1000000 s, the longest ON or OFF

// The bounds, one paragraph: lines, counts, rates, captures, time.
std::string limits_help();

} // namespace sim
