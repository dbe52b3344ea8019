// A field capture, for replay: the wire length of each frame and its time
// after the first frame, read with libpcap (pcap and pcapng files alike).
// Only lengths and times are kept (12 bytes a frame), within kMaxFrames
// for one capture and kMaxFramesHeld for all of a run's.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

struct Capture {
	static constexpr uint64_t kMaxFrames = 10'000'000; // 120 MB of lengths and times
	// Frames of all the captures a run's sources hold at once (240 MB); a
	// file replayed on several queues is held once.
	static constexpr uint64_t kMaxFramesHeld = 2 * kMaxFrames;
	static constexpr uint32_t kMaxFrameLen = 262144; // bytes: libpcap's largest snapshot

	std::string path;
	std::vector<uint64_t> at_ns; // ns after the first frame; never decreasing
	std::vector<uint32_t> len;   // bytes: the frame's length on the wire, not the part captured
	uint64_t bytes = 0;	     // all frames
	// Frames stamped earlier than a frame before them, each kept at the
	// latest time before it; the first of them (1 is the first frame; 0:
	// none).
	uint64_t reordered = 0;
	uint64_t first_reordered = 0;
	// The file the frames were read from, to know it again: device, inode,
	// size in bytes and modification time in ns.
	uint64_t dev = 0, ino = 0, size = 0, mtime_ns = 0;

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

// Reads every frame of `path`, a regular file (a FIFO or a device is
// refused before it is read). Throws CaptureError on a name with a NUL
// byte, a file libpcap cannot read, a truncated or damaged one, one without
// frames, one with more than `max_frames` (at most kMaxFrames), a frame of
// length 0 or above kMaxFrameLen, or too little memory to hold the frames.
Capture read_capture(const std::string &path, uint64_t max_frames = Capture::kMaxFrames);

// The identity of the regular file at `path` in the fields dev, ino, size
// and mtime_ns of `*id`; false when there is no such file.
bool capture_file_id(const std::string &path, Capture *id);

// Do `a` and `b` come from one file, unchanged since?
bool same_capture_file(const Capture &a, const Capture &b);

} // namespace sim
