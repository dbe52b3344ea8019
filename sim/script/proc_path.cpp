/*
 * Strips the /proc/ prefix and looks the rest up among the proc entries, so a caller gets a path
 * that existed at the check; a failed lookup suggests the nearest entry.
 */
#include "sim/script/proc_path.h"

#include "host/kernel/proc.h"
#include "sim/script/error.h"
#include "sim/script/numbers.h"

namespace sim {

std::string proc_path(const std::string &file, const std::string &who)
{
	static const std::string kProcRoot = "/proc/";
	// The size test refuses a bare "/proc/", which would leave nothing to look up.
	if (file.compare(0, kProcRoot.size(), kProcRoot) != 0 || file.size() == kProcRoot.size())
		throw ScriptError(who + ": " + file +
				  ": only files under /proc are reachable here");
	std::string p = file.substr(kProcRoot.size());
	if (!host::proc_exists(p)) {
		const std::string meant = near_miss(p, host::proc_list());
		throw ScriptError(who + ": " + file + ": No such file or directory" +
				  (meant.empty() ? "" : " (did you mean /proc/" + meant + "?)"));
	}
	return p;
}

} // namespace sim
