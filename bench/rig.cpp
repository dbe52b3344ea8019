/*
 * Boots the simulated host, loads the module into it and plays the driver: queues, rates and
 * control files go in through the hooks, and sent packets come back to a counting callback. The
 * first failure is kept in the rig and later ones are ignored, so callers can make several calls
 * and then look at ok(). Buffers carry an owner mark that decides who may still release them.
 * unload() ends a run and hands over the violations.
 */
#include "rig.h"

#include <atomic>

#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/irq.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"

namespace bench {
namespace {
constexpr unsigned kTimerIrq = 7; // bus timer 2's line
// Not reset by a new rig, so callers compare two readings instead of using the total.
uint64_t xmitted;		  // the rig runs on one thread at a time
} // namespace

extern "C" int bench_xmit(struct sk_buff *skb)
{
	(void)skb;
	// The buffer is not released here, so the same one can be sent again in the next batch.
	xmitted++;
	return 0;
}

uint64_t xmit_count()
{
	return xmitted;
}

Rig::Rig()
{
	host::kernel_reset();
	host::set_violation_echo(false);
	int r = mod_.insmod();
	if (r != 0) {
		fail("insmod failed: " + std::to_string(r) + "\n" + host::klog_read());
		return;
	}
	soft_qdma_ratelimit_dequeue_hook = bench_xmit;
	// The lookup has to follow insmod, which registers the handler; after a failed load isr_ stays
	// null and call_timer_isr() must not be used.
	isr_ = const_cast<void *>(host::irq_handler_address(kTimerIrq));
	host::klog_clear();
}

Rig::~Rig()
{
	// unload() may have removed the module already.
	if (mod_.loaded())
		mod_.rmmod();
	soft_qdma_ratelimit_dequeue_hook = nullptr;
	host::clear_violations();
}

void Rig::fail(const std::string &why)
{
	if (error_.empty())
		error_ = why;
}

int Rig::allocate(uint32_t count)
{
	if (!soft_ratelimit_allocatequeue_hook) {
		fail("allocate hook not set");
		return -1;
	}
	int first = soft_ratelimit_allocatequeue_hook(count);
	if (first < 0)
		fail("allocation of " + std::to_string(count) + " queues refused");
	return first;
}

bool Rig::set_rate(uint32_t queue, uint32_t kbps, ratelimit_xmit_t xmit)
{
	// The hook answers 1 for an accepted rate; any other value is recorded as a refusal.
	if (!soft_ratelimit_set_queue_hook ||
	    soft_ratelimit_set_queue_hook(queue, kbps, xmit) != 1) {
		fail("rate " + std::to_string(kbps) + " kbps on queue " + std::to_string(queue) +
		     " refused");
		return false;
	}
	return true;
}

bool Rig::proc_write(const std::string &file, const std::string &text)
{
	long r = host::proc_write("velmar/" + file, text);
	// The whole text must be consumed: "1\n" has to give 2, so a short count fails just as an
	// error code does.
	if (r != static_cast<long>(text.size())) {
		fail("write of '" + text + "' to " + file + " gave " + std::to_string(r));
		return false;
	}
	return true;
}

std::vector<sk_buff *> Rig::packets(size_t n, uint32_t len)
{
	std::vector<sk_buff *> v;
	v.reserve(n);
	for (size_t i = 0; i < n; i++) {
		sk_buff *skb = host::skb_pool().alloc(len);
		host::skb_pool().transition(skb, host::SkbOwner::Caller, host::SkbOwner::InCall,
					    "bench");
		v.push_back(skb);
	}
	return v;
}

void Rig::give_back(std::vector<sk_buff *> &skbs)
{
	for (sk_buff *skb : skbs) {
		host::HostSkb *h = host::host_skb(skb);
		// Buffers the module freed no longer have this owner and are skipped, which avoids a
		// double release.
		if (h && h->owner == host::SkbOwner::InCall)
			host::skb_pool().release(skb);
	}
	skbs.clear();
}

void Rig::raise_timer_irq()
{
	host::irq_raise(kTimerIrq);
}

void Rig::call_timer_isr()
{
	reinterpret_cast<irq_handler_t>(isr_)(kTimerIrq, nullptr);
}

std::string Rig::unload()
{
	if (mod_.loaded())
		mod_.rmmod();
	// Read after rmmod so that violations raised during unloading are included, and copied before
	// the host's list is cleared.
	std::string v = violations();
	host::clear_violations();
	return v;
}

std::string Rig::violations() const
{
	std::string s;
	for (const std::string &v : host::violations())
		s += v + "\n";
	return s;
}

} // namespace bench
