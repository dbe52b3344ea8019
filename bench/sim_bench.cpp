// bench_sim accuracy [--csv=FILE]: how exactly the module keeps its rate.
// Delivered/configured rate and delay percentiles of a backlogged queue, at
// rates from 1 kbps to 1 Gbps and packet sizes from 64 to 1500 bytes.
//
// Each point runs on virtual time: a fresh host and module, the host's Wi-Fi
// driver configuring the queue through the hooks, and a constant-rate source
// offering 1.25 times the configured rate, so that the queue stays
// backlogged once its first bucket is spent.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/drivers/wifi_driver.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/loader.h"
#include "host/kernel/proc.h"
#include "host/machine/machine.h"

namespace {

using host::Picoseconds;
using host::drivers::HandOff;
using host::drivers::WifiDriver;

constexpr double kOverload = 1.25; // offered / configured

// Bucket depth of an ordinary queue at `kbps`, in bits.
uint64_t depth_bits(uint64_t kbps)
{
	uint64_t d = kbps * 1024;
	return d == 0 ? 0 : d < 12800 ? 12800 : d > 32000000 ? 32000000 : d;
}

// A fresh host with the module loaded and the Wi-Fi driver on virtual time.
class World {
public:
	World()
	{
		host::kernel_reset();
		host::set_violation_echo(false);
		ok_ = mod_.insmod() == 0;
		drv_ = std::make_unique<WifiDriver>([] { return host::machine().now(); });
	}
	~World()
	{
		mod_.rmmod();
		drv_.reset();
	}
	bool ok() const { return ok_ && host::violations().empty(); }
	WifiDriver &drv() { return *drv_; }

private:
	host::Module mod_;
	std::unique_ptr<WifiDriver> drv_;
	bool ok_ = false;
};

// One constant-rate source: a packet every `gap` ps on one queue.
struct Source {
	WifiDriver *drv;
	uint32_t queue;
	uint32_t len; // bytes
	Picoseconds gap;
	uint64_t sent = 0;
};

void arrive(void *ctx, uint64_t)
{
	Source *s = static_cast<Source *>(ctx);
	s->drv->send(s->queue, s->len);
	s->sent++;
	host::machine().schedule_in(s->gap, arrive, s);
}

Picoseconds gap_ps(uint32_t len, uint32_t kbps)
{
	// len * 8 bits at kOverload * kbps * 1000 bit/s
	return static_cast<Picoseconds>(len * 8.0 * 1e12 / (kOverload * kbps * 1000.0));
}

// Delays on a log scale, 100 bins a decade from 1 ps: percentiles to 2.3%.
class Histogram {
public:
	void add(Picoseconds d)
	{
		size_t b = d <= 1 ? 0 :
				    static_cast<size_t>(std::log10(static_cast<double>(d)) * 100);
		if (b >= bins_.size())
			bins_.resize(b + 1);
		bins_[b]++;
		n_++;
		max_ = d > max_ ? d : max_;
	}
	double percentile(double p) const // ps
	{
		uint64_t want = static_cast<uint64_t>(std::ceil(p * n_)), seen = 0;
		for (size_t b = 0; b < bins_.size(); b++) {
			seen += bins_[b];
			if (seen >= want && seen)
				return std::min(std::pow(10.0, (b + 0.5) / 100),
						static_cast<double>(max_));
		}
		return 0;
	}
	Picoseconds max() const { return max_; }
	uint64_t count() const { return n_; }

private:
	std::vector<uint64_t> bins_;
	uint64_t n_ = 0;
	Picoseconds max_ = 0;
};

std::string human_rate(uint32_t kbps)
{
	char b[32];
	if (kbps >= 1000000)
		std::snprintf(b, sizeof b, "%u Gbps", kbps / 1000000);
	else if (kbps >= 1000)
		std::snprintf(b, sizeof b, "%u Mbps", kbps / 1000);
	else
		std::snprintf(b, sizeof b, "%u kbps", kbps);
	return b;
}

std::string human_time(double ps)
{
	char b[32];
	if (ps >= 1e12)
		std::snprintf(b, sizeof b, "%.3g s", ps / 1e12);
	else if (ps >= 1e9)
		std::snprintf(b, sizeof b, "%.3g ms", ps / 1e9);
	else if (ps >= 1e6)
		std::snprintf(b, sizeof b, "%.3g us", ps / 1e6);
	else
		std::snprintf(b, sizeof b, "%.3g ns", ps / 1e3);
	return b;
}

// ---- accuracy ----

struct Accuracy {
	double ratio = 0; // delivered / configured
	uint64_t packets = 0;
	Histogram delay;
	bool ok = false;
};

// The rate is measured between two hand-offs, t_first and t_last, well after
// the first bucket is spent: bits handed on in (t_first, t_last] over the
// time between. Hand-offs fall on refills and the tokens left after one lie
// below one packet's cost, so the error is at most one refill interval over
// the span: a span of 10 s or more bounds it by 0.01%.
Accuracy accuracy_point(uint32_t kbps, uint32_t len, uint32_t fifo)
{
	Accuracy a;
	World w;
	if (fifo) {
		std::string cmd = "set q_max_len " + std::to_string(fifo) + "\n";
		if (host::proc_write("velmar/soft_ratelimit_config", cmd) !=
		    static_cast<long>(cmd.size()))
			return a;
	}
	int q = w.drv().allocate(1);
	if (!w.ok() || q < 0 || w.drv().configure(q, kbps) != 1)
		return a;
	const double ms = 1e9; // ps
	const double cost = len * 8.0;
	Picoseconds warm = static_cast<Picoseconds>(
		(1.5 * depth_bits(kbps) / ((kOverload - 1) * kbps) + 100) * ms);
	Picoseconds span = static_cast<Picoseconds>(std::max(10000.0, 200 * cost / kbps) * ms);
	Picoseconds first = 0, last = 0;
	double bits = 0;
	w.drv().set_observer([&](const HandOff &h) {
		if (h.out_ps < warm)
			return;
		if (!first) {
			first = h.out_ps;
		} else if (h.out_ps > first) { // not the rest of t_first's own refill
			bits += h.len * 8.0;
			last = h.out_ps;
			a.packets++;
		}
		a.delay.add(h.out_ps - h.sent_ps);
	});
	Source s{ &w.drv(), static_cast<uint32_t>(q), len, gap_ps(len, kbps) };
	host::machine().schedule_in(0, arrive, &s);
	host::machine().run_until(warm + span);
	w.drv().set_observer(nullptr);
	if (last > first)
		a.ratio = bits / (kbps * (last - first) / ms);
	a.ok = w.ok() && a.packets > 0;
	return a;
}

int accuracy(const std::string &csv)
{
	const uint32_t rates[] = { 1, 10, 100, 1000, 10000, 100000, 1000000 };
	const uint32_t sizes[] = { 64, 512, 1500 };
	std::FILE *f = csv.empty() ? nullptr : std::fopen(csv.c_str(), "w");
	if (f)
		std::fprintf(f, "kbps,len,fifo,ratio,p50_ms,p99_ms,max_ms\n");
	std::printf(
		"Accuracy of a backlogged queue (offered %.2f x the rate, 10 s or 200 packets measured\n"
		"after the first bucket is spent; delay from the driver's send to the hand-off).\n\n",
		kOverload);
	std::printf(
		"| rate | bytes | packets | delivered/configured | error | delay p50 | p99 | max |\n");
	std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
	int bad = 0;
	for (uint32_t r : rates)
		for (uint32_t len : sizes) {
			// The FIFO (q_max_len, 256 at load) is what one refill can drain:
			// where a refill pays for more packets than it holds, the rate
			// cannot be reached at the default, so that point runs again with
			// a FIFO twice one refill's worth.
			uint32_t per_refill =
				static_cast<uint32_t>(static_cast<uint64_t>(r) / (len * 8));
			std::vector<uint32_t> fifos = { 0 };
			if (per_refill >= 256)
				fifos.push_back(2 * per_refill);
			for (uint32_t fifo : fifos) {
				Accuracy a = accuracy_point(r, len, fifo);
				std::string fifo_note =
					fifo ? " (q_max_len " + std::to_string(fifo) + ")" : "";
				if (!a.ok) {
					std::printf("| %s%s | %u | n/a | | | | | |\n",
						    human_rate(r).c_str(), fifo_note.c_str(), len);
					bad++;
					continue;
				}
				std::printf(
					"| %s%s | %u | %llu | %.6f | %+.4f%% | %s | %s | %s |\n",
					human_rate(r).c_str(), fifo_note.c_str(), len,
					static_cast<unsigned long long>(a.packets), a.ratio,
					(a.ratio - 1) * 100,
					human_time(a.delay.percentile(0.5)).c_str(),
					human_time(a.delay.percentile(0.99)).c_str(),
					human_time(static_cast<double>(a.delay.max())).c_str());
				if (f)
					std::fprintf(f, "%u,%u,%u,%.8f,%.6g,%.6g,%.6g\n", r, len,
						     fifo ? fifo : 256, a.ratio,
						     a.delay.percentile(0.5) / 1e9,
						     a.delay.percentile(0.99) / 1e9,
						     a.delay.max() / 1e9);
				std::fflush(stdout);
			}
		}
	if (f)
		std::fclose(f);
	return bad ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	std::string csv;
	for (int i = 2; i < argc; i++)
		if (std::strncmp(argv[i], "--csv=", 6) == 0)
			csv = argv[i] + 6;
	if (mode == "accuracy")
		return accuracy(csv);
	std::fprintf(stderr, "usage: bench_sim accuracy [--csv=FILE]\n");
	return 2;
}
