// Fuzzes the bridge's console as its standard input feeds it: arbitrary
// bytes split into lines by the line reader, each line run by the console
// on the live module, and its output made one JSON line as --json-lines
// writes it.
//
// What must hold: the reader never holds more than its bound and gives no
// line longer than one byte over the longest a command may be; a line is
// run or refused with a reason; `sleep` and `watch` stay within their
// bounds; every JSON line parses
// back, on one line, with the line and its output as members; the module
// and the host record no fault.
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "bridge_console.h"
#include "bridge_report.h"
#include "fuzz/harness.h"
#include "line_reader.h"
#include "sim/report/output_file.h"
#include "sim/script/runner.h"

namespace {

using velmar_fuzz::fail;
using velmar_fuzz::Harness;

constexpr unsigned kLinesMax = 256; // lines of one input that are run
constexpr double kSleepMax = 3600;  // s, as the console's help states
constexpr double kWatchMin = 0.1, kWatchMax = 3600;

bridge::Console make_console(std::ostream &out)
{
	bridge::Console c{ out, [](std::ostream &os) { os << "stats\n"; } };
	c.rate = [](const std::string &queue, uint32_t, std::string *err) {
		if (queue == "0")
			return true;
		*err = "no queue " + queue;
		return false;
	};
	c.watch = [](double s) {
		if (s != 0 && !(s >= kWatchMin && s <= kWatchMax))
			fail("watch interval out of bounds");
	};
	return c;
}

// The line --json-lines writes for `line` and its output, read back.
void check_json_line(const std::string &line, const std::string &output)
{
	const std::string j = bridge::json_line(
		{ { "type", "output" }, { "command", line }, { "output", output } });
	if (j.find('\n') != std::string::npos)
		fail("a JSON line holds a newline");
	nlohmann::json back;
	try {
		back = nlohmann::json::parse(j);
	} catch (const nlohmann::json::exception &e) {
		fail(std::string("a JSON line does not parse: ") + e.what());
	}
	if (!back.is_object() || !back["command"].is_string() || !back["output"].is_string())
		fail("a JSON line lost its members");
	bool utf8 = true; // does the line hold only UTF-8? Then it comes back as it was.
	try {
		(void)nlohmann::json(line).dump();
	} catch (const nlohmann::json::type_error &) {
		utf8 = false;
	}
	if (utf8 && back["command"] != line)
		fail("a line of UTF-8 changed in JSON");
}

void run_line(bridge::Console &c, std::ostringstream &out, const std::string &line)
{
	std::string err;
	c.sleep_s = 0;
	const bool ok = bridge::console_line(c, line, &err);
	if (!ok && err.empty())
		fail("a line refused without a reason: " + sim::printable_name(line));
	if (line.size() > sim::kLineMax && ok)
		fail("a line over the bound was run");
	if (!(c.sleep_s >= 0 && c.sleep_s <= kSleepMax))
		fail("sleep out of bounds");
	check_json_line(line, out.str());
	out.str("");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Harness &h = Harness::get();
	h.fresh();
	const int fd = velmar_fuzz::input_fd("console", data, size);
	std::ostringstream out;
	bridge::Console c = make_console(out);
	bridge::LineReader in(fd);
	unsigned lines = 0;
	std::string line;
	while (lines < kLinesMax && !c.quit) {
		const bool open = in.fill();
		if (in.held() > bridge::LineReader::kHeldMax)
			fail("the line reader holds more than its bound");
		bool got = false;
		while (lines < kLinesMax && !c.quit && in.next(&line)) {
			if (line.size() > sim::kLineMax + 1)
				fail("a line longer than the reader gives");
			run_line(c, out, line);
			lines++;
			got = true;
		}
		if (!open && !got)
			break; // the input ended and every line of it was run
	}
	close(fd);
	h.check_violations("console");
	return 0;
}
