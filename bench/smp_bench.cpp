// bench_smp: packet entries on distinct queues from 1, 2, 4 and 8 CPU
// threads of the threaded host (timer and softirq threads running beside
// them), in packets per second, with each count's efficiency against one
// thread and the contention the queues' locks met.
//
//   bench_smp [SECONDS]     per point; 0.5 by default
//
// Paths, each thread on a queue of its own:
//  - pass, queue not limited: no lock;
//  - charged pass: one lock section per packet. 1-byte packets (8 bits) on
//    a queue at the highest rate, whose every refill fills the bucket
//    (4 M packets) again, so that no queue goes into shaping;
//  - CAR, conforming: charged, marked and sent through the queue's transmit
//    callback in the sender's context; 1-byte packets (200 bits);
//  - round trip: the queue is in shaping, so every packet is appended, and
//    the dequeue tasklet (one at a time, on the softirq thread) hands it on
//    to the transmit callback, which gives it back to its sender. A sender
//    sends its pool as one burst and sends again once all of it is back,
//    as a driver that reclaims its transmit ring in one sweep: a sender
//    that sent each buffer again as soon as it came back would keep its
//    FIFO a few packets long, and the tasklet, which takes the lock again
//    after a batch that drained the FIFO, would follow it one packet at a
//    time, the lock and the queue's record crossing between the two
//    processors for every packet.
// Every answer is checked. A buffer the module took must not be sent again
// while the module holds it: a thread whose batch was taken on a path that
// should pass stops there, and the row says n/a instead of counting.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/lock.h"
#include "host/machine/threaded.h"
#include "platform/hooks.h"
#include "rig.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxThreads = 8;
constexpr uint32_t kTopRate = 4294967295u;  // kbps: every refill fills the bucket
constexpr double kSpeedup = 10;		    // chip time over wall time: a refill every 100 us
constexpr uint32_t kBatch = 64;		    // packets per batch, distinct buffers
constexpr uint32_t kRoundFifo = 4096;	    // q_max_len for the round trip
constexpr uint32_t kRoundPool = kRoundFifo; // buffers per round-trip sender

enum class PathId { Unlimited, Charged, Car, RoundTrip };

struct PathDesc {
	PathId id;
	const char *label;
};

const PathDesc kPaths[] = {
	{ PathId::Unlimited, "pass, queue not limited" },
	{ PathId::Charged, "charged pass, limited queue" },
	{ PathId::Car, "CAR, conforming (charge, mark, transmit)" },
	{ PathId::RoundTrip, "round trip: entry, interrupt, tasklet, transmit" },
};

// Buffers handed on by the dequeue tasklet, back to their sender. One
// producer (the queue's transmit callback, which only the tasklet calls for
// a shaped queue) and one consumer (the queue's sender). Each buffer is in
// it at most once, so it never holds more than the sender's pool.
struct Ring {
	static constexpr uint32_t kCap = 8192; // > kRoundPool, a power of 2
	sk_buff *slot[kCap];
	alignas(64) std::atomic<uint32_t> head{ 0 }; // written by the producer
	alignas(64) std::atomic<uint32_t> tail{ 0 }; // written by the consumer

	void push(sk_buff *s)
	{
		uint32_t h = head.load(std::memory_order_relaxed);
		slot[h % kCap] = s;
		head.store(h + 1, std::memory_order_release);
	}
	bool pop(sk_buff *&s)
	{
		uint32_t t = tail.load(std::memory_order_relaxed);
		if (t == head.load(std::memory_order_acquire))
			return false;
		s = slot[t % kCap];
		tail.store(t + 1, std::memory_order_release);
		return true;
	}
	// Moves every buffer given back so far to out, with one read of head.
	void pop_all(std::vector<sk_buff *> &out)
	{
		uint32_t t = tail.load(std::memory_order_relaxed);
		const uint32_t h = head.load(std::memory_order_acquire);
		for (; t != h; t++)
			out.push_back(slot[t % kCap]);
		tail.store(t, std::memory_order_release);
	}
	void reset() { head = tail = 0; }
};
static_assert(Ring::kCap > kRoundPool);

// What thread i's queue hands on: counted, and in the round trip given back.
struct alignas(64) Side {
	std::atomic<uint64_t> xmits{ 0 }; // written by one context at a time
	bool give_back = false;
	Ring ring;
};
Side sides[kMaxThreads];

template <unsigned I> int side_xmit(sk_buff *skb)
{
	Side &s = sides[I];
	s.xmits.store(s.xmits.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
	if (s.give_back)
		s.ring.push(skb);
	return 0;
}

template <unsigned... I>
constexpr ratelimit_xmit_t side_xmits_of(std::integer_sequence<unsigned, I...>, unsigned i)
{
	constexpr ratelimit_xmit_t table[] = { side_xmit<I>... };
	return table[i];
}
ratelimit_xmit_t side_xmit_for(unsigned i)
{
	return side_xmits_of(std::make_integer_sequence<unsigned, kMaxThreads>{}, i);
}

// The lock of queue q: the module keeps one per queue, each alone on a
// 64-byte cache line, in the array pktRatelimitLock.
spinlock_t *queue_lock(bench::Rig &rig, uint32_t q)
{
	static_assert(sizeof(spinlock_t) == 64);
	return rig.module().sym<spinlock_t>("pktRatelimitLock") + q;
}

struct Point {
	double mpps = 0; // all threads together
	uint64_t packets = 0;
	uint64_t acquisitions = 0, contended = 0;
	uint64_t off_path = 0;		   // CAR: packets that did not conform
	uint64_t interrupts = 0, runs = 0; // refills raised, tasklet runs that ended
	std::string error;
};

// One thread's work until `end`: packets sent, and why it stopped early.
struct Work {
	uint64_t sent = 0, off_path = 0;
	std::string stop;
};

Work charged_or_pass(std::vector<sk_buff *> &skbs, uint32_t q, bool charged, Clock::time_point end)
{
	Work w;
	while (Clock::now() < end) {
		int taken = 0;
		for (sk_buff *skb : skbs)
			taken += soft_ratelimit_enqueue_hook(skb, q);
		if (taken) {
			// The module holds these buffers now: they are not sent again,
			// and the module frees them at unload.
			w.stop = "queue " + std::to_string(q) +
				 (charged ? " went into shaping" : " took packets") + " after " +
				 std::to_string(w.sent) + " packets";
			break;
		}
		w.sent += skbs.size();
	}
	return w;
}

Work car(std::vector<sk_buff *> &skbs, uint32_t q, Clock::time_point end)
{
	Work w;
	while (Clock::now() < end) {
		int sent = 0;
		for (sk_buff *skb : skbs)
			sent += soft_ratelimit_enqueue_hook(skb, q);
		w.sent += skbs.size();
		w.off_path += skbs.size() - static_cast<uint64_t>(sent); // marked, handed back
	}
	return w;
}

// The sender's buffers are the pool but its last one, which start_shaping()
// left on the FIFO: it comes back through the ring like the others. The
// sender sends again once the whole pool is back.
Work round_trip(std::vector<sk_buff *> &pool, unsigned i, uint32_t q, Clock::time_point end)
{
	Work w;
	std::vector<sk_buff *> ready(pool.begin(), pool.end() - 1); // buffers this sender holds
	ready.reserve(pool.size());
	Ring &back = sides[i].ring;
	while (Clock::now() < end) {
		back.pop_all(ready);
		if (ready.size() < pool.size()) {
			// Leave the processor to the tasklet rather than spin
			// against it on a machine with fewer free processors than
			// threads.
			std::this_thread::yield();
			continue;
		}
		for (sk_buff *s : ready)
			if (soft_ratelimit_enqueue_hook(s, q) != 1) {
				w.stop = "queue " + std::to_string(q) +
					 " passed a packet while in shaping";
				return w;
			}
		w.sent += ready.size();
		ready.clear();
	}
	return w;
}

// Puts queue q into shaping: 1500-byte packets until one is queued.
bool start_shaping(bench::Rig &rig, uint32_t q, std::vector<sk_buff *> &pool)
{
	std::vector<sk_buff *> one = rig.packets(1, 1500);
	for (int n = 0; n < 100000; n++)
		if (soft_ratelimit_enqueue_hook(one[0], q) == 1) {
			pool.push_back(one[0]); // the module holds it: last in the pool
			return true;
		}
	rig.give_back(one);
	return false;
}

Point run(PathId path, unsigned threads, double seconds)
{
	Point pt;
	bench::Rig rig;
	int first = rig.ok() ? rig.allocate(threads) : -1;
	const uint32_t q0 = static_cast<uint32_t>(first);
	if (path == PathId::Car && first >= 0)
		rig.proc_write("soft_ratelimit_qos_car", "1\n");
	if (path == PathId::RoundTrip && first >= 0)
		rig.proc_write("soft_ratelimit_config",
			       "set q_max_len " + std::to_string(kRoundFifo) + "\n");
	for (unsigned i = 0; i < threads && first >= 0; i++) {
		sides[i].xmits = 0;
		sides[i].give_back = path == PathId::RoundTrip;
		sides[i].ring.reset();
		if (path != PathId::Unlimited)
			rig.set_rate(q0 + i, kTopRate, side_xmit_for(i));
	}
	std::vector<std::vector<sk_buff *>> skbs(threads);
	for (unsigned i = 0; i < threads && rig.ok(); i++) {
		if (path == PathId::RoundTrip) {
			skbs[i] = rig.packets(kRoundPool - 1, 64);
			if (!start_shaping(rig, q0 + i, skbs[i]))
				rig.fail("queue " + std::to_string(q0 + i) +
					 " did not go into shaping");
		} else {
			skbs[i] = rig.packets(kBatch, path == PathId::Unlimited ? 64 : 1);
		}
	}
	if (!rig.ok()) {
		pt.error = rig.error();
		return pt;
	}
	std::vector<Work> work(threads);

	host::ThreadedConfig cfg;
	cfg.speedup = kSpeedup;
	host::ThreadedMachine m{ cfg };
	m.start();
	for (unsigned i = 0; i < threads; i++)
		host::lock_stats_reset(queue_lock(rig, q0 + i));
	const Clock::time_point t0 = Clock::now();
	const Clock::time_point end = t0 + std::chrono::duration_cast<Clock::duration>(
						   std::chrono::duration<double>(seconds));
	m.run_cpus(threads, [&](unsigned cpu) {
		const uint32_t q = q0 + cpu;
		switch (path) {
		case PathId::Unlimited:
		case PathId::Charged:
			work[cpu] = charged_or_pass(skbs[cpu], q, path == PathId::Charged, end);
			break;
		case PathId::Car: work[cpu] = car(skbs[cpu], q, end); break;
		case PathId::RoundTrip: work[cpu] = round_trip(skbs[cpu], cpu, q, end); break;
		}
	});
	const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
	for (unsigned i = 0; i < threads; i++) {
		host::LockStats one = host::lock_stats(queue_lock(rig, q0 + i));
		pt.acquisitions += one.acquisitions;
		pt.contended += one.contended;
	}
	pt.interrupts = m.interrupts();
	pt.runs = m.softirq_passes();
	m.stop();

	uint64_t total = 0, xmits = 0;
	for (unsigned i = 0; i < threads; i++) {
		total += work[i].sent;
		pt.off_path += work[i].off_path;
		xmits += sides[i].xmits.load();
		if (!work[i].stop.empty() && pt.error.empty())
			pt.error = work[i].stop;
	}
	if (path == PathId::Car && xmits != total - pt.off_path && pt.error.empty())
		pt.error = std::to_string(xmits) + " transmitted of " +
			   std::to_string(total - pt.off_path) + " conforming";
	// The module frees what it still holds at unload; the buffers each
	// sender holds go back to the pool after it.
	std::string v = rig.unload();
	for (auto &b : skbs)
		rig.give_back(b);
	if (!v.empty())
		pt.error = "host: " + v;
	pt.packets = total;
	pt.mpps = total / elapsed / 1e6;
	return pt;
}

// Processors this process may run on (its affinity, as taskset sets it).
int usable_cpus()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof set, &set) != 0)
		return 0;
	return CPU_COUNT(&set);
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = 0.5;
	if (argc > 1) {
		char *endp = nullptr;
		seconds = std::strtod(argv[1], &endp);
		if (endp == argv[1] || *endp || !(seconds > 0 && seconds <= 60)) {
			std::fprintf(stderr,
				     "bench_smp: SECONDS must be a number in (0, 60], not '%s'\n",
				     argv[1]);
			return 2;
		}
	}
	const bool stats = host::lock_stats_kept();
	std::string load;
	std::getline(std::ifstream("/proc/loadavg") >> std::ws, load);
	std::printf(
		"Entries on distinct queues from several CPU threads (threaded host, host's %s lock, "
		"%.2g s each, a refill every %.0f us of wall time).\n"
		"Efficiency: the total over n times one thread's. Processors it may run on: %d; load\n"
		"average at the start: %s\n"
		"(busy-waiting threads on a machine with fewer free processors than threads, the timer's and\n"
		"the tasklet's among them, lose their processor in the middle of a wait).\n\n",
		host::lock_kind(), seconds, 1000 / kSpeedup, usable_cpus(),
		load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1)).c_str());
	std::printf(
		"| path | threads | M pkt/s total | M pkt/s per thread | efficiency | lock acquisitions "
		"| per packet | contended | not conforming | refills | tasklet runs ended |\n");
	std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
	int bad = 0;
	for (const PathDesc &p : kPaths) {
		double one = 0;
		for (unsigned n : { 1u, 2u, 4u, 8u }) {
			Point pt = run(p.id, n, seconds);
			if (!pt.error.empty()) {
				std::printf("| %s | %u | n/a: %s | | | | | | | | |\n", p.label, n,
					    pt.error.c_str());
				std::fflush(stdout);
				bad++;
				continue;
			}
			if (n == 1)
				one = pt.mpps;
			std::string eff = one > 0 ? std::to_string(static_cast<int>(
							    100 * pt.mpps / (n * one) + 0.5)) +
							    "%" :
						    "";
			std::string acq = stats && p.id != PathId::Unlimited ?
						  std::to_string(pt.acquisitions) :
						  "n/a";
			char per[32] = "n/a";
			if (stats && p.id != PathId::Unlimited && pt.packets)
				std::snprintf(per, sizeof per, "%.3f",
					      static_cast<double>(pt.acquisitions) / pt.packets);
			char cont[32] = "n/a";
			if (stats && pt.acquisitions)
				std::snprintf(cont, sizeof cont, "%.2f%%",
					      100.0 * pt.contended / pt.acquisitions);
			std::string off = p.id == PathId::Car ? std::to_string(pt.off_path) : "";
			std::printf(
				"| %s | %u | %.1f | %.1f | %s | %s | %s | %s | %s | %llu | %llu |\n",
				p.label, n, pt.mpps, pt.mpps / n, eff.c_str(), acq.c_str(), per,
				cont, off.c_str(), static_cast<unsigned long long>(pt.interrupts),
				static_cast<unsigned long long>(pt.runs));
			std::fflush(stdout);
		}
	}
	std::printf(
		"\nWhat bounds each row. Pass, charged pass, CAR: each thread's own packets on its own queue,\n"
		"lock and cache lines; a row falls short of n times one thread's when more threads are busy\n"
		"than processors are free (the timer's and the tasklet's threads beside them).\n"
		"Round trip: one tasklet serves every queue. With several senders it finds each FIFO full\n"
		"and drains it in batches of 64 (lock acquisitions per packet near 1, few of them\n"
		"contended), so its own per-packet cost (unlink, hand-on, the transmit callback) and the\n"
		"transfer of each buffer's line from its sender bound the row; when the threads outnumber\n"
		"the free processors, the timer and the tasklet also wait for one (fewer refills raised).\n"
		"With one sender, appending its pool takes about as long as a refill period, so a run\n"
		"often begins while the sender is appending, or catches up with it; taking the lock again\n"
		"after each batch that drained the FIFO, it follows the sender one packet at a time, the\n"
		"lock and the queue's record crossing between the two processors for every packet: that\n"
		"hand-over bounds the row (acquisitions per packet near 2, most of them contended); two\n"
		"senders fall into it part of the time. A refill is raised every %.0f us; a run that\n"
		"never ended followed its senders throughout.\n",
		1000 / kSpeedup);
	return bad ? 1 : 0;
}
