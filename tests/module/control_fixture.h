// A loaded module plus what the control-file tests need: the paths, a
// snapshot of everything a write may change, and the kernel log in lines.
#pragma once
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/kernel/proc.h"
#include "support/fixture.h"

namespace velmar_test {

inline const std::string kQdmaRate = "velmar/softqdma_ratelimit";
inline const std::string kQdmaInfo = "velmar/softqdma_q_info";
inline const std::string kQueueInfo = "velmar/soft_ratelimit_q_info";
inline const std::string kDebug = "velmar/soft_ratelimit_q_info_debug";
inline const std::string kConfig = "velmar/soft_ratelimit_config";
inline const std::string kCar = "velmar/soft_ratelimit_qos_car";

inline constexpr const char *kSettings[] = {
	"q_max_len",  "q_soft_qdma_max_len", "q_update_token_interval",
	"rate_delta", "qos_car_enable",	     "q_info_debug_level",
};

// Everything a control-file write may change.
struct ModuleState {
	std::array<s32, 6> settings{};
	std::array<u32, 41> shaping{};
	std::vector<unsigned char> table;

	bool operator==(const ModuleState &) const = default;
};

inline std::vector<std::string> log_lines(const std::string &log)
{
	std::vector<std::string> out;
	size_t from = 0;
	for (size_t nl; (nl = log.find('\n', from)) != std::string::npos; from = nl + 1)
		out.push_back(log.substr(from, nl - from));
	if (from < log.size())
		out.push_back(log.substr(from)); // an unterminated tail
	return out;
}

class ControlTest : public ModuleTest {
protected:
	ModuleState state()
	{
		ModuleState s;
		for (size_t i = 0; i < s.settings.size(); i++)
			s.settings[i] = setting(kSettings[i]);
		std::memcpy(s.shaping.data(), shaping(), sizeof(u32) * s.shaping.size());
		const auto *t = reinterpret_cast<const unsigned char *>(table);
		s.table.assign(t, t + sizeof(PktRatelimitQueue) * 41);
		return s;
	}
};

} // namespace velmar_test
