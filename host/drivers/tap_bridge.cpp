#include "host/drivers/tap_bridge.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "host/drivers/xmit_callbacks.h"
#include "host/kernel/context.h"
#include "host/kernel/faults.h"
#include "host/kernel/proc.h"
#include "host/kernel/rcu.h"
#include "platform/hooks.h"

namespace host::drivers {

namespace {

// FateStats, advanced by the receive thread (taken, dropped during the
// call), the tasklet (transmitted, dropped off the queue) and whoever
// reconfigures a queue (reconfigured, held at stop).
struct AtomicFate {
	std::atomic<uint64_t> taken{ 0 }, transmitted{ 0 }, transmitted_bytes{ 0 };
	std::atomic<uint64_t> dropped{ 0 }, reconfigured{ 0 }, held_at_stop{ 0 };
};

uint64_t get(const std::atomic<uint64_t> &a)
{
	return a.load(std::memory_order_relaxed);
}

void load_fate(const AtomicFate &a, FateStats *o)
{
	o->taken = get(a.taken);
	o->transmitted = get(a.transmitted);
	o->transmitted_bytes = get(a.transmitted_bytes);
	o->dropped = get(a.dropped);
	o->reconfigured = get(a.reconfigured);
	o->held_at_stop = get(a.held_at_stop);
}

} // namespace

// One direction's counters. Receive-side counts are advanced by that
// port's receive thread only; the fates also by the tasklet.
struct TapBridge::Counters : AtomicFate {
	std::atomic<uint64_t> frames{ 0 }, bytes{ 0 }, bypassed{ 0 }, passed{ 0 };
	std::atomic<uint64_t> policed{ 0 }, oversize{ 0 }, over_held{ 0 }, write_errors{ 0 };
	std::atomic<uint64_t> reads{ 0 }, writes{ 0 }, polls{ 0 };
	std::atomic<uint64_t> sojourn_count{ 0 }, sojourn_sum_ns{ 0 }, sojourn_max_ns{ 0 };
	std::atomic<int> read_error{ 0 };
};

// One module queue's counters, beside its direction's.
struct TapBridge::QueueCounters : AtomicFate {
	std::atomic<uint64_t> passed{ 0 }, passed_bytes{ 0 }, policed{ 0 };
};

namespace {

constexpr const char *kWho = "tap bridge";
constexpr const char *kQdmaRateFile = "velmar/softqdma_ratelimit";
constexpr int kWriteRetries = 3;		// egress writes retried while the port is busy
constexpr int kWriteRetryMs = 1;		// ms waited for the port before each retry
constexpr uint8_t kPathWifi = 0, kPathQdma = 1; // HostSkb::path, as the drivers tag it

std::atomic<TapBridge *> active{ nullptr };

void add(std::atomic<uint64_t> &c, uint64_t n = 1)
{
	c.fetch_add(n, std::memory_order_relaxed);
}

uint64_t now_ns()
{
	return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
					     std::chrono::steady_clock::now().time_since_epoch())
					     .count());
}

[[gnu::cold, gnu::noinline]] void report_no_bridge(uint32_t idx)
{
	report("tap bridge transmit callback of queue " + std::to_string(idx) +
	       " called with no bridge");
}

constexpr const auto &callbacks = xmit_callbacks<active, report_no_bridge>;

constexpr ratelimit_xmit_t qdma_dequeue = callbacks[SOFT_QDMA_QUEUE_IDX];

void module_freed(const HostSkb &h, SkbOwner was)
{
	if (TapBridge *b = active.load(std::memory_order_acquire))
		b->on_free(h, was);
}

} // namespace

TapBridge::TapBridge(BridgeConfig cfg)
	: cfg_(std::move(cfg))
	, counters_(new Counters[2])
	, queue_counters_(new QueueCounters[RATELIMIT_TABLE_SIZE])
{
	TapBridge *none = nullptr;
	if (!active.compare_exchange_strong(none, this))
		report("a second tap bridge was started while one is active");
	else
		skb_pool().set_free_observer(&module_freed);
	stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TapBridge::~TapBridge()
{
	stop();
	TapBridge *self = this;
	if (active.load() == this)
		skb_pool().set_free_observer(nullptr);
	active.compare_exchange_strong(self, nullptr);
	if (stop_fd_ >= 0)
		close(stop_fd_);
}

bool TapBridge::check(std::string *err) const
{
	if (cfg_.fd[0] < 0 || cfg_.fd[1] < 0) {
		*err = "both ports need a descriptor";
		return false;
	}
	if (cfg_.frame_max < 14) {
		*err = "the longest frame must hold an Ethernet header (14 bytes)";
		return false;
	}
	const int n = static_cast<int>(cfg_.queues.size());
	std::vector<int> owner(cfg_.queues.size(), -1);
	for (int dir = 0; dir < 2; dir++) {
		for (int t : cfg_.classify[dir].targets()) {
			if (t == kBypass)
				continue;
			if (t < 0 || t >= n) {
				*err = "no queue " + std::to_string(t) + " (there are " +
				       std::to_string(n) + ")";
				return false;
			}
			if (owner[t] >= 0 && owner[t] != dir) {
				*err = "queue " + std::to_string(t) +
				       " serves both directions; give each its own";
				return false;
			}
			owner[t] = dir;
		}
	}
	int qdma = 0, wifi = 0;
	for (const BridgeQueue &q : cfg_.queues) {
		if (q.qdma) {
			qdma++;
			if (q.rate_kbps > QDMA_RATE_MAX) {
				*err = "the QDMA queue's rate is at most " +
				       std::to_string(QDMA_RATE_MAX) + " kbps";
				return false;
			}
		} else {
			wifi++;
		}
	}
	if (qdma > 1) {
		*err = "there is one QDMA queue";
		return false;
	}
	if (wifi > RATELIMIT_QUEUE_NUM) {
		*err = "there are " + std::to_string(RATELIMIT_QUEUE_NUM) + " Wi-Fi queues";
		return false;
	}
	if (!soft_ratelimit_allocatequeue_hook || !soft_ratelimit_set_queue_hook) {
		*err = "the module is not loaded";
		return false;
	}
	return true;
}

bool TapBridge::setup(std::string *err)
{
	if (set_up_ || !index_.empty() || torn_down_.load()) {
		*err = "the bridge is set up once";
		return false;
	}
	if (!check(err))
		return false;
	held_max_ = cfg_.held_bytes_max / (uint64_t(cfg_.frame_max) + 1);
	for (const BridgeQueue &q : cfg_.queues)
		wifi_count_ += q.qdma ? 0 : 1;
	if (wifi_count_ > 0) {
		wifi_first_ = hook_call(soft_ratelimit_allocatequeue_hook, -1,
					static_cast<uint32_t>(wifi_count_));
		if (wifi_first_ < 0) {
			*err = "the module has no run of " + std::to_string(wifi_count_) +
			       " free queues";
			wifi_count_ = 0;
			return false;
		}
	}
	// Routes first: a queue's callback may run as soon as it has a rate.
	uint32_t next = static_cast<uint32_t>(wifi_first_);
	for (const BridgeQueue &q : cfg_.queues)
		index_.push_back(q.qdma ? SOFT_QDMA_QUEUE_IDX : next++);
	for (int dir = 0; dir < 2; dir++)
		for (int t : cfg_.classify[dir].targets())
			if (t != kBypass)
				route_[index_[t]] = Route{ cfg_.fd[1 - dir], dir };
	set_up_ = true;
	for (size_t i = 0; i < cfg_.queues.size(); i++) {
		const BridgeQueue &q = cfg_.queues[i];
		if (q.qdma) {
			qdma_used_ = true;
			__atomic_store_n(&soft_qdma_ratelimit_dequeue_hook, qdma_dequeue,
					 __ATOMIC_RELEASE);
			proc_write(kQdmaRateFile, std::to_string(q.rate_kbps) + "\n");
		} else if (hook_call(soft_ratelimit_set_queue_hook, 0, index_[i], q.rate_kbps,
				     callbacks[index_[i]]) != 1) {
			*err = "the module refused a rate for queue " + std::to_string(index_[i]);
			teardown_queues();
			return false;
		}
	}
	return true;
}

void TapBridge::start()
{
	if (!set_up_ || running())
		return;
	stopping_.store(false);
	skb_pool().set_threaded(true); // two receive threads and the tasklet share it
	for (int p = 0; p < 2; p++)
		rx_.emplace_back([this, p] { rx_main(p); });
}

void TapBridge::stop(std::chrono::milliseconds drain)
{
	if (running()) {
		stopping_.store(true);
		uint64_t one = 1;
		if (write(stop_fd_, &one, sizeof one) < 0)
			report("tap bridge: cannot wake its receive threads");
		for (std::thread &t : rx_)
			t.join();
		rx_.clear();
		uint64_t drained;
		if (read(stop_fd_, &drained, sizeof drained) < 0) {
			// Nothing to reset: the counter was read already.
		}
	}
	if (!set_up_)
		return;
	auto held = [this] { return stats().dir[0].held() + stats().dir[1].held(); };
	const auto until = std::chrono::steady_clock::now() + drain;
	while (held() > 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	teardown_queues();
}

// Rate 0 frees each queue's backlog (and stops the timer once no queue is
// limited); whatever the module still holds then is gone, except a frame a
// tasklet run had already taken off its queue, which is still handed on.
void TapBridge::teardown_queues()
{
	tearing_down_.store(true);
	for (size_t i = 0; i < index_.size(); i++) {
		if (cfg_.queues[i].qdma)
			proc_write(kQdmaRateFile, "0\n");
		else
			hook_call(soft_ratelimit_set_queue_hook, 0, index_[i], 0u,
				  callbacks[index_[i]]);
	}
	if (wifi_count_ > 0)
		hook_call(soft_ratelimit_recyclequeue_hook, -1, static_cast<uint32_t>(wifi_first_),
			  static_cast<uint32_t>(wifi_count_));
	if (qdma_used_ &&
	    __atomic_load_n(&soft_qdma_ratelimit_dequeue_hook, __ATOMIC_ACQUIRE) == qdma_dequeue)
		__atomic_store_n(&soft_qdma_ratelimit_dequeue_hook, nullptr, __ATOMIC_RELEASE);
	wifi_count_ = 0;
	wifi_first_ = -1;
	qdma_used_ = false;
	set_up_ = false;
	torn_down_.store(true);
	tearing_down_.store(false);
	// The routes stay: a tasklet run that took a frame off a queue before
	// its rate went to 0 may still be handing it on.
}

bool TapBridge::set_rate(int target, uint32_t kbps, std::string *err)
{
	if (!set_up_) {
		*err = "the bridge's queues are not set up";
		return false;
	}
	if (target < 0 || target >= static_cast<int>(index_.size())) {
		*err = "no queue " + std::to_string(target) + " (there are " +
		       std::to_string(index_.size()) + ")";
		return false;
	}
	const uint32_t idx = index_[target];
	if (cfg_.queues[target].qdma) {
		if (kbps > QDMA_RATE_MAX) {
			*err = "the QDMA queue's rate is at most " + std::to_string(QDMA_RATE_MAX) +
			       " kbps";
			return false;
		}
		const std::string line = std::to_string(kbps) + "\n";
		long r = proc_write(kQdmaRateFile, line);
		if (r != static_cast<long>(line.size())) {
			*err = "writing the QDMA rate file failed: error " + std::to_string(r);
			return false;
		}
		return true;
	}
	if (hook_call(soft_ratelimit_set_queue_hook, 0, idx, kbps, callbacks[idx]) != 1) {
		*err = "the module refused rate " + std::to_string(kbps) + " for queue " +
		       std::to_string(idx) + " (see dmesg)";
		return false;
	}
	return true;
}

int TapBridge::send_to_module(sk_buff *skb, uint32_t idx, bool qdma, SendResult *r)
{
	if (qdma)
		*r = send_through(skb, soft_qdma_ratelimit_enqueue_hook, kWho);
	else
		*r = send_through(skb, soft_ratelimit_enqueue_hook, idx, kWho);
	return r->result;
}

// Does the module hold held_max_ frames of this bridge? Read by the receive
// threads without a lock: the two of them may pass the bound by one frame
// each, and a frame sent during its call is counted out before it is in.
bool TapBridge::over_held_bound() const
{
	uint64_t in = 0, out = 0;
	for (int d = 0; d < 2; d++) {
		const Counters &c = counters_[d];
		in += get(c.taken);
		out += get(c.transmitted) + get(c.dropped) + get(c.reconfigured) +
		       get(c.held_at_stop);
	}
	return in > out && in - out >= held_max_;
}

// One frame read from `port`, in the data area of `skb` (owner Caller).
// Returns true when the buffer has left the receive thread's hands (the
// module took it), false when the thread may reuse it for the next frame.
bool TapBridge::forward(int port, sk_buff *skb, uint8_t *frame, uint32_t len)
{
	Counters &c = counters_[port];
	const int out = cfg_.fd[1 - port];
	add(c.frames);
	add(c.bytes, len);
	const int target = cfg_.classify[port].classify(frame, len);
	if (target == kBypass) {
		add(c.bypassed);
		write_frame(out, frame, len, c);
		return false;
	}
	if (over_held_bound()) {
		add(c.over_held);
		return false;
	}
	const bool qdma = cfg_.queues[target].qdma;
	HostSkb *h = host_skb(skb);
	skb->next = nullptr;
	skb->len = len;
	skb->mark = 0;
	h->sent_mark = 0;
	h->path = qdma ? kPathQdma : kPathWifi;
	h->queue = index_[target];
	h->t_enq = now_ns();

	QueueCounters &qc = queue_counters_[index_[target]];
	SendResult r;
	send_to_module(skb, index_[target], qdma, &r);
	switch (r.outcome) {
	case SendOutcome::Passed:
		if (cfg_.car_drop && r.mark_changed && mark_value(r.mark) == 1) {
			add(c.policed);
			add(qc.policed);
			return false;
		}
		add(c.passed);
		add(qc.passed);
		add(qc.passed_bytes, len);
		write_frame(out, frame, len, c);
		return false;
	case SendOutcome::Queued:
	case SendOutcome::Sent: // written by the transmit callback during the call
		add(c.taken);
		add(qc.taken);
		return true;
	case SendOutcome::Freed: // freed during the call: counted here, not by on_free
		add(c.taken);
		add(qc.taken);
		add(c.dropped);
		add(qc.dropped);
		return true;
	case SendOutcome::Violation: return true; // reported; the buffer's fate is the report's
	}
	return true;
}

bool TapBridge::write_frame(int fd, const uint8_t *frame, uint32_t len, Counters &c)
{
	for (int tries = 0;; tries++) {
		add(c.writes);
		ssize_t w = write(fd, frame, len);
		if (w == static_cast<ssize_t>(len))
			return true;
		if (w < 0 && errno == EINTR)
			continue;
		if (w < 0 && (errno == EAGAIN || errno == ENOBUFS) && tries < kWriteRetries) {
			struct pollfd p {
				fd, POLLOUT, 0
			};
			add(c.polls);
			poll(&p, 1, kWriteRetryMs);
			continue;
		}
		add(c.write_errors);
		return false;
	}
}

void TapBridge::rx_main(int port)
{
	SkbPool &pool = skb_pool();
	Counters &c = counters_[port];
	const int in = cfg_.fd[port];
	// One byte more than the longest frame, so a longer one shows as such
	// however the port truncates it.
	const uint32_t area = cfg_.frame_max + 1;
	sk_buff *spare = nullptr;
	while (!stopping_.load(std::memory_order_relaxed)) {
		if (!spare)
			spare = pool.alloc(0);
		uint8_t *buf = pool.data_area(spare, area);
		add(c.reads);
		ssize_t n = read(in, buf, area);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			if (errno != EAGAIN) {
				// The device went away (deleted, or its namespace with it):
				// this direction ends, the other goes on.
				c.read_error.store(errno);
				break;
			}
			struct pollfd p[2] = { { in, POLLIN, 0 }, { stop_fd_, POLLIN, 0 } };
			add(c.polls);
			poll(p, 2, -1);
			continue;
		}
		if (n == 0)
			break; // the port's other end is gone (a socket); a TAP never gives 0
		if (static_cast<uint32_t>(n) > cfg_.frame_max) {
			add(c.oversize);
			continue;
		}
		if (forward(port, spare, buf, static_cast<uint32_t>(n)))
			spare = nullptr;
	}
	if (spare)
		pool.release(spare);
}

// The frame is written, and all the bridge needs of the buffer read, before
// receive() takes it: once it is marked transmitted, a sender whose call is
// still under way (the frame queued, then sent at once by the tasklet on
// another CPU) releases it, and the pool hands it out again.
void TapBridge::on_xmit(uint32_t idx, sk_buff *skb)
{
	const SkbSeen seen = skb_seen(skb);
	HostSkb *h = host_skb(skb);
	const Route r = idx < RATELIMIT_TABLE_SIZE ? route_[idx] : Route{};
	const bool routed = h && r.dir >= 0 && seen.queue == idx;
	const bool written = routed &&
			     write_frame(r.out_fd, h->data.get(), seen.len, counters_[r.dir]);
	Received how = receive(skb, "tap bridge transmit callback");
	if (how == Received::Refused)
		return;
	if (!routed) {
		report("tap bridge: queue " + std::to_string(idx) + " handed on skb #" +
		       std::to_string(seen.id) +
		       (r.dir < 0 ? ", a queue the bridge does not use" :
				    " sent on queue " + std::to_string(seen.queue)));
	} else {
		Counters &c = counters_[r.dir];
		QueueCounters &qc = queue_counters_[idx];
		if (written) {
			add(c.transmitted_bytes, seen.len);
			add(qc.transmitted_bytes, seen.len);
			const uint64_t t = now_ns() - seen.t_enq;
			add(c.sojourn_count);
			add(c.sojourn_sum_ns, t);
			uint64_t m = c.sojourn_max_ns.load(std::memory_order_relaxed);
			while (t > m && !c.sojourn_max_ns.compare_exchange_weak(
						m, t, std::memory_order_relaxed)) {
			}
		}
		add(c.transmitted);
		add(qc.transmitted);
	}
	if (how == Received::Release)
		skb_pool().release(skb);
}

// A frame freed off its queue: by the tasklet (it can no longer be paid
// for, or the QDMA queue has no dequeue hook), by a reconfiguration of its
// queue while the bridge runs (a rate change, from the bridge or through
// a control file), or by the bridge's own teardown at stop. Frames freed
// during the entry's call are forward()'s to count.
void TapBridge::on_free(const HostSkb &h, SkbOwner was)
{
	if (was != SkbOwner::Module)
		return;
	const Route r = h.queue < RATELIMIT_TABLE_SIZE ? route_[h.queue] : Route{};
	if (r.dir < 0)
		return; // not a frame of this bridge's queues
	std::atomic<uint64_t> AtomicFate::*fate = &AtomicFate::reconfigured;
	if (in_softirq())
		fate = &AtomicFate::dropped;
	else if (tearing_down_.load())
		fate = &AtomicFate::held_at_stop;
	add(counters_[r.dir].*fate);
	add(queue_counters_[h.queue].*fate);
}

BridgeStats TapBridge::stats() const
{
	BridgeStats s;
	for (int d = 0; d < 2; d++) {
		const Counters &c = counters_[d];
		DirectionStats &o = s.dir[d];
		load_fate(c, &o);
		o.frames = get(c.frames);
		o.bytes = get(c.bytes);
		o.bypassed = get(c.bypassed);
		o.passed = get(c.passed);
		o.policed = get(c.policed);
		o.oversize = get(c.oversize);
		o.over_held = get(c.over_held);
		o.write_errors = get(c.write_errors);
		o.reads = get(c.reads);
		o.writes = get(c.writes);
		o.polls = get(c.polls);
		o.sojourn_count = get(c.sojourn_count);
		o.sojourn_sum_ns = get(c.sojourn_sum_ns);
		o.sojourn_max_ns = get(c.sojourn_max_ns);
		o.read_error = c.read_error.load();
	}
	s.module_queue = index_;
	for (uint32_t idx : index_) {
		const QueueCounters &c = queue_counters_[idx];
		QueueFateStats q;
		load_fate(c, &q);
		q.module_queue = idx;
		q.passed = get(c.passed);
		q.passed_bytes = get(c.passed_bytes);
		q.policed = get(c.policed);
		s.queue.push_back(q);
	}
	return s;
}

} // namespace host::drivers
