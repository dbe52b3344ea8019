// The TAP bridge with the module loaded and bus timer 2 in real time, on
// datagram socket pairs in place of TAP devices: every frame read comes out
// once with its bytes, or is accounted for as dropped; frames keep their
// order; each class reaches its queue; a bad configuration is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/drivers/tap_bridge.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/net/realtime_timer.h"
#include "support/concurrency.h"
#include "support/fixture.h"
#include "support/print.h"

using namespace velmar_test;
using host::drivers::BridgeConfig;
using host::drivers::BridgeQueue;
using host::drivers::BridgeStats;
using host::drivers::DirectionStats;
using host::drivers::kBypass;
using host::drivers::TapBridge;

namespace {

constexpr uint8_t kMacB[6] = { 0x02, 0, 0, 0, 0, 0x0b };
constexpr uint8_t kMacC[6] = { 0x02, 0, 0, 0, 0, 0x0c };

// A frame to `mac` of `len` bytes whose payload is its sequence number and
// a pattern derived from it, so a frame's bytes can be checked on arrival.
std::vector<uint8_t> make_frame(uint32_t seq, uint32_t len, const uint8_t mac[6] = kMacC)
{
	std::vector<uint8_t> f(len);
	std::copy(mac, mac + 6, f.begin());
	f[12] = 0x88; // a local experimental EtherType: not IPv4
	f[13] = 0xb5;
	for (int i = 0; i < 4; i++)
		f[14 + i] = static_cast<uint8_t>(seq >> (8 * i));
	for (uint32_t i = 18; i < len; i++)
		f[i] = static_cast<uint8_t>(seq * 31 + i);
	return f;
}

uint32_t seq_of(const std::vector<uint8_t> &f)
{
	return f[14] | f[15] << 8 | f[16] << 16 | uint32_t(f[17]) << 24;
}

// One port: a socket pair whose one end the bridge reads and writes (non-
// blocking, as a TAP descriptor) and whose other end stands for the wire;
// a thread collects every frame that arrives on the wire side.
class Wire {
public:
	Wire()
	{
		int sv[2];
		if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
			ADD_FAILURE() << "socketpair";
		bridge_fd = sv[0];
		wire_fd_ = sv[1];
		fcntl(bridge_fd, F_SETFL, O_NONBLOCK);
		int big = 8 << 20;
		for (int fd : sv) {
			setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
			setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
		}
		reader_ = std::thread([this] { collect(); });
	}
	~Wire()
	{
		shutdown(wire_fd_, SHUT_RDWR);
		reader_.join();
		close(wire_fd_);
		close(bridge_fd);
	}
	void send(const std::vector<uint8_t> &f)
	{
		ASSERT_EQ(write(wire_fd_, f.data(), f.size()), static_cast<ssize_t>(f.size()));
	}
	// Waits until `n` frames have arrived (at most liveness()); returns those
	// there are.
	std::vector<std::vector<uint8_t>> wait_for(size_t n)
	{
		std::unique_lock<std::mutex> g(mu_);
		cv_.wait_for(g, liveness(), [&] { return got_.size() >= n; });
		return got_;
	}
	std::vector<std::vector<uint8_t>> received()
	{
		std::lock_guard<std::mutex> g(mu_);
		return got_;
	}

	int bridge_fd = -1;

private:
	void collect()
	{
		std::vector<uint8_t> buf(65536);
		for (;;) {
			ssize_t n = read(wire_fd_, buf.data(), buf.size());
			if (n <= 0)
				return;
			std::lock_guard<std::mutex> g(mu_);
			got_.emplace_back(buf.begin(), buf.begin() + n);
			cv_.notify_all();
		}
	}
	int wire_fd_ = -1;
	std::thread reader_;
	std::mutex mu_;
	std::condition_variable cv_;
	std::vector<std::vector<uint8_t>> got_;
};

class TapBridgeTest : public ModuleTest {
protected:
	BridgeConfig config(std::vector<BridgeQueue> queues, int forward, int reverse = kBypass)
	{
		BridgeConfig c;
		c.fd[0] = a.bridge_fd;
		c.fd[1] = b.bridge_fd;
		c.queues = std::move(queues);
		c.classify[0].set_default(forward);
		c.classify[1].set_default(reverse);
		return c;
	}
	// Every frame that arrived is one that was sent, unchanged, and they
	// arrived in the order they were sent.
	static void expect_intact_in_order(const std::vector<std::vector<uint8_t>> &got,
					   const std::vector<std::vector<uint8_t>> &sent)
	{
		size_t at = 0;
		for (const auto &f : got) {
			ASSERT_GE(f.size(), 18u);
			uint32_t s = seq_of(f);
			ASSERT_LT(s, sent.size());
			EXPECT_GE(s, at) << "frame " << s << " came out of order";
			EXPECT_EQ(f, sent[s]) << "frame " << s << " changed on the way";
			at = s + 1;
		}
	}

	// Waits until the bridge has read and decided `n` frames from port
	// `dir` (not necessarily sent them on).
	static bool decided(const TapBridge &br, int dir, uint64_t n)
	{
		return eventually([&] { return br.stats().dir[dir].frames >= n; });
	}

	// The timer's thread calls into the module: it stops before the unload.
	void TearDown() override
	{
		timer.stop();
		ModuleTest::TearDown();
	}

	Wire a, b; // port 0 and port 1
	host::net::RealtimeTimer timer;
};

TEST_F(TapBridgeTest, UnlimitedQueueAndBypassPassEveryFrameAtOnceBothWays)
{
	TapBridge br(config({ BridgeQueue{ 0, false } }, 0, kBypass));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> fwd, rev;
	for (uint32_t i = 0; i < 50; i++) {
		fwd.push_back(make_frame(i, 60 + i * 29));
		rev.push_back(make_frame(i, 1514 - i * 7));
		a.send(fwd.back());
		b.send(rev.back());
	}

	auto got_b = b.wait_for(fwd.size());
	auto got_a = a.wait_for(rev.size());
	br.stop();

	ASSERT_EQ(got_b.size(), fwd.size());
	ASSERT_EQ(got_a.size(), rev.size());
	expect_intact_in_order(got_b, fwd);
	expect_intact_in_order(got_a, rev);
	BridgeStats s = br.stats();
	EXPECT_EQ(s.dir[0].passed, fwd.size());
	EXPECT_EQ(s.dir[0].taken, 0u);
	EXPECT_EQ(s.dir[1].bypassed, rev.size());
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

// 1000 kbps: a bucket of 1024000 bits, 1000 bits a millisecond. 128 frames
// of 1000 bytes use the bucket up; the small frames behind them wait in the
// queue and leave at the refill's pace, after the passed ones. The timer
// starts once every frame has been decided, so that the split between
// passed and held does not depend on how fast the frames were read.
TEST_F(TapBridgeTest, HeldFramesLeaveLaterWithTheirBytesInOrder)
{
	TapBridge br(config({ BridgeQueue{ 1000, false } }, 0));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 128 + 200; i++) {
		sent.push_back(make_frame(i, i < 128 ? 1000 : 100));
		a.send(sent.back());
	}
	ASSERT_TRUE(decided(br, 0, sent.size()));
	EXPECT_EQ(br.stats().dir[0].taken, 200u) << "the queue never went into shaping";

	timer.start();
	auto got = b.wait_for(sent.size());
	br.stop();
	timer.stop();

	ASSERT_EQ(got.size(), sent.size());
	expect_intact_in_order(got, sent);
	BridgeStats s = br.stats();
	EXPECT_EQ(s.dir[0].passed, 128u);
	EXPECT_EQ(s.dir[0].transmitted, 200u);
	EXPECT_EQ(s.dir[0].dropped + s.dir[0].reconfigured + s.dir[0].held_at_stop, 0u);
	EXPECT_EQ(s.dir[0].sojourn_count, s.dir[0].transmitted);
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

// More frames than the queue holds: the surplus is freed by the module and
// dropped; what is still held at stop is freed by the reconfiguration.
// Every frame is accounted for exactly once and nothing leaks. No timer
// runs, so the bucket passes 128 frames of 1000 bytes, the FIFO holds 256
// of the small ones behind them and the rest find it full.
TEST_F(TapBridgeTest, FramesBeyondAFullQueueAreDroppedAndAccountedFor)
{
	TapBridge br(config({ BridgeQueue{ 1000, false } }, 0));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 128 + 1000; i++) {
		sent.push_back(make_frame(i, i < 128 ? 1000 : 100));
		a.send(sent.back());
	}
	ASSERT_TRUE(decided(br, 0, sent.size()));

	br.stop();

	BridgeStats s = br.stats();
	const auto &d = s.dir[0];
	ASSERT_EQ(d.frames, sent.size());
	EXPECT_EQ(d.passed, 128u);
	EXPECT_EQ(d.dropped, 1000u - 256u);
	EXPECT_EQ(d.held_at_stop, 256u);
	EXPECT_EQ(d.passed + d.transmitted + d.dropped + d.held_at_stop, sent.size());
	EXPECT_EQ(d.reconfigured, 0u);
	EXPECT_EQ(d.held(), 0u);
	auto got = b.wait_for(d.passed + d.transmitted);
	EXPECT_EQ(got.size(), d.passed + d.transmitted);
	expect_intact_in_order(got, sent);
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

// q_max_len -1 puts no limit on the FIFO (the module compares it as an
// unsigned number): the bridge's own bound on what the module holds stops
// it, here 100 frames' buffers. No timer runs: 128 frames of 1000 bytes
// pass on the bucket, 100 small ones are held, and the bridge drops the
// rest without offering them. Each is counted once.
TEST_F(TapBridgeTest, FramesBeyondTheHeldBoundAreDroppedUnoffered)
{
	ASSERT_EQ(host::proc_write("velmar/soft_ratelimit_config", "set q_max_len -1\n"), 17);
	BridgeConfig cfg = config({ BridgeQueue{ 1000, false } }, 0);
	cfg.held_bytes_max = 100 * (uint64_t(cfg.frame_max) + 1);
	TapBridge br(std::move(cfg));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 128 + 300; i++) {
		sent.push_back(make_frame(i, i < 128 ? 1000 : 100));
		a.send(sent.back());
	}
	ASSERT_TRUE(decided(br, 0, sent.size()));
	const DirectionStats held = br.stats().dir[0];

	br.stop();

	EXPECT_EQ(held.passed, 128u);
	EXPECT_EQ(held.taken, 100u);
	EXPECT_EQ(held.held(), 100u);
	EXPECT_EQ(held.over_held, 200u);
	const DirectionStats d = br.stats().dir[0];
	EXPECT_EQ(d.passed + d.held_at_stop + d.over_held, sent.size());
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

// Frames to MAC B go through queue 0, the rest bypass the module; the
// reverse direction has a queue of its own (the QDMA queue, limited) and
// its frames come back out on port 0, the held ones once the timer starts.
TEST_F(TapBridgeTest, ClassesReachTheirQueuesAndEachQueueItsOwnPort)
{
	BridgeConfig c = config({ BridgeQueue{ 0, false }, BridgeQueue{ 1000, true } }, kBypass, 1);
	host::net::Match to_b;
	std::string err;
	ASSERT_TRUE(host::net::parse_match("02:00:00:00:00:0b", &to_b, &err));
	c.classify[0].add(to_b, 0);
	TapBridge br(std::move(c));
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> fwd, rev;
	for (uint32_t i = 0; i < 40; i++) {
		fwd.push_back(make_frame(i, 200, i % 4 == 0 ? kMacB : kMacC));
		a.send(fwd.back());
	}
	// Queue 40's bucket at 1000 kbps is 12800 bits: eight 200-byte frames
	// pass, the others wait for refills of 1000 bits.
	for (uint32_t i = 0; i < 30; i++) {
		rev.push_back(make_frame(i, 200));
		b.send(rev.back());
	}
	ASSERT_TRUE(decided(br, 1, rev.size()));
	EXPECT_EQ(br.stats().dir[1].taken, 22u);

	timer.start();
	auto got_b = b.wait_for(fwd.size());
	auto got_a = a.wait_for(rev.size());
	br.stop();
	timer.stop();

	ASSERT_EQ(got_b.size(), fwd.size());
	ASSERT_EQ(got_a.size(), rev.size());
	expect_intact_in_order(got_a, rev);
	BridgeStats s = br.stats();
	EXPECT_EQ(s.dir[0].passed, 10u);
	EXPECT_EQ(s.dir[0].bypassed, 30u);
	EXPECT_EQ(s.dir[1].passed, 8u);
	EXPECT_EQ(s.dir[1].transmitted, 22u);
	ASSERT_EQ(s.module_queue.size(), 2u);
	EXPECT_EQ(s.module_queue[1], 40u);
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

TEST_F(TapBridgeTest, FramesLongerThanTheLimitAreDroppedUnread)
{
	BridgeConfig c = config({ BridgeQueue{ 0, false } }, 0);
	c.frame_max = 100;
	TapBridge br(std::move(c));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t len : { 99u, 100u, 101u, 1514u, 100u })
		sent.push_back(make_frame(static_cast<uint32_t>(sent.size()), len));
	for (const auto &f : sent)
		a.send(f);

	auto got = b.wait_for(3);
	ASSERT_TRUE(eventually([&] { return br.stats().dir[0].oversize >= 2; }));
	br.stop();

	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(seq_of(got[0]), 0u);
	EXPECT_EQ(seq_of(got[1]), 1u);
	EXPECT_EQ(seq_of(got[2]), 4u);
	EXPECT_EQ(br.stats().dir[0].oversize, 2u);
}

// CAR mode polices instead of queuing: at 1000 kbps the bucket of 1024000
// bits pays for 125 frames of 1000 bytes at (1000 + 24) x 8 bits each; they
// go out through the transmit callback during the call. The frames after
// them come back marked not conforming, and the bridge drops them as a
// policer does, or sends them on marked when told to.
class TapBridgeCar
	: public TapBridgeTest
	, public ::testing::WithParamInterface<bool> {};

TEST_P(TapBridgeCar, NonConformingFramesDroppedOrSentOnMarked)
{
	const bool drop = GetParam();
	ASSERT_EQ(host::proc_write("velmar/soft_ratelimit_qos_car", "1\n"), 2);
	BridgeConfig c = config({ BridgeQueue{ 1000, false } }, 0);
	c.car_drop = drop;
	TapBridge br(std::move(c));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 125 + 40; i++) {
		sent.push_back(make_frame(i, 1000));
		a.send(sent.back());
	}
	ASSERT_TRUE(decided(br, 0, sent.size()));

	br.stop();
	BridgeStats s = br.stats();
	auto got = b.wait_for(drop ? 125 : sent.size());

	const auto &d = s.dir[0];
	EXPECT_EQ(d.transmitted, 125u);
	EXPECT_EQ(d.policed, drop ? 40u : 0u);
	EXPECT_EQ(d.passed, drop ? 0u : 40u);
	EXPECT_EQ(got.size(), drop ? 125u : sent.size());
	expect_intact_in_order(got, sent);
}

INSTANTIATE_TEST_SUITE_P(Car, TapBridgeCar, ::testing::Values(true, false),
			 [](const ::testing::TestParamInfo<bool> &i) {
				 return i.param ? "Drop" : "SendOnMarked";
			 });

struct RefusedCase {
	const char *name;
	std::vector<BridgeQueue> queues;
	int forward, reverse;
	const char *says;
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
	*os << c.name << ": " << c.queues.size() << " queues, forward " << c.forward << ", reverse "
	    << c.reverse;
}

class TapBridgeRefusal
	: public TapBridgeTest
	, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(TapBridgeRefusal, SetsUpNothing)
{
	const RefusedCase &k = GetParam();
	TapBridge br(config(k.queues, k.forward, k.reverse));
	std::string err;

	EXPECT_FALSE(br.setup(&err));

	EXPECT_NE(err.find(k.says), std::string::npos) << err;
	for (unsigned i = 0; i < 41; i++)
		EXPECT_EQ(q(i).allocated | q(i).rate_limit, 0u) << "queue " << i;
}

INSTANTIATE_TEST_SUITE_P(
	Config, TapBridgeRefusal,
	::testing::Values(
		RefusedCase{ "QueueInBothDirections", { { 1000, false } }, 0, 0, "both directions" },
		RefusedCase{ "NoSuchQueue", { { 1000, false } }, 1, kBypass, "no queue 1" },
		RefusedCase{ "NoQueuesAtAll", {}, 0, kBypass, "no queue 0" },
		RefusedCase{ "TwoQdmaQueues",
			     { { 1000, true }, { 1000, true } },
			     0,
			     1,
			     "one QDMA queue" },
		RefusedCase{ "QdmaRateAboveItsFile",
			     { { 1000001, true } },
			     0,
			     kBypass,
			     "at most 1000000" },
		RefusedCase{ "FortyOneWifiQueues",
			     std::vector<BridgeQueue>(41, BridgeQueue{ 1, false }), 0, kBypass,
			     "40 Wi-Fi queues" }),
	[](const ::testing::TestParamInfo<RefusedCase> &i) { return std::string(i.param.name); });

} // namespace

// A live rate change empties the queue it configures, and the bridge counts
// the frames it freed at that moment, not at stop. No timer runs, so the
// frames beyond the bucket stay queued until the change (at 1000 kbps a
// Wi-Fi queue's bucket of 1024000 bits passes 128 frames of 1000 bytes, the
// QDMA queue's of 12800 bits one).
struct RateChangeCase {
	const char *name;
	bool qdma; // through the QDMA rate file, as the operator writes it; else through the set-queue hook
};

void PrintTo(const RateChangeCase &c, std::ostream *os)
{
	*os << c.name;
}

class TapBridgeRateChange
	: public TapBridgeTest
	, public ::testing::WithParamInterface<RateChangeCase> {};

TEST_P(TapBridgeRateChange, FreedBacklogIsCountedWhenItIsFreed)
{
	const RateChangeCase &k = GetParam();
	TapBridge br(config({ BridgeQueue{ 1000, k.qdma } }, 0));
	std::string err;
	ASSERT_TRUE(br.setup(&err)) << err;
	br.start();
	std::vector<std::vector<uint8_t>> sent;
	for (uint32_t i = 0; i < 128 + 100; i++) {
		sent.push_back(make_frame(i, 1000));
		a.send(sent.back());
	}
	ASSERT_TRUE(decided(br, 0, sent.size()));
	const uint32_t idx = br.stats().module_queue.at(0);
	const uint64_t held = br.stats().dir[0].held();
	ASSERT_GE(held, 100u);
	ASSERT_EQ(q(idx).q_len, held);

	if (k.qdma)
		ASSERT_EQ(host::proc_write("velmar/softqdma_ratelimit", "2000\n"), 5);
	else
		ASSERT_TRUE(br.set_rate(0, 2000, &err)) << err;

	EXPECT_EQ(q(idx).q_len, 0u);
	BridgeStats s = br.stats();
	EXPECT_EQ(s.dir[0].held(), 0u);
	EXPECT_EQ(s.dir[0].reconfigured, held);
	EXPECT_EQ(s.queue.at(0).reconfigured, held);
	EXPECT_EQ(s.queue.at(0).held(), 0u);
	br.stop();
	s = br.stats();
	EXPECT_EQ(s.dir[0].held_at_stop, 0u);
	EXPECT_EQ(s.dir[0].reconfigured, held);
	EXPECT_EQ(s.dir[0].passed + s.dir[0].reconfigured, sent.size());
	EXPECT_EQ(host::skb_pool().counts().live, 0u);
}

INSTANTIATE_TEST_SUITE_P(Live, TapBridgeRateChange,
			 ::testing::Values(RateChangeCase{ "WifiQueueThroughTheSetQueueHook",
							   false },
					   RateChangeCase{ "QdmaQueueThroughItsRateFile", true }),
			 [](const ::testing::TestParamInfo<RateChangeCase> &i) {
				 return std::string(i.param.name);
			 });
