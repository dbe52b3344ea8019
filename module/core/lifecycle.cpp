/*
 * Module start and stop. Start sets up, in order, everything through which
 * the module can be reached and publishes the hooks last; stop takes it all
 * down again and leaves nothing running and no packet held.
 */
#include "control/control.h"
#include "core/state.h"
#include "datapath/datapath.h"
#include "platform/module.h"
#include "queues/queues.h"
#include "timer/bus_timer2.h"

extern "C" {
constinit struct tasklet_struct pkt_dequeue_tasklet = {};
}

/**
 * hooks_publish() - Set the five hooks the drivers call.
 *
 * Published last, each with a release store, so that a driver that reads a
 * hook sees the state start set up before it.
 *
 * Context: process (module start).
 */
static void hooks_publish(void)
{
	rcu_assign_pointer(soft_ratelimit_enqueue_hook, &pktRatelimit_hook);
	rcu_assign_pointer(soft_ratelimit_set_queue_hook,
			   &pkt_ratelimit_set_queue);
	rcu_assign_pointer(soft_ratelimit_allocatequeue_hook, &allocatequeue);
	rcu_assign_pointer(soft_ratelimit_recyclequeue_hook, &recyclequeue);
	rcu_assign_pointer(soft_qdma_ratelimit_enqueue_hook,
			   &pktSoftQdmaRatelimit_hook);
}

/**
 * hooks_withdraw() - Null the five hooks the drivers call.
 *
 * A driver that read a hook just before it went null may still be running it
 * on another CPU; stop waits for that with synchronize_net.
 *
 * Context: process (module stop).
 */
static void hooks_withdraw(void)
{
	rcu_assign_pointer(soft_ratelimit_enqueue_hook, NULL);
	rcu_assign_pointer(soft_ratelimit_set_queue_hook, NULL);
	rcu_assign_pointer(soft_ratelimit_allocatequeue_hook, NULL);
	rcu_assign_pointer(soft_ratelimit_recyclequeue_hook, NULL);
	rcu_assign_pointer(soft_qdma_ratelimit_enqueue_hook, NULL);
}

/*
 * Every lock of the module, set up before anything that takes one can run:
 * the refill interrupt, the hooks and the control files all come later.
 *
 * Context: process (module start).
 */
static void locks_init(void)
{
	spin_lock_init(&ratelimit_config_lock);
	bus_timer2_lock_init();
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		spin_lock_init(queue_lock(i));
}

extern "C" {

/**
 * soft_ratelimit_init() - Start the module.
 *
 * The tasklet is set up and the table brought to its initial state before
 * line 7 is requested: a bus timer 2 left running by an earlier load may
 * interrupt as soon as the handler is registered, and the handler and the
 * tasklet read the table, as the control files do once they exist. On a
 * fresh load the table is already zero, so a failed start leaves it as
 * the loader gave it.
 *
 * Context: process (module loader).
 * Return: 0, -ENODEV when line 7 is not to be had, -ENOMEM when a control
 * file cannot be made.
 */
int soft_ratelimit_init(void)
{
	int err;

	printk("\nsoft_ratelimit_init\n");
	locks_init();
	tasklet_init(&pkt_dequeue_tasklet, pkt_dequeue_task, 0);
	memset(pktRatelimitGlobal, 0, sizeof(pktRatelimitGlobal));
	pktRateLimitGlobalInitAll();
	if (request_threaded_irq(SOC_TIMER2_IRQ, soft_ratelimit_isr, NULL, 0,
				 "wifi_ratelimit", NULL)) {
		printk("Request the interrupt service routine fail, irq:%d.\n",
		       SOC_TIMER2_IRQ);
		return -ENODEV;
	}
	err = ctl_files_create();
	if (err) {
		free_irq(SOC_TIMER2_IRQ, NULL);
		tasklet_kill(&pkt_dequeue_tasklet);
		return err;
	}
	hooks_publish();
	return 0;
}

/**
 * soft_ratelimit_exit() - Stop the module.
 *
 * After the steps that withdraw every way in, stop waits for the grace
 * period: a driver already inside a hook when it went null may still append
 * a packet or configure a rate (and so start the timer). Only once every
 * such call has left is the timer stopped and every packet still queued
 * freed, so nothing runs or is held once the module is gone. The control
 * files need no such wait: remove_proc_entry waits for a handler under way.
 *
 * Context: process (module loader); sleeps.
 */
void soft_ratelimit_exit(void)
{
	printk("\nwifi_ratelimit_exit enter\n");
	free_irq(SOC_TIMER2_IRQ, NULL);
	tasklet_kill(&pkt_dequeue_tasklet);
	ctl_files_remove();
	hooks_withdraw();
	synchronize_net();
	stop_bus_timer2();
	for (u32 i = 0; i < RATELIMIT_TABLE_SIZE; i++)
		pktRateLimitQueueClear(i);
}
}

module_init(soft_ratelimit_init);
module_exit(soft_ratelimit_exit);
MODULE_LICENSE("GPL");
MODULE_VERMAGIC();
