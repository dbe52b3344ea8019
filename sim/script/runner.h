// Running a script: line by line, stopping at the first error.
#pragma once
#include <iosfwd>
#include <string>

#include "sim/script/session.h"

namespace sim {

constexpr int kExitScriptError = 2;
constexpr size_t kLineMax = 64 * 1024; // bytes of one script line, its newline not counted

// Runs every line of `in`. On an error prints "NAME:LINE: message" to
// `err` and returns kExitScriptError; otherwise returns 0. A line longer
// than kLineMax is an error, found before more of it is read.
int run_script(Session &s, std::istream &in, const std::string &name, std::ostream &err);

// Before a script runs: each file it will write (plot FILE, report
// --json FILE), as Session::file_path places it, can be written. The
// first that cannot is printed as "NAME:LINE: plot: cannot write PATH:
// reason" and kExitScriptError returned, so that a long run does not end
// in that error; 0 when all can. Nothing is left behind. Lines that do not
// parse are left to the run to report.
int check_outputs(const Session &s, std::istream &in, const std::string &name, std::ostream &err);

// Runs one line as an interactive session does: an error is printed
// ("NAME:LINE: message") and the session goes on. Returns false on error
// (a line longer than kLineMax among them).
bool run_line(Session &s, const std::string &line, const std::string &name, unsigned lineno,
	      std::ostream &err);

} // namespace sim
