// SPDX-License-Identifier: GPL-2.0
/*
 * Fault injection for the module's glue: the n-th proc creation from now
 * fails, or the next copy from user memory faults. Both are one-shot.
 */
#include <linux/atomic.h>
#include <linux/export.h>

#include "test_platform.h"

static atomic_t proc_countdown = ATOMIC_INIT(0); /* 0: nothing armed */
static atomic_t copy_fault = ATOMIC_INIT(0);

void velmar_fault_proc(u32 nth)
{
	atomic_set(&proc_countdown, nth);
}

void velmar_fault_copy(void)
{
	atomic_set(&copy_fault, 1);
}

bool velmar_test_platform_fail_proc_create(void)
{
	return atomic_add_unless(&proc_countdown, -1, 0) &&
	       atomic_read(&proc_countdown) == 0;
}
EXPORT_SYMBOL_GPL(velmar_test_platform_fail_proc_create);

bool velmar_test_platform_fail_copy(void)
{
	return atomic_xchg(&copy_fault, 0) != 0;
}
EXPORT_SYMBOL_GPL(velmar_test_platform_fail_copy);

void velmar_faults_reset(void)
{
	atomic_set(&proc_countdown, 0);
	atomic_set(&copy_fault, 0);
}
