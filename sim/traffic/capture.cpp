/*
 * Turns a capture file into the two arrays a replay walks: wire lengths and nanoseconds since the
 * first frame. One loop pulls frames from libpcap, checks each against the limits and only then
 * appends to both arrays, so they stay equally long. A failure on the way throws CaptureError and
 * the frames read so far are dropped.
 */
#include "sim/traffic/capture.h"

#include <pcap/pcap.h>

#include <memory>

namespace sim {
namespace {

struct PcapClose {
	void operator()(pcap_t *p) const { pcap_close(p); }
};

// libpcap's messages often begin with the file name; the caller names it.
std::string without_path(const std::string &msg, const std::string &path)
{
	const std::string prefix = path + ": ";
	return msg.compare(0, prefix.size(), prefix) == 0 ? msg.substr(prefix.size()) : msg;
}

} // namespace

Capture read_capture(const std::string &path)
{
	char err[PCAP_ERRBUF_SIZE] = "";
	std::unique_ptr<pcap_t, PcapClose> p(pcap_open_offline_with_tstamp_precision(
		path.c_str(), PCAP_TSTAMP_PRECISION_NANO, err));
	if (!p)
		throw CaptureError(path + ": " + without_path(err, path));
	Capture c;
	c.path = path;
	uint64_t first = 0, prev = 0;
	for (;;) {
		pcap_pkthdr *h;
		const u_char *data;
		int r = pcap_next_ex(p.get(), &h, &data);
		if (r == PCAP_ERROR_BREAK)
			break; // end of file
		// Counts from 1 and includes the frame just asked for, so an error names the frame that
		// failed, not the last good one.
		uint64_t n = c.frames() + 1;
		if (r != 1)
			throw CaptureError(path + ": frame " + std::to_string(n) + ": " +
					   without_path(pcap_geterr(p.get()), path));
		if (n > Capture::kMaxFrames)
			throw CaptureError(path + ": more than " +
					   std::to_string(Capture::kMaxFrames) +
					   " frames (the most a replay holds)");
		if (h->len == 0 || h->len > Capture::kMaxFrameLen)
			throw CaptureError(path + ": frame " + std::to_string(n) + " has length " +
					   std::to_string(h->len) + " (1 to " +
					   std::to_string(Capture::kMaxFrameLen) + " bytes)");
		// ns: libpcap gives the fraction in ns (the precision asked for).
		constexpr uint64_t kMaxSeconds = UINT64_MAX / 1'000'000'000 - 1;
		// The limit on seconds is one below the quotient, so that seconds × 10^9 plus a fraction
		// under 10^9 still fits in 64 bits.
		if (h->ts.tv_sec < 0 || uint64_t(h->ts.tv_sec) > kMaxSeconds || h->ts.tv_usec < 0 ||
		    h->ts.tv_usec >= 1'000'000'000)
			throw CaptureError(path + ": frame " + std::to_string(n) +
					   " has a time stamp out of range");
		uint64_t t = uint64_t(h->ts.tv_sec) * 1'000'000'000 + uint64_t(h->ts.tv_usec);
		if (n == 1)
			first = t;
		uint64_t at = t >= first ? t - first : 0;
		// Stamps 100, 250, 180 become 0, 150, 150, with one frame counted as reordered.
		if (at < prev) {
			c.reordered++;
			at = prev;
		}
		prev = at;
		c.at_ns.push_back(at);
		c.len.push_back(h->len);
		c.bytes += h->len;
	}
	if (c.frames() == 0)
		throw CaptureError(path + ": the capture holds no frame");
	return c;
}

} // namespace sim
