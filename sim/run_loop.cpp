#include "sim/run_loop.h"

#include "core/state.h"
#include "host/machine/machine.h"
#include "sim/script/send.h"
#include "sim/traffic/arrival_order.h"

namespace sim {
namespace {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint64_t kBacklogEveryPs = 1'000'000'000; // 1 ms: FIFO lengths sampled for the plot

// The module's FIFO lengths, read after the machine event at or past each
// sampling instant (the module stays loaded, or not, for the whole run).
struct BacklogSampler {
	explicit BacklogSampler(World &w)
		: table(w.module.loaded() ? w.module.queue_table() : nullptr)
	{
	}
	void sample(Metrics &m, uint64_t t_ps)
	{
		next_ps = (t_ps / kBacklogEveryPs + 1) * kBacklogEveryPs;
		if (!table)
			return;
		Metrics::Backlog b;
		for (unsigned q = 0; q < kModuleQueues; q++)
			b[q] = table[q].q_len;
		m.note_backlog(t_ps, b);
	}
	const PktRatelimitQueue *table;
	uint64_t next_ps = 0;
};

uint64_t next_event(host::Machine &m)
{
	host::Picoseconds t;
	return m.next_event_time(&t) ? t : kNever;
}

void send_from(World &w, Metrics &m, const Source &s)
{
	const SourceConfig &cfg = s.config();
	if (cfg.path == Path::Qdma)
		send_qdma(w, m, s.next_len(), 0);
	else
		send_wifi(w, m, cfg.queue, s.next_len(), 0);
}

} // namespace

void advance_to(World &w, uint64_t t_ps)
{
	host::Machine &m = host::machine();
	for (uint64_t t = next_event(m); t <= t_ps; t = next_event(m)) {
		w.now_ps = t;
		m.run_until(t);
	}
	w.now_ps = t_ps;
	m.run_until(t_ps);
}

uint64_t run_until(World &w, Metrics &m, Traffic &traffic, uint64_t end_ps,
		   const std::function<void(double)> &progress)
{
	host::Machine &mach = host::machine();
	const uint64_t start = w.now_ps;
	const double span = end_ps > start ? double(end_ps - start) : 1.0;
	uint64_t sent = 0, turns = 0;
	// Sends schedule no machine events, so the next event time only
	// changes when events run.
	uint64_t t_ev = next_event(mach);
	for (Source &src : traffic.sources())
		src.resume_at(start);
	// No source is added or removed during the run.
	ArrivalOrder arrivals(traffic.sources());
	BacklogSampler backlog(w);
	backlog.sample(m, start);
	if (progress)
		progress(0.0);
	for (;;) {
		uint64_t t_arr = arrivals.empty() ? kNever : arrivals.first_ps();
		if (t_ev <= t_arr) {
			if (t_ev > end_ps)
				break;
			w.now_ps = t_ev;
			mach.run_until(t_ev);
			if (w.now_ps >= backlog.next_ps)
				backlog.sample(m, w.now_ps);
			t_ev = next_event(mach);
		} else {
			if (t_arr >= end_ps)
				break; // arrivals in [start, end): the next run sends it
			w.now_ps = t_arr;
			send_from(w, m, arrivals.first());
			arrivals.advance_first();
			sent++;
		}
		if (progress && ++turns % kProgressEvery == 0)
			progress(double(w.now_ps - start) / span);
	}
	w.now_ps = end_ps;
	mach.run_until(end_ps);
	m.series().extend_to(end_ps);
	if (progress)
		progress(1.0);
	return sent;
}

} // namespace sim
