// The floor: what any charged path costs at least. One bucket, one lock
// section of a load, a compare and a subtract, taken with the same
// spin_lock_irqsave the module takes (or, for comparison, a bare lock).
#include <atomic>

#include "anchors.h"
#include "platform/kernel.h"

namespace bench {
namespace {

DEFINE_SPINLOCK(floor_lock);
// Set up before any benchmark takes it, as the module sets up its own.
[[maybe_unused]] const bool floor_lock_ready = [] {
	spin_lock_init(&floor_lock);
	return true;
}();
std::atomic<uint32_t> plain_lock;

__attribute__((noinline)) int floor_host(FloorBucket *b, uint32_t len)
{
	uint32_t cost = len * 8;
	int r = 1;
	unsigned long flags;

	spin_lock_irqsave(&floor_lock, flags);
	if (b->tokens >= cost) {
		b->tokens -= cost;
		r = 0;
	}
	spin_unlock_irqrestore(&floor_lock, flags);
	return r;
}

__attribute__((noinline)) int floor_plain(FloorBucket *b, uint32_t len)
{
	uint32_t cost = len * 8;
	int r = 1;

	while (plain_lock.exchange(1, std::memory_order_acquire))
		while (plain_lock.load(std::memory_order_relaxed))
			__builtin_ia32_pause();
	if (b->tokens >= cost) {
		b->tokens -= cost;
		r = 0;
	}
	plain_lock.store(0, std::memory_order_release);
	return r;
}

} // namespace

int (*floor_host_lock)(FloorBucket *, uint32_t) = floor_host;
int (*floor_plain_lock)(FloorBucket *, uint32_t) = floor_plain;

} // namespace bench
