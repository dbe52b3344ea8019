/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The test kernel's stand-in for the router platform (velmar_test_platform.ko): what
 * the rate-limit module's glue asks of it. The platform also exports the six
 * hook variables and the register window (soc_read32/soc_write32) that the
 * module reaches directly.
 */
#ifndef VELMAR_TEST_PLATFORM_H
#define VELMAR_TEST_PLATFORM_H

#include <linux/interrupt.h>
#include <linux/types.h>

/* Linux interrupt number of the chip's interrupt line, or -EINVAL. */
int velmar_soc_irq(unsigned int line);

/* Fault injection: whether this proc creation fails / this copy faults. */
bool velmar_test_platform_fail_proc_create(void);
bool velmar_test_platform_fail_copy(void);

/*
 * The loaded module's tasklet, which the deterministic tick lets run to
 * completion after each timer interrupt (NULL: none), and the module log's
 * flush, called before the log is read (NULL: none).
 */
void velmar_test_platform_set_tasklet(struct tasklet_struct *t);
void velmar_test_platform_set_log_flush(void (*flush)(void));

#endif
