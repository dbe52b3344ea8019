/* SPDX-License-Identifier: GPL-2.0 */
/*
 * What the glue needs besides the kernel it is built for.
 *
 * VELMAR_TEST_PLATFORM (the test kernel, with velmar_test_platform.ko):
 * the chip's interrupt line, fault injection, and what the deterministic
 * tick and the log reader need to know come from the platform stand-in. On the router
 * the line numbers are the kernel's own, and there is nothing to inject.
 *
 * The glue is written for Linux 6.1; the few places where the router's
 * 2.6.36 differs are marked with VELMAR_OLD_KERNEL.
 */
#ifndef VELMAR_GLUE_COMPAT_H
#define VELMAR_GLUE_COMPAT_H

#include <linux/interrupt.h>
#include <linux/version.h>

#if LINUX_VERSION_CODE < KERNEL_VERSION(3, 10, 0)
#define VELMAR_OLD_KERNEL 1
#endif

#ifndef READ_ONCE
#define READ_ONCE(x) ACCESS_ONCE(x)
#endif

#ifdef VELMAR_OLD_KERNEL
#define strlcpy_compat(d, s, n) strlcpy(d, s, n)
#else
#define strlcpy_compat(d, s, n) strscpy(d, s, n)
#endif

#ifdef VELMAR_TEST_PLATFORM
#include "../test_platform/velmar_test_platform.h"
#else
static inline int velmar_soc_irq(unsigned int line)
{
	return line;
}

static inline bool velmar_test_platform_fail_proc_create(void)
{
	return false;
}

static inline bool velmar_test_platform_fail_copy(void)
{
	return false;
}

static inline void velmar_test_platform_set_tasklet(struct tasklet_struct *t) {}

static inline void velmar_test_platform_set_log_flush(void (*flush)(void)) {}
#endif

#endif
