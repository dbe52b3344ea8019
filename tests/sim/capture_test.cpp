// Field captures replayed: read with libpcap (pcap and pcapng), refused
// clearly when damaged, and sent through the module with their frame
// lengths and times. The tests write their own captures: pcap files with
// libpcap, pcapng files block by block.
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/traffic/capture.h"
#include "sim/traffic/source.h"
#include "sim_run.h"

namespace {

// Writes small capture files, reads them back, and compares the frames, times and messages with
// values worked out by hand. CaptureFiles supplies the writers; tests built on it either inspect
// the sim::Capture that read_capture returns, or name the file in a `traffic ... pcap` script line
// and check the exit status, the error text or the traffic that results. CaptureReplay needs no
// file: it builds a Capture in memory and steps a sim::Source through it. A Capture holds
// nanoseconds since its first frame, while a Source works in picoseconds from its start, so
// expected times are converted between the two.
constexpr uint64_t kPsPerNs = 1000;

struct Frame {
	uint64_t t_ns; // absolute time stamp
	uint32_t len;  // on the wire; the file holds at most 64 bytes of it
};

// Five frames 0 to 10.0005 ms after the first, on an epoch a year after 1970.
const uint64_t kEpochNs = 31'536'000ull * 1'000'000'000;
// The last two frames are only 500 ns apart, so a reader that cut times to microseconds would be
// caught. Four lengths exceed the 64 bytes stored and one equals them, so mixing up captured and
// wire length shows as well. The lengths sum to 2164 bytes.
const std::vector<Frame> kFrames = {
	{ kEpochNs, 100 },
	{ kEpochNs + 1'500'000, 200 },
	{ kEpochNs + 3'200'000, 300 },
	{ kEpochNs + 10'000'000, 1500 },
	{ kEpochNs + 10'000'500, 64 },
};

// The writers put their files in the fixture's dir and return the full path, ready for
// read_capture or a script line. Writing a name a second time replaces the earlier file, which
// AFileChangedSinceIsReadAgain relies on.
class CaptureFiles : public velmar_test::SimFilesTest {
protected:
	// A pcap file written by libpcap, with ns or µs time stamps.
	std::string write_pcap(const std::string &name, const std::vector<Frame> &frames,
			       bool nano = true)
	{
		std::string path = (dir / name).string();
		// A dead handle captures nothing; it only tells the dumper which link type and time
		// precision to put in the file header. The precision must agree with how tv_usec is filled
		// below, or the reader would scale the fractions wrongly.
		pcap_t *dead = pcap_open_dead_with_tstamp_precision(
			DLT_EN10MB, 65535,
			nano ? PCAP_TSTAMP_PRECISION_NANO : PCAP_TSTAMP_PRECISION_MICRO);
		pcap_dumper_t *d = pcap_dump_open(dead, path.c_str());
		EXPECT_NE(d, nullptr) << pcap_geterr(dead);
		// One 64-byte buffer serves every record, because caplen is capped at 64 and pcap_dump
		// reads just caplen bytes from it.
		std::vector<u_char> data(64, 0xab);
		for (const Frame &f : frames) {
			pcap_pkthdr h{};
			h.ts.tv_sec = time_t(f.t_ns / 1'000'000'000);
			uint64_t sub = f.t_ns % 1'000'000'000;
			// With nanosecond precision libpcap takes tv_usec as nanoseconds. Otherwise the
			// fraction is cut to whole microseconds: 10,000,500 ns would be stored as 10,000 µs.
			h.ts.tv_usec = suseconds_t(nano ? sub : sub / 1000);
			h.caplen = std::min<uint32_t>(f.len, 64);
			h.len = f.len;
			pcap_dump(reinterpret_cast<u_char *>(d), &h, data.data());
		}
		pcap_dump_close(d);
		pcap_close(dead);
		return path;
	}

	// A pcapng file: a section header, one Ethernet interface with ns
	// time stamps, and an enhanced packet block per frame.
	std::string write_pcapng(const std::string &name, const std::vector<Frame> &frames,
				 char tsresol = 9)
	{
		// The integers are appended in the host's byte order; a reader learns that order from the
		// magic in the section header. The lambdas are chained with commas, which run left to
		// right, so the fields land in the order written.
		std::string b;
		auto u32 = [&](uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); };
		auto u16 = [&](uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); };
		// A pcapng block carries its total length at both ends, so the two 28s must match each
		// other and the bytes between them. The two all-ones words form one 64-bit section length,
		// meaning unspecified.
		u32(0x0A0D0D0A), u32(28), u32(0x1A2B3C4D), u16(1), u16(0), u32(0xFFFFFFFF),
			u32(0xFFFFFFFF), u32(28);
		// interface: link type 1, snap length 65535, option if_tsresol = 9 (ns)
		u32(1), u32(32), u16(1), u16(0), u32(65535), u16(9), u16(1), b.append(1, tsresol),
			b.append(3, '\0'), u16(0), u16(0), u32(32);
		for (const Frame &f : frames) {
			// Packet data is padded to a multiple of 4, and the block adds 32 bytes of fixed
			// fields. A frame of 1500 bytes has cap 64 and total 96; a frame of 1 byte has cap 1,
			// padded 4 and total 36.
			uint32_t cap = std::min<uint32_t>(f.len, 64), padded = (cap + 3) & ~3u,
				 total = 32 + padded;
			// The time stamp goes in as a raw 64-bit count, high word first, in the unit tsresol
			// selects as a power of ten. With tsresol 0 the field t_ns therefore counts whole
			// seconds.
			u32(6), u32(total), u32(0), u32(uint32_t(f.t_ns >> 32)),
				u32(uint32_t(f.t_ns)), u32(cap), u32(f.len);
			b.append(padded, '\xab');
			u32(total);
		}
		return write_bytes(name, b);
	}

	std::string write_bytes(const std::string &name, const std::string &bytes)
	{
		std::string path = (dir / name).string();
		// The stream is a temporary, so the file is flushed and closed at the end of this
		// statement, before a caller can open the path.
		std::ofstream(path, std::ios::binary) << bytes;
		return path;
	}

	static std::string read_bytes(const std::string &path)
	{
		std::ifstream in(path, std::ios::binary);
		return std::string(std::istreambuf_iterator<char>(in), {});
	}
};

// Checks a Capture read from a file of kFrames, whichever format it came from. A wrong frame count
// leaves this helper at once, which keeps the loop from indexing past at_ns and len.
void expect_frames(const sim::Capture &c)
{
	ASSERT_EQ(c.frames(), kFrames.size());
	uint64_t bytes = 0;
	for (size_t i = 0; i < kFrames.size(); i++) {
		EXPECT_EQ(c.at_ns[i], kFrames[i].t_ns - kFrames[0].t_ns) << i;
		EXPECT_EQ(c.len[i], kFrames[i].len)
			<< i << ": the length on the wire, not the part captured";
		bytes += kFrames[i].len;
	}
	EXPECT_EQ(c.bytes, bytes);
	EXPECT_EQ(c.reordered, 0u);
}

TEST_F(CaptureFiles, ReadsLengthsAndNanosecondTimesOfAPcapFile)
{
	expect_frames(sim::read_capture(write_pcap("a.pcap", kFrames)));
}

TEST_F(CaptureFiles, ReadsAPcapFileWithMicrosecondTimes)
{
	std::vector<Frame> us = kFrames;
	// The original last stamp, 10.0005 ms, would lose its 500 ns in a microsecond file. Moving it
	// to 10.001 ms keeps the expected value exact.
	us[4].t_ns = kFrames[3].t_ns + 1000; // whole microseconds
	sim::Capture c = sim::read_capture(write_pcap("u.pcap", us, false));

	ASSERT_EQ(c.frames(), 5u);
	EXPECT_EQ(c.at_ns[2], 3'200'000u);
	EXPECT_EQ(c.at_ns[4], 10'001'000u);
}

TEST_F(CaptureFiles, ReadsAPcapngFile)
{
	expect_frames(sim::read_capture(write_pcapng("a.pcapng", kFrames)));
}

TEST_F(CaptureFiles, AFrameStampedBeforeItsPredecessorKeepsItsPlaceAndItsTime)
{
	std::vector<Frame> f = kFrames;
	// Only the stamps change places; the lengths stay, so frame 3 is still the one of 300 bytes.
	// Its stamp of 1.5 ms is raised to the 3.2 ms of frame 2, and first_reordered counts frames
	// from 1.
	std::swap(f[1].t_ns, f[2].t_ns); // 3.2 ms, then 1.5 ms

	sim::Capture c = sim::read_capture(write_pcap("r.pcap", f));

	EXPECT_EQ(c.reordered, 1u);
	EXPECT_EQ(c.first_reordered, 3u);
	EXPECT_EQ(c.at_ns[1], 3'200'000u);
	EXPECT_EQ(c.at_ns[2], 3'200'000u);
	EXPECT_EQ(c.len[2], 300u);
	// The same file through a script gives a note in errors, worded for a single frame; the next
	// test covers the plural wording.
	run("traffic wifi 0 pcap " + c.path + "\n");
	EXPECT_EQ(errors,
		  "t.rls:1: note: traffic pcap: " + c.path +
			  ": frame 3 is stamped earlier than a frame before it; it goes at the "
			  "latest time before it\n");
}

TEST_F(CaptureFiles, FramesStampedBeforeTheFirstAreCountedAndTheFirstOfThemNamed)
{
	// Frames 2 and 4 are earlier than frame 1; frame 5 is earlier than
	// frame 3 but later than the frame before it.
	const uint64_t ms = 1'000'000;
	std::vector<Frame> f = { { kEpochNs + 10 * ms, 100 },
				 { kEpochNs + 5 * ms, 100 },
				 { kEpochNs + 30 * ms, 100 },
				 { kEpochNs, 100 },
				 { kEpochNs + 20 * ms, 100 } };

	sim::Capture c = sim::read_capture(write_pcap("early.pcap", f));

	EXPECT_EQ(c.reordered, 3u);
	EXPECT_EQ(c.first_reordered, 2u);
	// Relative to frame 1 the stamps are 0, -5, 20, -10 and 10 ms. Each is raised to the highest
	// seen so far, giving 0, 0, 20, 20, 20. Frame 5 counts as reordered although it is later than
	// frame 4, because the comparison is with that maximum and not with the previous stamp.
	EXPECT_EQ(c.at_ns, (std::vector<uint64_t>{ 0, 0, 20 * ms, 20 * ms, 20 * ms }));
	run("traffic wifi 0 pcap " + c.path + "\n");
	EXPECT_EQ(errors,
		  "t.rls:1: note: traffic pcap: " + c.path +
			  ": 3 frames are stamped earlier than a frame before them, the first "
			  "frame 2; each goes at the latest time before it\n");
}

TEST_F(CaptureFiles, ACaptureWhoseFramesAllFallBackToTheFirstSaysSoWhenItCannotLoop)
{
	// Frames 2 and 3 are stamped before frame 1, so all three end up at time 0. The pass then has
	// no length and no mean gap to repeat it by, and the message differs from the one for a file
	// whose stamps really are equal.
	std::string pcap = write_pcap("back.pcap", { { kEpochNs + 10'000, 100 },
						     { kEpochNs, 100 },
						     { kEpochNs + 5, 100 } });

	run("traffic wifi 0 pcap " + pcap + " loop\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors,
		  "t.rls:1: traffic pcap: " + pcap +
			  ": its frames all go at the time of frame 1 (2 are stamped earlier), "
			  "so it cannot loop\n");
}

// A script's capture, named relative to it, is found beside it wherever
// the script is run from.
TEST_F(CaptureFiles, ARelativeNameIsTakenFromTheScriptsDirectory)
{
	write_pcap("beside.pcap", kFrames);
	sim::Options opt;
	opt.base_dir = dir.string();

	run("insmod\nwifi alloc 1\ntraffic wifi 0 pcap beside.pcap\n", opt);

	EXPECT_EQ(status, 0) << errors;
	// The same script without base_dir must fail, which shows that the first run found the file
	// through base_dir. This holds as long as the directory the test runs in has no beside.pcap of
	// its own.
	opt.base_dir.clear();
	run("insmod\nwifi alloc 1\ntraffic wifi 0 pcap beside.pcap\n", opt);
	EXPECT_EQ(status, sim::kExitScriptError)
		<< "found where the test runs, not beside the script";
}

// A pcap file holds a time stamp's seconds in 32 unsigned bits: up to
// 2^32 - 1 s, in February 2106.
struct FarCase {
	const char *name;
	uint64_t first_s, second_s; // seconds of the two frames
};

void PrintTo(const FarCase &c, std::ostream *os)
{
	*os << c.name;
}

class FarPcapTimes
	: public CaptureFiles
	, public ::testing::WithParamInterface<FarCase> {};

// A reader that took the seconds as signed 32 bits would see 0x80000001 as negative and count
// frame 2 as reordered. Read unsigned, the case across 2^31 gives 2 s plus 500 ns, the 500 coming
// from the fractions 250 and 750.
TEST_P(FarPcapTimes, AreReadAsTheFormatStoresThem)
{
	const FarCase &c = GetParam();
	const uint64_t ns = 1'000'000'000;
	std::string pcap = write_pcap("far.pcap", { { c.first_s * ns + 250, 100 },
						    { c.second_s * ns + 750, 200 } });

	sim::Capture cap = sim::read_capture(pcap);

	ASSERT_EQ(cap.frames(), 2u);
	EXPECT_EQ(cap.at_ns[1], (c.second_s - c.first_s) * ns + 500);
	EXPECT_EQ(cap.reordered, 0u);
}

INSTANTIATE_TEST_SUITE_P(
	Seconds, FarPcapTimes,
	::testing::Values(FarCase{ "JustBelowTwoToThe31", 0x7FFFFFFEull, 0x7FFFFFFFull },
			  FarCase{ "AcrossTwoToThe31", 0x7FFFFFFFull, 0x80000001ull },
			  FarCase{ "AtTwoToThe31", 0x80000000ull, 0x80000005ull },
			  FarCase{ "TheLastSecond", 0xFFFFFFF0ull, 0xFFFFFFFFull }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(CaptureFiles, ANameWithANulByteIsRefused)
{
	std::string pcap = write_pcap("a", kFrames); // what the name would be cut to

	// The NUL is added as a one-character std::string, since a "\0" literal would append nothing.
	// The file "a" exists, so a name cut at the NUL would open and the script would wrongly
	// succeed. The message shows the byte as a visible \0.
	run("traffic wifi 0 pcap " + pcap + std::string(1, '\0') + "b.pcap\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors,
		  "t.rls:1: traffic pcap: " + pcap + "\\0b.pcap: the name holds a NUL byte\n");
}

TEST_F(CaptureFiles, ACaptureIsReadWithinTheRoomItIsGiven)
{
	std::string pcap = write_pcap("five.pcap", kFrames);

	// The second argument is an inclusive limit on frames: five fit in a room of 5, while a room
	// of 4 throws instead of returning a shortened capture.
	EXPECT_EQ(sim::read_capture(pcap, 5).frames(), 5u);
	try {
		sim::read_capture(pcap, 4);
		FAIL() << "no error";
	} catch (const sim::CaptureError &e) {
		EXPECT_EQ(std::string(e.what()),
			  pcap + ": more than 4 frames, the room the other replays leave "
				 "(20000000 frames in all)");
	}
}

TEST_F(CaptureFiles, OneFileReplayedOnManyQueuesIsHeldOnce)
{
	std::string a = write_pcap("a.pcap", kFrames), b = write_pcap("b.pcap", { kFrames[0] });
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::string script = "insmod\n";
	for (int q = 0; q < 40; q++)
		script += "traffic wifi " + std::to_string(q) + " pcap " + a + "\n";
	script += "traffic qdma pcap " + b + "\n";
	std::istringstream in(script);
	ASSERT_EQ(sim::run_script(s, in, "t.rls", err), 0) << err.str();

	const std::vector<sim::Source> &src = s.traffic().sources();
	ASSERT_EQ(src.size(), 41u);
	// Equal pointers, not just equal contents, prove that the 40 wifi sources share one Capture.
	// Index 40 is left out because it is the qdma source, which replays b.
	for (size_t i = 1; i < 40; i++)
		EXPECT_EQ(src[i].config().capture.get(), src[0].config().capture.get()) << i;
	// frames_held leaves out the source on the path and queue it is given. Without the qdma source
	// only a's 5 frames remain. Without wifi queue 0 the other 39 still hold a, so the sum is 5 +
	// 1 = 6, the same as when no source matches.
	EXPECT_EQ(s.traffic().frames_held(sim::Path::Qdma, 40), 5u) << "a, once";
	EXPECT_EQ(s.traffic().frames_held(sim::Path::Wifi, 0), 6u) << "a and b, each once";
	EXPECT_EQ(s.traffic().frames_held(sim::Path::Wifi, 41), 6u) << "no source there";
}

TEST_F(CaptureFiles, AFileChangedSinceIsReadAgain)
{
	std::string a = write_pcap("a.pcap", kFrames);
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::istringstream in1("traffic wifi 0 pcap " + a + "\n");
	ASSERT_EQ(sim::run_script(s, in1, "t.rls", err), 0) << err.str();
	// The rewrite happens between two scripts of one session, so a capture remembered by its path
	// alone would be stale here. The first source must keep the 5 frames it already holds, and
	// only the second gets the new 2.
	write_pcap("a.pcap", { kFrames[0], kFrames[1] });
	std::istringstream in2("traffic wifi 1 pcap " + a + "\n");
	ASSERT_EQ(sim::run_script(s, in2, "t.rls", err), 0) << err.str();

	ASSERT_EQ(s.traffic().sources().size(), 2u);
	EXPECT_EQ(s.traffic().sources()[0].config().capture->frames(), 5u);
	EXPECT_EQ(s.traffic().sources()[1].config().capture->frames(), 2u);
}

struct BadCase {
	const char *name;
	// The file's bytes from a good pcap's (empty: no file at all).
	std::string (*make)(const std::string &good);
	const char *error; // what the message must say
};

void PrintTo(const BadCase &c, std::ostream *os)
{
	*os << c.name;
}

class BadCapture
	: public CaptureFiles
	, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadCapture, IsRefusedWithAClearError)
{
	const BadCase &c = GetParam();
	std::string good = read_bytes(write_pcap("good.pcap", kFrames));
	std::string path = (dir / "bad").string();
	// With a null make nothing is written, so the path names a file that does not exist.
	if (c.make)
		write_bytes("bad", c.make(good));

	std::string out = run("insmod\ntraffic wifi 0 pcap " + path + "\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors.rfind("t.rls:2: traffic pcap: " + path + ": ", 0), 0u) << errors;
	EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
}

// A pcap file: a 24-byte header, then per frame a 16-byte record header
// (seconds, fraction, captured length, length) and the captured bytes.
INSTANTIATE_TEST_SUITE_P(
	Files, BadCapture,
	::testing::Values(
		BadCase{ "Missing", nullptr, "No such file or directory" },
		BadCase{ "Empty", [](const std::string &) { return std::string(); }, "truncated" },
		BadCase{ "NotACapture", [](const std::string &) { return std::string(64, 'x'); },
			 "unknown file format" },
		BadCase{ "HeaderCutShort", [](const std::string &g) { return g.substr(0, 10); },
			 "truncated" },
		BadCase{ "RecordHeaderCutShort",
			 [](const std::string &g) { return g.substr(0, 24 + 16 + 64 + 7); },
			 "frame 2: truncated" },
		BadCase{ "FrameCutShort",
			 [](const std::string &g) { return g.substr(0, 24 + 16 + 30); },
			 "frame 1: truncated" },
		BadCase{ "NoFrame", [](const std::string &g) { return g.substr(0, 24); },
			 "the capture holds no frame" },
		BadCase{ "LengthZero",
			 [](const std::string &g) {
				 std::string b = g;
				 // Offset 24 skips the file header and 12 more reach the last field of the first
				 // record header. The captured length before it stays 64, so the file is still
				 // well formed and only the zero wire length can be refused.
				 std::memset(&b[24 + 12], 0, 4); // frame 1's length on the wire
				 return b;
			 },
			 "frame 1 has length 0 (1 to 262144 bytes)" }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(CaptureFiles, ATimeStampPastWhatNanosecondsHoldIsRefused)
{
	// Time stamps in whole seconds: 2^40 s is past 2^64 ns.
	std::string path =
		write_pcapng("far.pcapng", { { 1, 100 }, { uint64_t(1) << 40, 100 } }, 0);

	run("traffic wifi 0 pcap " + path + "\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	EXPECT_EQ(errors,
		  "t.rls:1: traffic pcap: " + path + ": frame 2 has a time stamp out of range\n");
}

// Builds a replay source's configuration straight from frames, with no file or script involved.
// The list must not be empty, and no frame may be earlier than the first, since the subtraction is
// unsigned and would wrap. speed_milli is in thousandths: 1000 replays as captured, 2000 twice as
// fast.
sim::SourceConfig capture_config(const std::vector<Frame> &frames, bool loop, uint32_t speed_milli)
{
	auto c = std::make_shared<sim::Capture>();
	for (const Frame &f : frames) {
		c->at_ns.push_back(f.t_ns - frames[0].t_ns);
		c->len.push_back(f.len);
	}
	sim::SourceConfig cfg;
	cfg.pattern = sim::Pattern::Capture;
	cfg.capture = c;
	cfg.loop = loop;
	cfg.speed_milli = speed_milli;
	return cfg;
}

struct ReplayCase {
	const char *name;
	bool loop;
	uint32_t speed_milli;
};

void PrintTo(const ReplayCase &c, std::ostream *os)
{
	*os << c.name;
}

class CaptureReplay : public ::testing::TestWithParam<ReplayCase> {};

TEST_P(CaptureReplay, SendsEachFrameAtItsTimeOverTheSpeed)
{
	const ReplayCase &c = GetParam();
	const uint64_t start = 7 * kPsPerNs;
	sim::Source s(capture_config(kFrames, c.loop, c.speed_milli), start, 1);
	// One pass spans 10.0005 ms; with the mean gap (2.500125 ms) a loop
	// period is 12.500625 ms.
	const uint64_t period_ns = 10'000'500 + 10'000'500 / 4;

	// Pass 0 starts at 0, pass 1 at 12.500625 ms and pass 2 at 25.00125 ms of capture time, before
	// the speed is applied. The extra mean gap separates the last frame of a pass from the first
	// of the next.
	for (unsigned pass = 0; pass < 3; pass++) {
		for (const Frame &f : kFrames) {
			uint64_t at_ns = pass * period_ns + (f.t_ns - kFrames[0].t_ns);
			// The expected time is scaled from the start of the replay and rounded down once, so
			// rounding must not add up from frame to frame or pass to pass. At speed 333 frame 2,
			// captured at 1.5 ms, is due 4,504,504,504 ps after the start.
			ASSERT_EQ(s.next_ps(), start + at_ns * 1000 * 1000 / c.speed_milli) << pass;
			ASSERT_EQ(s.next_len(), f.len);
			s.advance();
		}
		// A capture that does not loop ends after one pass, and a next_ps of UINT64_MAX then means
		// that nothing more is due.
		if (!c.loop) {
			EXPECT_EQ(s.next_ps(), UINT64_MAX) << "played out";
			return;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Speeds, CaptureReplay,
			 ::testing::Values(ReplayCase{ "Once", false, 1000 },
					   ReplayCase{ "OnceTwiceAsFast", false, 2000 },
					   ReplayCase{ "LoopAsCaptured", true, 1000 },
					   ReplayCase{ "LoopAtAThird", true, 333 }),
			 [](const auto &info) { return std::string(info.param.name); });

TEST(CaptureReplay, TimeWithoutTrafficShiftsTheRestOfTheCapture)
{
	sim::Source s(capture_config(kFrames, false, 1000), 0, 1);
	s.advance(); // frame 2 due at 1.5 ms

	// The pending frame moves from 1.5 to 5 ms, and the 3.5 ms shift carries over to the frames
	// after it: frame 3 goes from 3.2 to 6.7 ms. The gaps stay as captured instead of the late
	// frames leaving in a burst.
	s.resume_at(5'000'000'000); // 5 ms: time passed outside a run

	EXPECT_EQ(s.next_ps(), 5'000'000'000u);
	s.advance();
	EXPECT_EQ(s.next_ps(), 5'000'000'000u + 1'700'000'000); // 1.7 ms after it, as captured
}

TEST_F(CaptureFiles, DeliveredBytesAndTimesFollowTheCapture)
{
	// A queue without a rate passes every frame at once: each leaves at
	// its arrival. Replayed at twice the speed from 1 ms: frames at 1,
	// 1.75, 2.6, 6 and 6.00025 ms.
	std::string pcap = write_pcap("field.pcap", kFrames);
	std::ostringstream out, err;
	sim::Session s(sim::Options{}, out, err);
	std::istringstream in("insmod\nwifi alloc 1\nrun 1ms\ntraffic wifi 0 pcap " + pcap +
			      " speed 2\nrun 20ms\nreport --json\n");
	ASSERT_EQ(sim::run_script(s, in, "t.rls", err), 0) << err.str();

	nlohmann::json q =
		nlohmann::json::parse(out.str().substr(out.str().find('{')))["queues"][0];
	EXPECT_EQ(q["offered_packets"], 5);
	EXPECT_EQ(q["delivered_packets"], 5);
	const std::vector<uint64_t> &bins = s.metrics().series().bytes(0); // 1 ms each
	// The indexes used below are milliseconds only while a bin is 1 ms wide, so the width is
	// asserted first.
	ASSERT_EQ(s.metrics().series().width_ps(), 1'000'000'000u);
	std::vector<uint64_t> want(bins.size(), 0);
	// Frames at 1 and 1.75 ms share bin 1, the one at 2.6 ms is in bin 2, and those at 6 and
	// 6.00025 ms share bin 6. Comparing the whole vector also checks that nothing left at any
	// other time.
	want[1] = 100 + 200, want[2] = 300, want[6] = 1500 + 64;
	EXPECT_EQ(bins, want);
}

TEST_F(CaptureFiles, AShapedQueueDeliversTheCapturedBytesAtItsRate)
{
	// 64 frames of 1500 bytes in 1 ms, looped: 768 Mbit/s offered to a
	// queue limited to 1000 kbps for 10 s delivers the rate and the bucket.
	std::vector<Frame> burst;
	// The 63 gaps of 15.625 µs plus one mean gap make a loop period of exactly 1 ms.
	for (uint64_t i = 0; i < 64; i++)
		burst.push_back({ kEpochNs + i * 15'625, 1500 });
	std::string pcap = write_pcapng("burst.pcapng", burst);

	std::string out = run("insmod\nwifi alloc 1\nwifi rate 0 1000\ntraffic wifi 0 pcap " +
			      pcap + " loop\nrun 10s\nreport --json\n");

	ASSERT_EQ(status, 0) << errors;
	nlohmann::json q = nlohmann::json::parse(out.substr(out.find('{')))["queues"][0];
	EXPECT_NEAR(q["offered_kbps"].get<double>(), 64 * 1500 * 8 / 1.0, 64 * 1500 * 8 * 0.001);
	// Ten seconds at 1000 kbps are 10,000,000 bits; with 1,024,000 bits from the bucket that
	// averages 1102.4 kbps. The tolerance of 2.4 kbps is two 1500-byte packets spread over the 10
	// s.
	EXPECT_NEAR(q["delivered_kbps"].get<double>(), (1000.0 * 10 * 1000 + 1024000) / 10 / 1000,
		    12000.0 / 10 / 1000 * 2);
}

struct ArgCase {
	const char *name;
	const char *args; // after "traffic wifi 0 pcap FILE"
	// The expected message after the line number, where %F stands for the capture's path, known
	// only once the test has written the file.
	const char *error;
};

void PrintTo(const ArgCase &c, std::ostream *os)
{
	*os << c.name;
}

class CaptureArgs
	: public CaptureFiles
	, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(CaptureArgs, AreCheckedAndNamed)
{
	const ArgCase &c = GetParam();
	std::vector<Frame> one = { kFrames[0] };
	// Only the LoopOfOneFrame case needs a file that cannot loop. The others get five good frames,
	// so the option itself is the only thing left to refuse.
	std::string pcap =
		write_pcap(std::string(c.name) == "LoopOfOneFrame" ? "one.pcap" : "five.pcap",
			   std::string(c.name) == "LoopOfOneFrame" ? one : kFrames);

	run("traffic wifi 0 pcap " + pcap + c.args + "\n");

	EXPECT_EQ(status, sim::kExitScriptError);
	std::string want = std::string("t.rls:1: ") + c.error;
	size_t file = want.find("%F");
	if (file != std::string::npos)
		want.replace(file, 2, pcap);
	EXPECT_EQ(errors, want + "\n");
}

INSTANTIATE_TEST_SUITE_P(
	Options, CaptureArgs,
	::testing::Values(
		ArgCase{ "SpeedZero", " speed 0",
			 "traffic speed: '0' is out of range (0.001 to 1000)" },
		ArgCase{
			"SpeedJustBelow", " speed 0.0009",
			"traffic speed: '0.0009' is not a speed (0.001 to 1000, at most 3 decimals)" },
		ArgCase{ "SpeedJustAbove", " speed 1000.001",
			 "traffic speed: '1000.001' is out of range (0.001 to 1000)" },
		ArgCase{
			"SpeedNotANumber", " speed fast",
			"traffic speed: 'fast' is not a speed (0.001 to 1000, at most 3 decimals)" },
		ArgCase{ "SpeedOnlyAPoint", " speed .",
			 "traffic speed: '.' is not a speed (0.001 to 1000, at most 3 decimals)" },
		ArgCase{ "SpeedWithoutValue", " speed",
			 "traffic pcap: after FILE come 'loop' and 'speed X', not 'speed'" },
		ArgCase{ "LoopTwice", " loop loop",
			 "traffic pcap: after FILE come 'loop' and 'speed X', not 'loop'" },
		ArgCase{ "LoopOfOneFrame", " loop",
			 "traffic pcap: %F: its frames all have one time, so it cannot loop" }),
	[](const auto &info) { return std::string(info.param.name); });

// A looped capture's average rate at its speed is bounded as a source's.
struct DenseCase {
	const char *name;
	uint64_t gap_ns; // between frames
	uint32_t len;	 // bytes of each of five frames
	const char *speed;
	const char *error; // after "traffic pcap: FILE: looped at speed "; null: taken
};

void PrintTo(const DenseCase &c, std::ostream *os)
{
	*os << c.name;
}

class DenseLoop
	: public CaptureFiles
	, public ::testing::WithParamInterface<DenseCase> {};

// Five frames with the mean gap make the average one frame per gap_ns, times the speed. A gap of 1
// ns gives 10^9 packets a second, so speed 0.1 meets the packet limit exactly and is taken. With
// 1250 bytes every 1000 ns, 10 Gbit/s, speed 10 meets the bit limit exactly while staying far
// below the packet limit.
TEST_P(DenseLoop, IsBoundedByWhatASourceSends)
{
	const DenseCase &c = GetParam();
	std::vector<Frame> f;
	for (uint64_t i = 0; i < 5; i++)
		f.push_back(
			{ kEpochNs + i * c.gap_ns, c.len }); // a pass is 5 gaps, with the mean gap
	std::string pcap = write_pcap("dense.pcap", f);

	run("traffic wifi 0 pcap " + pcap + " loop speed " + c.speed + "\n");

	if (!c.error) {
		EXPECT_EQ(status, 0) << errors;
		return;
	}
	EXPECT_EQ(status, sim::kExitScriptError);
	// The table's error text begins with the speed, because the message repeats it right after
	// "looped at speed".
	EXPECT_EQ(errors, "t.rls:1: traffic pcap: " + pcap + ": looped at speed " + c.error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
	Rates, DenseLoop,
	::testing::Values(
		DenseCase{ "OneNanosecondApart", 1, 1, "1",
			   "1 it averages 1000000000 packets a second; a source sends at most "
			   "100000000 (a lower speed)" },
		DenseCase{ "AtTheMostPackets", 1, 1, "0.1", nullptr },
		DenseCase{ "JustAboveTheMostPackets", 1, 1, "0.101",
			   "0.101 it averages 101000000 packets a second; a source sends at most "
			   "100000000 (a lower speed)" },
		DenseCase{ "AtTheFastestRate", 1000, 1250, "10", nullptr },
		DenseCase{ "AboveTheFastestRate", 1000, 1250, "10.001",
			   "10.001 it averages 100010000000 bit/s, more than 100Gbps, the fastest "
			   "a source sends" }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(CaptureFiles, SpeedBoundsAreTaken)
{
	// Both ends of the speed range are inclusive, and loop and speed may come in either order. At
	// speed 1000 this capture averages about 400,000 packets and 1.4 Gbit a second, well under the
	// limits DenseLoop tests, so only the speed range is at stake.
	std::string pcap = write_pcap("five.pcap", kFrames);

	run("traffic wifi 0 pcap " + pcap + " speed 0.001 loop\ntraffic qdma pcap " + pcap +
	    " loop speed 1000\n");

	EXPECT_EQ(status, 0) << errors;
}

} // namespace
