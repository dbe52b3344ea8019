// A field capture, for replay: the wire length of each frame and its time
// after the first frame, read with libpcap (pcap and pcapng files alike).
// Only lengths and times are kept (12 bytes a frame), within kMaxFrames.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct Capture {
	static constexpr uint64_t kMaxFrames = 10'000'000; // 120 MB of lengths and times
	static constexpr uint32_t kMaxFrameLen = 262144;   // bytes: libpcap's largest snapshot

	std::string path;
	std::vector<uint64_t> at_ns; // ns after the first frame; never decreasing
	std::vector<uint32_t> len;   // bytes: the frame's length on the wire, not the part captured
	uint64_t bytes = 0;	     // all frames
	uint64_t reordered = 0;	     // frames stamped before the one before them, kept at its time

	size_t frames() const { return len.size(); }
	// ns: the span of one pass when it loops: first to last frame plus one
	// mean gap, so that looping keeps the capture's average rate. 0 for a
	// capture whose frames all have one time.
	uint64_t period_ns() const
	{
		uint64_t span = at_ns.empty() ? 0 : at_ns.back();
		return frames() > 1 ? span + span / (frames() - 1) : 0;
	}
};

// Why a capture cannot be replayed, for the operator.
class CaptureError : public std::runtime_error {
public:
	explicit CaptureError(const std::string &what)
		: std::runtime_error(what)
	{
	}
};

// Reads every frame of `path`. Throws CaptureError on a file libpcap cannot
// read, a truncated or damaged one, one without frames, one with more than
// kMaxFrames, or a frame of length 0 or above kMaxFrameLen.
Capture read_capture(const std::string &path);

} // namespace sim
