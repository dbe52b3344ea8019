/*
 * Puts the simulated kernel back to its starting state by resetting each subsystem in turn, with
 * the machine last, then detaching the driver hooks.
 */
#include "host/kernel/faults.h"
#include "host/kernel/host.h"
#include "host/kernel/irq.h"
#include "host/kernel/lock.h"
#include "host/kernel/log.h"
#include "host/kernel/proc.h"
#include "host/kernel/skb.h"
#include "host/kernel/tasklet.h"
#include "host/kernel/uaccess.h"
#include "host/machine/machine.h"
#include "platform/hooks.h"

namespace host {

void kernel_reset()
{
	klog_clear();
	clear_violations();
	lockdep_reset();
	irq_reset();
	tasklet_reset();
	proc_reset();
	user_reset();
	skb_pool().reset();
	machine_reset();
	// With these null, hook_call returns its fallback value instead of calling a function.
	soft_ratelimit_enqueue_hook = nullptr;
	soft_ratelimit_set_queue_hook = nullptr;
	soft_ratelimit_allocatequeue_hook = nullptr;
	soft_ratelimit_recyclequeue_hook = nullptr;
	soft_qdma_ratelimit_enqueue_hook = nullptr;
	soft_qdma_ratelimit_dequeue_hook = nullptr;
}

} // namespace host
