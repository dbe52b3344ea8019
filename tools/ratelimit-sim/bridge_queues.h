// The bridge's queues as the module holds them: rate, backlog and bucket,
// read from the loaded module's queue table, and the rate each queue had
// from each change on. Read from the main loop while the receive threads
// and the tasklet run: each word is read once, whole; the words of one
// queue may come from moments a refill or a send apart, as `tc -s` reads
// a class's counters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct PktRatelimitQueue;

namespace bridge {

struct QueueState {
	uint32_t rate_kbps = 0;	     // kbps: as configured
	uint32_t effective_kbps = 0; // kbps: with the margin rate_delta, 0 when not limited
	uint32_t backlog = 0;	     // packets on the FIFO
	uint32_t tokens = 0;	     // bits in the bucket now
	uint32_t depth = 0;	     // bits: the bucket's depth
};

// One module queue's state; all 0 without a table.
QueueState read_queue(const PktRatelimitQueue *table, uint32_t module_queue);

struct RateChange {
	double t_s;    // s since the bridge started
	uint32_t kbps; // the configured rate from then on
};

// The configured rate of each bridge queue over the run; only changes are
// kept, the last kChangesMax of each queue: a long run whose rates change
// often keeps its latest ones, and counts those it let go.
class RateLog {
public:
	static constexpr size_t kChangesMax = 10000; // per queue

	explicit RateLog(size_t queues)
		: changes_(queues)
		, forgotten_(queues)
	{
	}
	// Records the rates of `now` (one per bridge queue) at `t_s`.
	void note(double t_s, const std::vector<uint32_t> &now);
	const std::deque<RateChange> &of(size_t queue) const { return changes_[queue]; }
	// Changes of `queue` let go, the earliest first, to keep kChangesMax.
	uint64_t forgotten(size_t queue) const { return forgotten_[queue]; }
	size_t queues() const { return changes_.size(); }

private:
	std::vector<std::deque<RateChange>> changes_;
	std::vector<uint64_t> forgotten_;
};

} // namespace bridge
