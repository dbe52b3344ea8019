// The TAP bridge: a host driver that carries real Ethernet frames between
// two ports through the module, in real time.
//
//   port A --read--> classify --> enqueue hook --answer 0--> written to port B at once
//                        |             \--answer 1--> held by the module --> transmit
//                        |                  callback / QDMA dequeue hook --> written to port B
//                        |             \--answer 1, freed by the module --> dropped
//                        \--bypass--> written to port B untouched
//   port B --> the same the other way, to port A, with a classifier of its own
//
// A port is a descriptor on which one read() gives one whole frame and one
// write() sends one: a TAP device, or a datagram socket pair in tests. The
// bridge neither opens nor closes them. Each port has a receive thread that
// calls the module's entries in process context; frames the module holds are
// written from its dequeue tasklet, in the transmit callback.
//
// The bridge is the module's Wi-Fi driver and soft QDMA driver at once: it
// allocates one run of ordinary queues, configures each with its rate and a
// transmit callback of its own, sets the QDMA rate through the control file
// and sets the QDMA dequeue hook. A frame keeps its bytes in its packet
// buffer's data area; `len` is the frame's length, and the mark word starts
// at 0. The refill timer is not the bridge's: something must run bus timer 2
// and raise line 7 in real time (the threaded machine), or held frames wait.
//
// Each module queue belongs to one direction, so its transmit callback knows
// where its frames go. One bridge runs at a time (the callbacks are plain
// functions and find it through a global).
#pragma once
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/drivers/accounting.h"
#include "host/net/classifier.h"
#include "platform/hooks.h"

namespace host::drivers {

constexpr int kBypass = -1; // target: the frame is never offered to the module
constexpr uint32_t kBridgeFrameMax =
	9234; // bytes: a 9216-byte jumbo MTU, Ethernet header and one VLAN tag

// bytes: the most the frames the module holds at once may take, buffers
// whole (a FIFO limit such as q_max_len -1 is no bound at all).
constexpr uint64_t kBridgeHeldBytesMax = uint64_t(256) << 20;

struct BridgeQueue {
	uint32_t rate_kbps = 0; // kbps; 0 leaves the queue unlimited
	bool qdma = false;	// the soft QDMA queue (module queue 40) instead of a Wi-Fi queue
};

struct BridgeConfig {
	int fd[2] = { -1, -1 };		 // port 0 and port 1
	std::vector<BridgeQueue> queues; // target n is queues[n]
	// Frames read from port p are classified by classify[p] and leave on
	// port 1 - p. Targets are indices into `queues`, or kBypass.
	net::Classifier classify[2];
	uint32_t frame_max = kBridgeFrameMax; // bytes: longer frames are dropped as oversize
	// What becomes of a frame that CAR policing hands back as not conforming
	// (mark value 1): dropped, as a policer drops it, or sent on marked.
	bool car_drop = true;
	// bytes: the buffers (frame_max + 1 bytes each) of the frames the
	// module holds at once. While it holds that many, a frame read is
	// dropped by the bridge instead of offered (counted as over_held).
	uint64_t held_bytes_max = kBridgeHeldBytesMax;
};

// What became of frames the module took (answered 1), in frames: each is
// counted once, when its fate is decided. Kept per direction and per queue.
struct FateStats {
	uint64_t taken = 0;	  // the module answered 1
	uint64_t transmitted = 0; // handed on by the module and written (CAR sends included)
	uint64_t transmitted_bytes = 0;
	// Freed by the module instead of sent: at a full FIFO during the call,
	// or a queued frame its bucket can no longer pay for.
	uint64_t dropped = 0;
	uint64_t reconfigured = 0; // queued, and freed when a rate change emptied the queue
	uint64_t held_at_stop = 0; // still queued at stop, freed with the queues
	// Held by the module now. A frame can be handed on before its sender
	// has counted it as taken, so a snapshot may briefly show more out than in.
	uint64_t held() const
	{
		uint64_t out = transmitted + dropped + reconfigured + held_at_stop;
		return taken > out ? taken - out : 0;
	}
};

// Counters of one direction (frames read from one port), in frames unless named.
struct DirectionStats : FateStats {
	uint64_t frames = 0, bytes = 0; // read from the ingress port (bytes: frame lengths)
	uint64_t bypassed = 0;		// never offered to the module, written at once
	uint64_t passed = 0;		// the module answered 0: written at once
	uint64_t policed = 0;		// CAR non-conforming frames dropped by the bridge
	uint64_t oversize = 0;		// longer than frame_max, dropped unread
	uint64_t over_held = 0;	   // dropped unoffered: the module held held_bytes_max of frames
	uint64_t write_errors = 0; // egress writes that failed (frame lost)
	int read_error = 0; // errno of the read that ended the port's receive thread (0: none)
	uint64_t reads = 0, writes = 0, polls = 0; // system calls made for this direction
	uint64_t sojourn_count = 0; // frames the module held, timed from read to write
	uint64_t sojourn_sum_ns = 0, sojourn_max_ns = 0;
	uint64_t delivered() const { return bypassed + passed + transmitted; }
};

// Counters of one bridge queue, in frames unless named.
struct QueueFateStats : FateStats {
	uint32_t module_queue = 0;	       // the module's index of the queue
	uint64_t passed = 0, passed_bytes = 0; // the module answered 0: written at once
	uint64_t policed = 0;		       // CAR non-conforming frames dropped by the bridge
	uint64_t sent() const { return passed + transmitted; }
	uint64_t sent_bytes() const { return passed_bytes + transmitted_bytes; }
};

struct BridgeStats {
	DirectionStats dir[2];		    // dir[p]: frames read from port p
	std::vector<uint32_t> module_queue; // module queue index of each bridge queue
	std::vector<QueueFateStats> queue;  // queue[n]: bridge queue n
};

class TapBridge {
public:
	explicit TapBridge(BridgeConfig cfg);
	~TapBridge(); // stop()
	TapBridge(const TapBridge &) = delete;
	TapBridge &operator=(const TapBridge &) = delete;

	// Once per bridge: checks the configuration and sets up the module's queues: allocates
	// the Wi-Fi queues, configures their rates and callbacks, writes the
	// QDMA rate, sets the QDMA dequeue hook. The module must be loaded.
	// Returns false with *err set; nothing is left set up then.
	bool setup(std::string *err);
	// Starts the receive threads.
	void start();
	// Stops the receive threads, waits up to `drain` for the module to hand
	// on what it holds, then configures every queue with rate 0 (which frees
	// the rest), recycles the Wi-Fi queues and clears the QDMA dequeue hook.
	void stop(std::chrono::milliseconds drain = std::chrono::milliseconds(0));
	bool running() const { return !rx_.empty(); }

	BridgeStats stats() const;

	// Gives bridge queue `target` a new rate, as its driver would: a Wi-Fi
	// queue through the set-queue hook, the QDMA queue through its rate
	// file. The module frees the queue's backlog (counted as reconfigured).
	// Returns false with *err set when there is no such queue, the rate is
	// out of the queue's range or the module refuses it.
	bool set_rate(int target, uint32_t kbps, std::string *err);

	// Called by the transmit callbacks and the QDMA dequeue hook.
	void on_xmit(uint32_t idx, sk_buff *skb);
	// Called for every buffer the module frees (SkbPool's free observer).
	void on_free(const HostSkb &h, SkbOwner was);

private:
	struct Counters;      // atomic DirectionStats
	struct QueueCounters; // atomic QueueFateStats, by module queue
	struct Route {
		int out_fd = -1; // where the queue's frames are written
		int dir = -1;	 // direction that owns the queue; -1 unused
	};

	bool check(std::string *err) const;
	bool over_held_bound() const;
	void teardown_queues();
	void rx_main(int port);
	bool forward(int port, sk_buff *skb, uint8_t *frame, uint32_t len);
	bool write_frame(int fd, const uint8_t *frame, uint32_t len, Counters &c);
	int send_to_module(sk_buff *skb, uint32_t idx, bool qdma, SendResult *r);

	BridgeConfig cfg_;
	std::vector<uint32_t> index_;	    // module queue of each bridge queue
	Route route_[RATELIMIT_TABLE_SIZE]; // by module queue index; fixed once set up
	int wifi_first_ = -1, wifi_count_ = 0;
	uint64_t held_max_ = 0; // frames: held_bytes_max in buffers of frame_max + 1 bytes
	bool qdma_used_ = false, set_up_ = false;
	std::atomic<bool> torn_down_{ false }; // the queues were given back: a bridge is set up once
	int stop_fd_ = -1;		       // eventfd that wakes the receive threads to leave
	std::atomic<bool> stopping_{ false };
	std::vector<std::thread> rx_;
	std::unique_ptr<Counters[]> counters_;		  // [2], by direction
	std::unique_ptr<QueueCounters[]> queue_counters_; // [41], by module queue
	// Set while stop() gives the queues back: what the module frees then
	// was still held at stop.
	std::atomic<bool> tearing_down_{ false };
};

} // namespace host::drivers
