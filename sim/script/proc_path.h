// Where a script's file names may lead: only to existing proc entries.
#pragma once
#include <string>

namespace sim {

// "/proc/velmar/x" -> "velmar/x", the path the proc file system knows.
// Throws ScriptError, naming `who`, for anything outside /proc or missing.
std::string proc_path(const std::string &file, const std::string &who);

} // namespace sim
