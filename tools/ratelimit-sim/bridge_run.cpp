#include "bridge_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "bridge_console.h"
#include "bridge_plot.h"
#include "bridge_report.h"
#include "line_reader.h"
#include "host/drivers/tap_bridge.h"
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/loader.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/net/netns.h"
#include "host/net/realtime_timer.h"
#include "host/net/tap_device.h"
#include "sim/report/output_file.h"
#include "sim/script/error.h"

namespace bridge {
namespace {

using host::drivers::BridgeConfig;
using host::drivers::BridgeQueue;
using host::drivers::kBypass;
using SteadyClock = std::chrono::steady_clock;

constexpr uint32_t kLinkOverhead =
	18; // bytes a frame adds to the MTU: Ethernet header and one VLAN tag
constexpr uint32_t kFrameMin = 1518; // bytes: frames of a 1500-byte MTU always fit
constexpr auto kLoopTick =
	std::chrono::milliseconds(100); // the main loop looks at the log and the clock this often

// "pass", "qdma", or a queue number.
bool parse_target(const Options &o, const std::string &s, int *t, std::string *err)
{
	const int n = static_cast<int>(o.rates.size()) + (o.qdma ? 1 : 0);
	if (s == "pass") {
		*t = kBypass;
		return true;
	}
	if (s == "qdma") {
		if (!o.qdma) {
			*err = "no QDMA queue (give --qdma KBPS)";
			return false;
		}
		*t = static_cast<int>(o.rates.size());
		return true;
	}
	if (s.empty() || s.size() > 2 || s.find_first_not_of("0123456789") != std::string::npos ||
	    std::stoi(s) >= n) {
		*err = "no queue '" + s + "': queues are 0.." + std::to_string(n - 1) +
		       ", 'qdma' or 'pass'";
		if (n == 0)
			*err = "no queue '" + s + "': give queues with --rate, or use 'pass'";
		return false;
	}
	*t = std::stoi(s);
	return true;
}

bool build_config(const Options &o, BridgeConfig *cfg, std::string *err)
{
	for (uint32_t r : o.rates)
		cfg->queues.push_back(BridgeQueue{ r, false });
	if (o.qdma)
		cfg->queues.push_back(BridgeQueue{ *o.qdma, true });
	cfg->car_drop = !o.car_forward;
	for (int d = 0; d < 2; d++) {
		for (const std::string &c : o.classes[d]) {
			size_t eq = c.rfind('=');
			if (eq == std::string::npos) {
				*err = "a class is ADDRESS=QUEUE: " + c;
				return false;
			}
			host::net::Match m;
			int t;
			if (!host::net::parse_match(c.substr(0, eq), &m, err) ||
			    !parse_target(o, c.substr(eq + 1), &t, err))
				return false;
			cfg->classify[d].add(m, t);
		}
		std::string f = o.fallback[d].empty() ? (cfg->queues.empty() ? "pass" : "0") :
							o.fallback[d];
		int t;
		if (!parse_target(o, f, &t, err))
			return false;
		cfg->classify[d].set_default(t);
	}
	return true;
}

class Run {
public:
	explicit Run(const Options &o)
		: o_(o)
		, rates_(o.rates.size() + (o.qdma ? 1 : 0))
	{
		info_.port[0] = o.port[0];
		info_.port[1] = o.port[1];
		info_.rates = &rates_;
		watch_s_ = o.watch_s;
	}
	int main();

private:
	bool boot(std::string *err);
	bool open_port(int p, std::string *err);
	bool keep_ports(std::string *err);
	void close_ports();
	void loop(host::drivers::TapBridge &b);
	void copy_log();
	double elapsed() const
	{
		return std::chrono::duration<double>(SteadyClock::now() - t0_).count();
	}
	Snapshot snapshot(const host::drivers::TapBridge &b) const;
	void note_rates(const Snapshot &s) { rates_.note(s.t_s, rates_of(s)); }
	static std::vector<uint32_t> rates_of(const Snapshot &s);
	void run_line(Console &con, const std::string &line);
	void set_watch(double s);
	bool set_rate(host::drivers::TapBridge &b, const std::string &queue, uint32_t kbps,
		      std::string *err);

	const Options &o_;
	RunInfo info_;
	RateLog rates_;
	host::Module mod_;
	const PktRatelimitQueue *table_ = nullptr; // the loaded module's queue table
	host::net::RealtimeTimer timer_;
	int fd_[2] = { -1, -1 };
	int mtu_[2] = { -1, -1 }; // bytes, -1 unknown
	int sig_fd_ = -1;
	uint64_t log_seen_ = 0; // the kernel log copied so far (--log)
	SteadyClock::time_point t0_ = SteadyClock::now();
	double watch_s_ = 0;		       // s between per-queue lines; 0: none
	SteadyClock::time_point next_watch_{}; // when the next ones are due
	std::ostringstream captured_;	       // a command's output, with --json-lines
	RunPlot plot_;			       // samples for --plot
};

bool Run::boot(std::string *err)
{
	int r = mod_.insmod(o_.module.empty() ? host::default_module_path() : o_.module);
	if (r != 0) {
		*err = "insmod: error " + std::to_string(r);
		return false;
	}
	table_ = mod_.queue_table();
	if (o_.car)
		host::proc_write("velmar/soft_ratelimit_qos_car", "1\n");
	host::proc_write("velmar/soft_ratelimit_q_info_debug",
			 std::to_string(o_.debug_level) + "\n");
	for (int p = 0; p < 2; p++)
		if (!open_port(p, err))
			return false;
	return true;
}

// Port p's TAP device, made (or found) in its namespace and set up there
// with --netns, else in the bridge's own.
bool Run::open_port(int p, std::string *err)
{
	const std::string &name = o_.port[p];
	bool up = true;
	auto open = [&] {
		fd_[p] = host::net::tap_open(name, err);
		mtu_[p] = fd_[p] >= 0 ? host::net::link_mtu(name) : -1;
		if (fd_[p] >= 0 && !o_.netns.empty())
			up = host::net::link_up(name, err);
	};
	if (o_.netns.empty())
		open();
	else if (!host::net::in_netns(o_.netns[p], open, err))
		return false;
	return fd_[p] >= 0 && up;
}

// With --keep-taps, once the bridge has started: a start that fails keeps
// no device it made.
bool Run::keep_ports(std::string *err)
{
	for (int p = 0; p < 2; p++)
		if (!host::net::tap_persist(fd_[p], o_.port[p], err))
			return false;
	return true;
}

void Run::close_ports()
{
	for (int &fd : fd_) {
		if (fd >= 0)
			close(fd);
		fd = -1;
	}
}

void Run::copy_log()
{
	if (!o_.follow_log)
		return;
	std::cerr << host::klog_read_since(&log_seen_);
}

Snapshot Run::snapshot(const host::drivers::TapBridge &b) const
{
	Snapshot s;
	s.t_s = elapsed();
	s.stats = b.stats();
	if (b.running())
		for (uint32_t m : s.stats.module_queue)
			s.queues.push_back(read_queue(table_, m));
	s.jitter = timer_.jitter();
	return s;
}

std::vector<uint32_t> Run::rates_of(const Snapshot &s)
{
	std::vector<uint32_t> r;
	for (const QueueState &q : s.queues)
		r.push_back(q.rate_kbps);
	return r;
}

void Run::set_watch(double s)
{
	watch_s_ = s;
	next_watch_ = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
						   std::chrono::duration<double>(s));
}

// The queues `rate` takes, for its messages: "0", "0 and 1", "0 to 3 and qdma".
std::string rate_queues(const Options &o)
{
	const size_t n = o.rates.size();
	std::vector<std::string> w;
	if (n == 1 || n == 2)
		w.push_back("0");
	if (n == 2)
		w.push_back("1");
	if (n > 2)
		w.push_back("0 to " + std::to_string(n - 1));
	if (o.qdma)
		w.push_back("qdma");
	std::string t;
	for (size_t i = 0; i < w.size(); i++)
		t += (i == 0 ? "" : i + 1 == w.size() ? " and " : ", ") + w[i];
	return t;
}

// Why `rate QUEUE KBPS` names no queue, and what was most likely meant.
std::string no_rate_queue(const Options &o, const std::string &queue, uint32_t kbps)
{
	if (o.rates.empty() && !o.qdma)
		return "the bridge has no queues to give a rate (start it with -r KBPS or --qdma KBPS)";
	if (queue == "pass")
		return "'pass' bypasses the module and has no rate; the queues are " +
		       rate_queues(o);
	if (queue == "qdma")
		return "no qdma queue: the bridge was started without --qdma KBPS; the queues are " +
		       rate_queues(o);
	std::string why = "no queue '" + queue + "': the queues are " + rate_queues(o) +
			  " (one for each -r, in order" + (o.qdma ? ", and --qdma)" : ")");
	// `rate 5000 0`: the rate and the queue the wrong way round.
	const std::string k = std::to_string(kbps);
	int t;
	std::string ignored;
	if (parse_target(o, k, &t, &ignored) && t != kBypass && !queue.empty() &&
	    queue.find_first_not_of("0123456789") == std::string::npos)
		return why + "; did you mean 'rate " + k + " " + queue + "'?";
	const std::string first = o.rates.empty() ? "qdma" : "0";
	if (o.rates.size() + (o.qdma ? 1 : 0) == 1)
		return why + "; did you mean 'rate " + first + " " + k + "'?";
	return why;
}

bool Run::set_rate(host::drivers::TapBridge &b, const std::string &queue, uint32_t kbps,
		   std::string *msg)
{
	int t;
	if (!parse_target(o_, queue, &t, msg) || t == kBypass) {
		*msg = no_rate_queue(o_, queue, kbps);
		return false;
	}
	const size_t i = static_cast<size_t>(t);
	const uint32_t was =
		i < rates_.queues() && !rates_.of(i).empty() ? rates_.of(i).back().kbps : 0;
	if (!b.set_rate(t, kbps, msg))
		return false;
	*msg = "queue " + queue_name(b.stats(), i) + ": rate " + std::to_string(kbps) +
	       "kbit, was " + std::to_string(was) + "kbit";
	return true;
}

// One console line. Its output, with --json-lines, becomes one object; a
// refusal is said on standard error and, with --json-lines, as an object
// of its own; what a line changed is confirmed in one line (not with
// --quiet).
void Run::run_line(Console &con, const std::string &line)
{
	std::string err;
	const bool ran = console_line(con, line, &err);
	if (!ran)
		std::cerr << "bridge: " << err << "\n";
	else if (!con.done.empty() && !o_.quiet && !o_.json_lines)
		std::cerr << "bridge: " << con.done << "\n";
	if (!o_.json_lines)
		return;
	if (!captured_.str().empty()) {
		std::cout << json_line({ { "type", "output" },
					 { "command", line },
					 { "output", captured_.str() } })
			  << "\n";
		captured_.str("");
	}
	if (!ran)
		std::cout << json_line({ { "type", "refusal" },
					 { "command", line },
					 { "reason", err } })
			  << "\n";
	else if (!con.done.empty() && !o_.quiet)
		std::cout << json_line({ { "type", "confirmation" },
					 { "command", line },
					 { "message", con.done } })
			  << "\n";
	std::cout.flush();
}

void Run::loop(host::drivers::TapBridge &b)
{
	const auto start = SteadyClock::now();
	const bool timed = o_.duration > 0;
	const auto end = start + std::chrono::duration_cast<SteadyClock::duration>(
					 std::chrono::duration<double>(o_.duration));
	auto resume = start; // a `sleep` holds later commands until then
	Console con{ o_.json_lines ? static_cast<std::ostream &>(captured_) : std::cout,
		     [&](std::ostream &os) { print_stats(os, info_, snapshot(b)); } };
	con.rate = [&](const std::string &q, uint32_t kbps, std::string *err) {
		return set_rate(b, q, kbps, err);
	};
	con.watch = [&](double s) { set_watch(s); };
	if (watch_s_ > 0)
		set_watch(watch_s_);
	LineReader in(STDIN_FILENO);
	// Read only when poll says so: standard input stays blocking, as the
	// terminal or pipe it shares with the caller expects.
	const bool console = fcntl(STDIN_FILENO, F_GETFL) >= 0;
	for (;;) {
		copy_log();
		auto now = SteadyClock::now();
		const Snapshot s = snapshot(b);
		note_rates(s);
		if (!o_.plot.empty())
			plot_.sample(s);
		if (watch_s_ > 0 && now >= next_watch_) {
			o_.json_lines ? print_watch_json(std::cout, s) : print_watch(std::cout, s);
			next_watch_ += std::chrono::duration_cast<SteadyClock::duration>(
				std::chrono::duration<double>(watch_s_));
			if (next_watch_ < now)
				next_watch_ =
					now; // a stall: the next line comes at once, not a burst of them
		}
		if (con.quit || (timed && now >= end))
			return;
		if (console && now >= resume) {
			std::string line;
			while (now >= resume && in.next(&line) && !con.quit) {
				run_line(con, line);
				note_rates(snapshot(
					b)); // a rate change is dated by the command that made it
				if (con.sleep_s > 0) {
					resume =
						SteadyClock::now() +
						std::chrono::duration_cast<SteadyClock::duration>(
							std::chrono::duration<double>(con.sleep_s));
					con.sleep_s = 0;
					break;
				}
			}
			if (con.quit)
				return;
		}
		struct pollfd p[2] = { { sig_fd_, POLLIN, 0 },
				       { console && in.wants_input() ? STDIN_FILENO : -1, POLLIN,
					 0 } };
		now = SteadyClock::now();
		auto wait = kLoopTick;
		if (timed)
			wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
						      end - now) +
						      std::chrono::milliseconds(1));
		if (watch_s_ > 0)
			wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
						      std::max(next_watch_ - now,
							       SteadyClock::duration::zero())) +
						      std::chrono::milliseconds(1));
		if (poll(p, 2, static_cast<int>(wait.count())) > 0) {
			if (p[0].revents & POLLIN)
				return; // SIGINT or SIGTERM
			if (p[1].revents)
				in.fill();
		}
	}
}

int Run::main()
{
	// Signals go to the main loop only, through a descriptor: the other
	// threads never see them, so their system calls are not interrupted.
	sigset_t sigs;
	sigemptyset(&sigs);
	sigaddset(&sigs, SIGINT);
	sigaddset(&sigs, SIGTERM);
	pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
	sig_fd_ = signalfd(-1, &sigs, SFD_CLOEXEC);

	host::kernel_reset();
	host::set_violation_echo(true);
	std::string err;
	BridgeConfig cfg;
	// The output files are opened first: a path that cannot be written
	// fails now, not after the run. The plot's is opened again to write it.
	sim::OutputFile json, plot;
	if ((!o_.stats_json.empty() && !json.open(o_.stats_json, &err)) ||
	    (!o_.plot.empty() && !plot.open(o_.plot, &err)) || !build_config(o_, &cfg, &err) ||
	    !boot(&err)) {
		std::cerr << "bridge: " << err << "\n";
		json.discard();
		plot.discard();
		close_ports();
		return kExitUsage;
	}
	cfg.fd[0] = fd_[0];
	cfg.fd[1] = fd_[1];
	int mtu = std::max(mtu_[0], mtu_[1]);
	cfg.frame_max =
		std::max<uint32_t>(kFrameMin, mtu > 0 ? static_cast<uint32_t>(mtu) + kLinkOverhead :
							host::drivers::kBridgeFrameMax);

	int status = kExitOk;
	t0_ = SteadyClock::now();
	Snapshot last;
	{
		host::drivers::TapBridge b(std::move(cfg));
		timer_.start();
		if (!b.setup(&err) || (o_.keep_taps && !keep_ports(&err))) {
			std::cerr << "bridge: " << err << "\n";
			status = kExitUsage;
		} else {
			b.start();
			note_rates(snapshot(b));
			if (!o_.quiet) {
				std::cerr << "bridge: " << o_.port[0] << " <-> " << o_.port[1]
					  << ", module queues";
				for (uint32_t q : b.stats().module_queue)
					std::cerr << " " << q;
				std::cerr
					<< "; commands on standard input ('help'), stop with 'quit' or Ctrl-C\n";
			}
			loop(b);
			const Snapshot at_quit = snapshot(b);
			note_rates(at_quit);
			if (!o_.plot.empty())
				plot_.sample(at_quit);
			b.stop(std::chrono::milliseconds(o_.drain_ms));
		}
		// The timer's thread runs the tasklet that calls the bridge: it
		// stops before the bridge goes.
		timer_.stop();
		last = snapshot(b);
		if (!o_.plot.empty())
			plot_.sample(last); // what went out while the bridge drained
	}
	const double seconds = elapsed();
	copy_log();
	if (status == kExitOk) {
		const nlohmann::json doc = summary_json(info_, last, seconds);
		if (o_.json_lines)
			std::cout << json_line(doc) << "\n";
		else
			print_stats(std::cout, info_, last);
		if (!o_.stats_json.empty() && !write_json(json, doc, &err)) {
			std::cerr << "bridge: " << err << "\n";
			status = kExitUsage;
		}
		if (!o_.plot.empty()) {
			try {
				plot_.write(o_.plot, last.t_s);
			} catch (const sim::ScriptError &e) {
				std::cerr << "bridge: " << e.what() << "\n";
				status = kExitUsage;
			}
		}
	}
	if (status != kExitOk) {
		json.discard();
		plot.discard();
	}
	mod_.rmmod();
	close_ports();
	if (status == kExitOk && !host::violations().empty())
		status = kExitHostFault;
	host::set_violation_echo(false);
	return status;
}

} // namespace

int run_bridge(const Options &o)
{
	return Run(o).main();
}

} // namespace bridge
