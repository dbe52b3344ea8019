// bench_smp: packet entries on distinct queues from 1, 2 and 4 CPU threads of
// the threaded host (timer and softirq threads running beside them), in
// packets per second, and the contention they meet on the queues' locks.
//
// Two paths: a queue that is not limited (no lock) and the charged pass of a
// limited queue (one lock section per packet, on the queue's own lock). The charged pass uses 1-byte packets (8 bits) so that the 1 ms
// refill of a 1 Gbps queue (1000000 bits) keeps up with one thread's rate
// and no queue goes into shaping; every answer is checked.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/kernel/lock.h"
#include "host/machine/threaded.h"
#include "platform/hooks.h"
#include "rig.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Point {
	double mpps = 0;      // all threads together
	uint64_t acquisitions = 0, contended = 0;
	std::string error;
};

// The lock of queue q: the module keeps one per queue, each alone on a
// 64-byte cache line, in the array pktRatelimitLock.
spinlock_t *queue_lock(bench::Rig &rig, uint32_t q)
{
	static_assert(sizeof(spinlock_t) == 64);
	return rig.module().sym<spinlock_t>("pktRatelimitLock") + q;
}

Point run(unsigned threads, bool charged, double seconds)
{
	Point pt;
	bench::Rig rig;
	int first = rig.ok() ? rig.allocate(threads) : -1;
	for (unsigned i = 0; charged && first >= 0 && i < threads; i++)
		rig.set_rate(static_cast<uint32_t>(first) + i, 1000000);
	if (!rig.ok()) {
		pt.error = rig.error();
		return pt;
	}
	std::vector<std::vector<sk_buff *>> skbs(threads);
	for (auto &v : skbs)
		v = rig.packets(64, charged ? 1 : 64);
	std::vector<uint64_t> sent(threads), taken(threads);

	host::ThreadedMachine m{ host::ThreadedConfig{} };
	m.start();
	for (unsigned i = 0; i < threads; i++)
		host::lock_stats_reset(queue_lock(rig, static_cast<uint32_t>(first) + i));
	const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
							       std::chrono::duration<double>(seconds));
	m.run_cpus(threads, [&](unsigned cpu) {
		const uint32_t q = static_cast<uint32_t>(first) + cpu;
		uint64_t n = 0, t = 0;
		while (Clock::now() < end) {
			for (sk_buff *skb : skbs[cpu])
				t += soft_ratelimit_enqueue_hook(skb, q);
			n += skbs[cpu].size();
		}
		sent[cpu] = n;
		taken[cpu] = t;
	});
	host::LockStats ls;
	for (unsigned i = 0; i < threads; i++) {
		host::LockStats one = host::lock_stats(queue_lock(rig, static_cast<uint32_t>(first) + i));
		ls.acquisitions += one.acquisitions;
		ls.contended += one.contended;
	}
	m.stop();

	uint64_t total = 0;
	for (unsigned i = 0; i < threads; i++) {
		total += sent[i];
		if (taken[i])
			pt.error = "queue " + std::to_string(first + i) + ": " + std::to_string(taken[i]) + " packets taken";
	}
	for (auto &v : skbs)
		rig.give_back(v);
	std::string v = rig.unload();
	if (!v.empty())
		pt.error = "host: " + v;
	pt.mpps = total / seconds / 1e6;
	pt.acquisitions = ls.acquisitions;
	pt.contended = ls.contended;
	return pt;
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? std::stod(argv[1]) : 0.5;
	std::printf("Entries on distinct queues from several CPU threads (threaded host, %.2g s each).\n\n", seconds);
	std::printf("| path | threads | M pkt/s total | M pkt/s per thread | lock acquisitions | contended |\n");
	std::printf("|---|---:|---:|---:|---:|---:|\n");
	int bad = 0;
	for (bool charged : { false, true })
		for (unsigned n : { 1u, 2u, 4u }) {
			Point p = run(n, charged, seconds);
			const char *path = charged ? "charged pass, limited queue" : "pass, queue not limited";
			if (!p.error.empty()) {
				std::printf("| %s | %u | n/a: %s | | | |\n", path, n, p.error.c_str());
				bad++;
				continue;
			}
			std::printf("| %s | %u | %.1f | %.1f | %llu | %.2f%% |\n", path, n, p.mpps, p.mpps / n,
				    static_cast<unsigned long long>(p.acquisitions),
				    p.acquisitions ? 100.0 * p.contended / p.acquisitions : 0.0);
			std::fflush(stdout);
		}
	return bad ? 1 : 0;
}
