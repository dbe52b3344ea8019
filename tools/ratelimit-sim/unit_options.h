// Command-line options that take a number, a rate or a duration: each goes
// through the script language's one parser (sim/script/numbers.h), so the
// same units and the same bounds hold on the command line as in a script.
// Each is a CLI11 transform: it checks the text and rewrites it as the plain
// number the option stores.
#pragma once
#include <CLI/CLI.hpp>

namespace options {

// An unsigned 64-bit number, no sign, nothing past 2^64 - 1.
CLI::Validator u64();
// A rate in kbps: a bare number, or with a unit (2mbit, 1.5Mbps).
CLI::Validator rate_kbps();
// A duration in seconds: a bare number, or with a unit (250ms, 2min), up
// to `max_s`.
CLI::Validator seconds(double max_s);

} // namespace options
