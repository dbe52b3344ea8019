// The manual page ratelimit-sim.1, in roff, from the same text as --help:
// the description and options of the command line, and the command
// reference by section.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "sim/script/session.h"

// The last paragraph of --help and the manual's EXIT STATUS.
constexpr const char *kExitStatusText = "0 success, 1 the host caught a fault, 2 a script error.";

// `bridge_help` is the text of ratelimit-sim bridge --help, shown as it is.
std::string manual_page(const CLI::App &app, const std::vector<sim::Session::HelpSection> &sections,
			const std::string &bridge_help, const std::string &version);
