#include "unit_options.h"

#include <cstdio>
#include <string>

#include "sim/script/error.h"
#include "sim/script/numbers.h"

namespace options {
namespace {

constexpr char kWhat[] = "value";

// Runs `parse` on the option's text; the message drops the parser's
// "value: ", since CLI11 puts the option's own name in front of it.
template <class Parse> CLI::Validator transform(const char *desc, Parse parse)
{
	return CLI::Validator(
		[parse](std::string &text) -> std::string {
			try {
				text = parse(text);
				return "";
			} catch (const sim::ScriptError &e) {
				std::string m = e.what();
				return m.compare(0, sizeof kWhat + 1, std::string(kWhat) + ": ") ==
						       0 ?
					       m.substr(sizeof kWhat + 1) :
					       m;
			}
		},
		desc);
}

} // namespace

CLI::Validator u64()
{
	return transform("UINT64", [](const std::string &t) {
		return std::to_string(sim::parse_u64(t, kWhat));
	});
}

CLI::Validator rate_kbps()
{
	return transform("KBPS", [](const std::string &t) {
		return std::to_string(sim::parse_rate_kbps(t, kWhat));
	});
}

CLI::Validator seconds(double max_s)
{
	return transform("SECONDS", [max_s](const std::string &t) {
		char buf[40];
		std::snprintf(buf, sizeof buf, "%.17g", sim::parse_seconds(t, kWhat, max_s));
		return std::string(buf);
	});
}

} // namespace options
