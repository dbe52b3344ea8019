// Numbers in script and command-line arguments: the one parser for counts,
// rates and durations. Every parser names the argument in its error so the
// operator sees which one was wrong.
//
// Rates are in bits per second throughout. Besides this tool's own forms
// (bps, kbps, Kbps, Mbps, Gbps, all of them bits) it takes tc's bit units
// bit, kbit, mbit, gbit in any case. tc's "kbps" and "mbps" mean bytes per
// second; here "kbps" keeps its meaning of kilobits, and lower-case "mbps"
// and "gbps" are refused with that said, rather than read either way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Any unsigned 32-bit value, decimal or 0x hex ("41", "4294967295", "0x30").
uint32_t parse_u32(const std::string &text, const std::string &what);

// parse_u32, refused above `max` with the bound in the error.
uint32_t parse_count(const std::string &text, const std::string &what, uint32_t max);

// A packet length in bytes: parse_u32, refused above kPacketLenMax (a
// cost in bits the module could not hold in 32 bits).
uint32_t parse_packet_len(const std::string &text, const std::string &what);

// Any unsigned 64-bit value in decimal ("18446744073709551615"); no sign.
uint64_t parse_u64(const std::string &text, const std::string &what);

// A duration with its unit: "250ms", "10s", "1.5s", "20us", "500ns", "2min",
// and tc's "sec", "msec", "usec", "nsec" (also with a plural s); units in
// any case. Returns picoseconds. Zero is allowed; a duration other than 0
// below 1 ps is refused, since it would become 0.
uint64_t parse_duration_ps(const std::string &text, const std::string &what);

// A duration in seconds: a bare number ("1.5") is seconds, or any form
// parse_duration_ps takes. Refused above `max_s`, with the bound in the error.
double parse_seconds(const std::string &text, const std::string &what, double max_s);

// A bit rate with its unit: "64000bps", "2000kbps", "1.5Mbps", "1Gbps",
// "10mbit", "1GBit" (1k = 1000). Returns bits per second; it must be at
// least 1 bit/s.
uint64_t parse_rate_bps(const std::string &text, const std::string &what);

// A rate in kbps, as the module takes it: a bare number is kbps ("2000",
// decimal or 0x hex), or a rate with a unit that is a whole number of kbps
// and fits in 32 bits ("2mbit", "1.5Mbps"). Zero is allowed (not limited);
// a rate other than 0 below 1 kbps ("0.5bit", "999bit") is refused rather
// than made 0.
uint32_t parse_rate_kbps(const std::string &text, const std::string &what);

// "1.5s" style rendering of a picosecond time, for messages.
std::string format_duration(uint64_t ps);

// A word of the operator's input as an error message quotes it: cut to
// its first 40 bytes and "..." when longer.
std::string excerpt(const std::string &word);

// The one of `names` the operator most likely meant by `word`: one or two
// edits away (an insert, a delete, a replace, a swap of neighbours; only
// one for a word of up to three bytes), the nearest, and of two as near
// the one that begins with the word; empty when none
// is that near, or the word is longer than 64 bytes.
std::string near_miss(const std::string &word, const std::vector<std::string> &names);

// What the help says about units, for every command that takes them.
extern const char kUnitsHelp[];

} // namespace sim
