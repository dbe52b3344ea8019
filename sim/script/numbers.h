// Numbers in script arguments. Every parser names the argument in its error
// so the operator sees which one was wrong.
#pragma once
#include <cstdint>
#include <string>

namespace sim {

// Any unsigned 32-bit value, decimal or 0x hex ("41", "4294967295", "0x30").
uint32_t parse_u32(const std::string &text, const std::string &what);

// A duration with its unit: "250ms", "10s", "1.5s", "20us", "500ns".
// Returns picoseconds. Zero is allowed.
uint64_t parse_duration_ps(const std::string &text, const std::string &what);

// A bit rate with its unit: "64000bps", "2000kbps", "1.5Mbps", "1Gbps"
// (1k = 1000). Returns bits per second; it must be above zero.
uint64_t parse_rate_bps(const std::string &text, const std::string &what);

// "1.5s" style rendering of a picosecond time, for messages.
std::string format_duration(uint64_t ps);

} // namespace sim
