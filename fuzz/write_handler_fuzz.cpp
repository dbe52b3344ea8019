// Fuzzes one control file's write handler through the host's proc layer:
// arbitrary bytes, arbitrary counts, addresses inside and outside user
// memory, faulting copies. Built once per file (VELMAR_FUZZ_FILE selects it).
//
// Input: one flag byte, then (per flag) a count and an address, then the
// bytes placed in user memory.
//   bit 0: explicit count (8 bytes) instead of the byte count
//   bit 1: explicit user address (4 bytes) instead of the mapping's
//   bit 2: the copy faults
//   bit 3: read the file back afterwards
//
// What must hold: the result is -22 for a count of the limit or more, -14
// for a copy that cannot be completed, else the count; a refused write
// changes nothing and prints nothing; an accepted one prints only the
// file's own messages and leaves its setting as the scan of the text says.
#include <cstdint>
#include <cstring>
#include <optional>
#include <regex>

#include "fuzz/harness.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/kernel/uaccess.h"

namespace {

using velmar_fuzz::fail;
using velmar_fuzz::Harness;

enum File { QdmaRate, QInfoDebug, Config, QosCar };

struct FileRule {
	const char *path;
	unsigned long limit; // bytes: a write must be shorter
	const char *log;     // the whole log of an accepted write matches this
};

const FileRule files[] = {
	{ "velmar/softqdma_ratelimit", 32,
	  "(echo ratelimit\\(kbps\\) > /proc/velmar/softqdma_ratelimit\\n"
	  "Example:echo 100000 > /proc/velmar/softqdma_ratelimit\\n)?" },
	{ "velmar/soft_ratelimit_q_info_debug", 8, "" },
	{ "velmar/soft_ratelimit_config", 64,
	  "|cmd error\\n|q_max_len:-?[0-9]+\\n|q_soft_qdma_max_len:-?[0-9]+\\n"
	  "|q_token_update_interval:-?[0-9]+ us\\n|rate_delta:-?[0-9]+%\\n"
	  "|q_update_token_interval:-?[0-9]+ out of range 1~[0-9]+ us\\n" },
	{ "velmar/soft_ratelimit_qos_car", 8, "set qos_car_ratelimit (enable|disable)\\n" },
};

constexpr File kFile = static_cast<File>(VELMAR_FUZZ_FILE);
const FileRule &target = files[kFile];

// "%d" as the kernel's scan reads it: its white space (0xA0 among it), an
// optional minus sign, digits; a number that does not fit wraps modulo 2^32.
// nullopt: nothing converts. overflow is kept for callers and never set.
std::optional<long long> scan_d(const std::string &text, bool &overflow)
{
	size_t i = 0;
	overflow = false;
	auto space = [](unsigned char c) {
		return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0;
	};
	while (i < text.size() && space(static_cast<unsigned char>(text[i])))
		i++;
	bool neg = false;
	if (i + 1 < text.size() && text[i] == '-' && text[i + 1] >= '0' && text[i + 1] <= '9') {
		neg = true;
		i++;
	}
	if (i >= text.size() || text[i] < '0' || text[i] > '9')
		return std::nullopt;
	uint64_t v = 0;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
		v = v * 10 + static_cast<uint64_t>(text[i] - '0');
	if (neg)
		v = 0 - v;
	return static_cast<int32_t>(static_cast<uint32_t>(v));
}

struct Snapshot {
	s32 settings[6];
	PktRatelimitQueue q40;
	u32 shaping40;
	bool operator==(const Snapshot &o) const
	{
		return std::memcmp(this, &o, sizeof(*this)) == 0;
	}
};

const char *const setting_names[6] = {
	"q_max_len",  "q_soft_qdma_max_len", "q_update_token_interval",
	"rate_delta", "qos_car_enable",	     "q_info_debug_level"
};

Snapshot snap(Harness &h)
{
	Snapshot s;
	std::memset(&s, 0, sizeof(s));
	for (int i = 0; i < 6; i++)
		s.settings[i] = h.setting(setting_names[i]);
	s.q40 = h.q(SOFT_QDMA_QUEUE_IDX);
	s.shaping40 = h.shaping()[SOFT_QDMA_QUEUE_IDX];
	return s;
}

// The text the handler sees: the copied bytes up to the first zero byte.
std::string handler_text(const std::string &bytes, unsigned long count)
{
	std::string t = bytes.substr(0, count);
	size_t z = t.find('\0');
	return z == std::string::npos ? t : t.substr(0, z);
}

void check_accepted(Harness &h, const Snapshot &before, const std::string &text,
		    const std::string &log)
{
	static const std::regex allowed(target.log);
	if (!std::regex_match(log, allowed))
		fail("unexpected kernel log for " + std::string(target.path) + ": [" + log + "]");
	bool overflow = false;
	std::optional<long long> v = scan_d(text, overflow);
	Snapshot after = snap(h);
	switch (kFile) {
	case QosCar:
	case QInfoDebug: {
		int idx = kFile == QosCar ? 4 : 5;
		s32 now = after.settings[idx];
		if (!v && now != before.settings[idx])
			fail("a text without a number changed the setting");
		if (v && !overflow && now != *v)
			fail("setting is " + std::to_string(now) + ", text says " +
			     std::to_string(*v));
		if (kFile == QosCar && log != (now ? "set qos_car_ratelimit enable\n" :
						     "set qos_car_ratelimit disable\n"))
			fail("CAR message does not show the state after the write");
		break;
	}
	case QdmaRate: {
		const PktRatelimitQueue &q = after.q40;
		if (q.rate > 1000000)
			fail("queue 40 took a rate above 1000000: " + std::to_string(q.rate));
		if (!log.empty()) {
			if (!(before.q40.rate == q.rate && before.q40.rate_limit == q.rate_limit))
				fail("a refused rate changed queue 40");
			break;
		}
		long long want = v ? *v : 0;
		if (!overflow && q.rate != static_cast<u32>(want))
			fail("queue 40 rate " + std::to_string(q.rate) + ", text says " +
			     std::to_string(want));
		if (q.q_len != 0 || q.head || after.shaping40 || q.q_token != q.token_max)
			fail("an accepted rate left queue 40 with a backlog, in shaping or without a full bucket");
		break;
	}
	case Config:
		if (after.settings[4] != before.settings[4] ||
		    after.settings[5] != before.settings[5])
			fail("the configuration file changed a value file's setting");
		if (std::memcmp(&after.q40, &before.q40, sizeof(after.q40)) != 0)
			fail("the configuration file changed queue 40");
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Harness &h = Harness::get();
	velmar_fuzz::Input in(data, size);
	h.fresh();

	uint8_t flags = in.u8();
	uint64_t count_in = (flags & 1) ? in.u64() : 0;
	uint32_t addr_in = (flags & 2) ? in.u32() : 0;
	std::string bytes = in.rest();
	unsigned long count = (flags & 1) ? static_cast<unsigned long>(count_in) : bytes.size();

	uint64_t base = host::user_map(bytes);
	uint64_t addr = (flags & 2) ? addr_in : base;
	if (flags & 4)
		host::user_fault_next_copy();
	// Whether the whole range lies in the one mapping.
	bool in_map = addr >= base && addr - base <= bytes.size() &&
		      count <= bytes.size() - (addr - base);
	bool copies = count == 0 || (!(flags & 4) && in_map && bytes.size() > 0);
	Snapshot before = snap(h);

	long r = host::proc_write_at(target.path, addr, count);
	std::string log = host::klog_read_clear();

	if (count >= target.limit) {
		if (r != -22)
			fail("a count of " + std::to_string(count) + " gave " + std::to_string(r) +
			     ", not -22");
	} else if (!copies) {
		if (r != -14)
			fail("a copy that cannot complete gave " + std::to_string(r) + ", not -14");
	} else if (r != static_cast<long>(count)) {
		fail("an accepted write of " + std::to_string(count) + " returned " +
		     std::to_string(r));
	}
	if (r < 0) {
		if (!log.empty())
			fail("a refused write printed: [" + log + "]");
		if (!(snap(h) == before))
			fail("a refused write changed the module");
	} else {
		std::string text =
			(flags & 2) ? bytes.substr(std::min<size_t>(addr - base, bytes.size())) :
				      bytes;
		check_accepted(h, before, handler_text(text, count), log);
	}
	if (flags & 8)
		host::proc_read(target.path);
	host::user_unmap(base);
	h.check_violations("after the write");
	return 0;
}
