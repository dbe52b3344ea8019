#include "sim/traffic/capture.h"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "sim/report/output_file.h"

namespace sim {
namespace {

constexpr int kPcapMajor = 2; // pcap files; libpcap gives pcapng's own version (1)
constexpr uint64_t kNsPerS = 1'000'000'000;

struct PcapClose {
	void operator()(pcap_t *p) const { pcap_close(p); }
};
using Pcap = std::unique_ptr<pcap_t, PcapClose>;

// libpcap's messages often begin with the file name; the caller names it.
std::string without_path(const std::string &msg, const std::string &path)
{
	const std::string prefix = path + ": ";
	return msg.compare(0, prefix.size(), prefix) == 0 ? msg.substr(prefix.size()) : msg;
}

uint64_t ns_of(const timespec &t)
{
	return uint64_t(t.tv_sec) * kNsPerS + uint64_t(t.tv_nsec);
}

void take_id(const struct stat &st, Capture *c)
{
	c->dev = st.st_dev;
	c->ino = st.st_ino;
	c->size = uint64_t(st.st_size);
	c->mtime_ns = ns_of(st.st_mtim);
}

// `path` opened for libpcap, once it is known to be a regular file: opening
// does not wait (a FIFO without a writer would hold it for ever), and a
// FIFO or a device (/dev/zero) is refused before a byte is read.
Pcap open_capture(const std::string &path, Capture *c)
{
	if (path.find('\0') != std::string::npos)
		throw CaptureError(printable_name(path) + ": the name holds a NUL byte");
	int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw CaptureError(path + ": " + std::strerror(errno));
	struct stat st {};
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		close(fd);
		throw CaptureError(path + ": not a regular file (a capture is read from a file)");
	}
	take_id(st, c);
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
	FILE *f = fdopen(fd, "rb");
	if (!f) {
		close(fd);
		throw CaptureError(path + ": " + std::strerror(errno));
	}
	char err[PCAP_ERRBUF_SIZE] = "";
	Pcap p(pcap_fopen_offline_with_tstamp_precision(f, PCAP_TSTAMP_PRECISION_NANO, err));
	if (!p) {
		std::fclose(f); // libpcap closes it only once it has taken it
		throw CaptureError(path + ": " + without_path(err, path));
	}
	return p;
}

// ns of a frame's time stamp (libpcap gives the fraction in ns, the
// precision asked for). A pcap file holds the seconds in 32 unsigned bits,
// which libpcap hands on sign-extended: they are taken back as stored.
bool stamp_ns(const pcap_pkthdr &h, bool pcap_file, uint64_t *ns)
{
	constexpr uint64_t kMaxSeconds = UINT64_MAX / kNsPerS - 1;
	int64_t sec = h.ts.tv_sec;
	if (pcap_file && sec < 0 && sec >= INT32_MIN)
		sec = int64_t(uint32_t(sec));
	if (sec < 0 || uint64_t(sec) > kMaxSeconds || h.ts.tv_usec < 0 ||
	    uint64_t(h.ts.tv_usec) >= kNsPerS)
		return false;
	*ns = uint64_t(sec) * kNsPerS + uint64_t(h.ts.tv_usec);
	return true;
}

std::string frames_bound(uint64_t max_frames)
{
	if (max_frames >= Capture::kMaxFrames)
		return "more than " + std::to_string(Capture::kMaxFrames) +
		       " frames (the most a replay holds)";
	return "more than " + std::to_string(max_frames) +
	       " frames, the room the other replays leave (" +
	       std::to_string(Capture::kMaxFramesHeld) + " frames in all)";
}

// Frame `n` (1 is the first) at `t` ns, `len` bytes on the wire.
// `latest` is the latest time stamp so far.
void add_frame(Capture &c, uint64_t n, uint64_t t, uint32_t len, uint64_t *first, uint64_t *latest)
{
	if (n == 1)
		*first = *latest = t;
	if (t < *latest) {
		if (c.reordered++ == 0)
			c.first_reordered = n;
		t = *latest;
	}
	*latest = t;
	c.at_ns.push_back(t - *first);
	c.len.push_back(len);
	c.bytes += len;
}

} // namespace

bool capture_file_id(const std::string &path, Capture *id)
{
	struct stat st {};
	if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0 ||
	    !S_ISREG(st.st_mode))
		return false;
	take_id(st, id);
	return true;
}

bool same_capture_file(const Capture &a, const Capture &b)
{
	return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

Capture read_capture(const std::string &path, uint64_t max_frames)
{
	max_frames = std::min(max_frames, Capture::kMaxFrames);
	Capture c;
	c.path = path;
	Pcap p = open_capture(path, &c);
	const bool pcap_file = pcap_major_version(p.get()) == kPcapMajor;
	uint64_t first = 0, latest = 0;
	for (;;) {
		pcap_pkthdr *h;
		const u_char *data;
		int r = pcap_next_ex(p.get(), &h, &data);
		if (r == PCAP_ERROR_BREAK)
			break; // end of file
		const uint64_t n = c.frames() + 1;
		const std::string frame = path + ": frame " + std::to_string(n);
		if (r != 1)
			throw CaptureError(frame + ": " + without_path(pcap_geterr(p.get()), path));
		if (n > max_frames)
			throw CaptureError(path + ": " + frames_bound(max_frames));
		if (h->len == 0 || h->len > Capture::kMaxFrameLen)
			throw CaptureError(frame + " has length " + std::to_string(h->len) +
					   " (1 to " + std::to_string(Capture::kMaxFrameLen) +
					   " bytes)");
		uint64_t t;
		if (!stamp_ns(*h, pcap_file, &t))
			throw CaptureError(frame + " has a time stamp out of range");
		try {
			add_frame(c, n, t, h->len, &first, &latest);
		} catch (const std::bad_alloc &) {
			throw CaptureError(frame + ": not enough memory to hold the capture");
		}
	}
	if (c.frames() == 0)
		throw CaptureError(path + ": the capture holds no frame");
	c.at_ns.shrink_to_fit(); // 12 bytes a frame, not what growing left over
	c.len.shrink_to_fit();
	return c;
}

} // namespace sim
