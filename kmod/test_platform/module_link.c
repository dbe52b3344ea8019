// SPDX-License-Identifier: GPL-2.0
/*
 * What the loaded rate-limit module's glue registered with the platform:
 * its dequeue tasklet, which the deterministic tick lets run out after each
 * timer interrupt, and the flush of its log's partial line.
 */
#include <linux/delay.h>
#include <linux/export.h>
#include <linux/interrupt.h>
#include <linux/mutex.h>

#include "test_platform.h"

/* Guards both; the module's load and unload change them. */
static DEFINE_MUTEX(link_lock);
static struct tasklet_struct *module_tasklet;
static void (*module_log_flush)(void);

void velmar_test_platform_set_tasklet(struct tasklet_struct *t)
{
	mutex_lock(&link_lock);
	module_tasklet = t;
	mutex_unlock(&link_lock);
}
EXPORT_SYMBOL_GPL(velmar_test_platform_set_tasklet);

void velmar_test_platform_set_log_flush(void (*flush)(void))
{
	mutex_lock(&link_lock);
	module_log_flush = flush;
	mutex_unlock(&link_lock);
}
EXPORT_SYMBOL_GPL(velmar_test_platform_set_log_flush);

/*
 * Context: process. Waits until the module's tasklet is neither scheduled
 * nor running: softirqs normally run as the interrupt returns, but may be
 * left to ksoftirqd.
 */
void velmar_settle_module(void)
{
	mutex_lock(&link_lock);
	while (module_tasklet &&
	       (test_bit(TASKLET_STATE_SCHED, &module_tasklet->state) ||
		test_bit(TASKLET_STATE_RUN, &module_tasklet->state)))
		usleep_range(10, 50);
	mutex_unlock(&link_lock);
}

void velmar_flush_module_log(void)
{
	mutex_lock(&link_lock);
	if (module_log_flush)
		module_log_flush();
	mutex_unlock(&link_lock);
}
