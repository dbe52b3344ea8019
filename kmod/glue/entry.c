// SPDX-License-Identifier: GPL-2.0
/*
 * The module record of soft_ratelimit.ko: the kernel's own module macros
 * register the module's entries (module/core/lifecycle.cpp), and modpost
 * gives the module this kernel's version magic.
 */
#include <linux/init.h>
#include <linux/module.h>

#include "compat.h"
#include "glue.h"

static int __init velmar_glue_init(void)
{
	int err;

	velmar_test_platform_set_log_flush(velmar_log_flush);
	err = soft_ratelimit_init();
	if (err) {
		velmar_log_exit();
		velmar_test_platform_set_log_flush(NULL);
	}
	return err;
}

static void __exit velmar_glue_exit(void)
{
	soft_ratelimit_exit();
	velmar_log_exit();
	velmar_test_platform_set_log_flush(NULL);
}

module_init(velmar_glue_init);
module_exit(velmar_glue_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION(
	"Velmar soft rate limiter: token-bucket shaping for the Wi-Fi and soft QDMA paths");
