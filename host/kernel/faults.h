// Host-side error reports: what the host catches the module (or a driver)
// doing wrong. They never go into the kernel log; tests assert there are none.
#pragma once
#include <string>
#include <vector>

namespace host {

// Records one violation (thread-safe) and echoes it to stderr when echoing is on.
void report(const std::string &what);
std::vector<std::string> violations();
void clear_violations();
void set_violation_echo(bool on);

} // namespace host
