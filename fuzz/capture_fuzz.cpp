// Fuzzes the reading of a field capture (traffic ... pcap FILE): arbitrary
// bytes as a pcap or pcapng file, through libpcap and the replay's own
// checks.
//
// What must hold: the file is refused with a CaptureError, or read into
// at least one frame, within the frame bound, every length 1 to
// kMaxFrameLen, times never decreasing from 0, and the byte total their
// sum.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "sim/traffic/capture.h"

namespace {

[[noreturn]] void fail(const char *what)
{
	std::fprintf(stderr, "capture fuzz: %s\n", what);
	std::abort();
}

void check(const sim::Capture &c)
{
	if (c.frames() == 0 || c.frames() > sim::Capture::kMaxFrames ||
	    c.at_ns.size() != c.frames())
		fail("frame count");
	if (c.at_ns[0] != 0)
		fail("the first frame is not at 0");
	uint64_t bytes = 0;
	for (size_t i = 0; i < c.frames(); i++) {
		if (c.len[i] == 0 || c.len[i] > sim::Capture::kMaxFrameLen)
			fail("frame length out of bounds");
		if (i && c.at_ns[i] < c.at_ns[i - 1])
			fail("time goes back");
		bytes += c.len[i];
	}
	if (bytes != c.bytes)
		fail("byte total");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	int fd = velmar_fuzz::input_fd("capture", data, size);
	try {
		check(sim::read_capture("/proc/self/fd/" + std::to_string(fd)));
	} catch (const sim::CaptureError &) {
		// refused, as a damaged file must be
	}
	close(fd);
	return 0;
}
