// SPDX-License-Identifier: GPL-2.0
/*
 * The module's kernel services that 6.1 has as macros or inline functions:
 * interrupts, tasklets, 64-bit division, the user copy and the packet-buffer
 * free. The module's opaque lock and tasklet storage is used in place as the
 * kernel's own objects; the checks below hold the sizes to the module's view.
 */
#include <linux/interrupt.h>
#include <linux/math64.h>
#include <linux/netdevice.h>
#include <linux/skbuff.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

#include "compat.h"
#include "glue.h"
#include "skb_layout.h"

/*
 * The module defines each of its locks as 64 zero bytes and calls the
 * kernel's _raw_spin_lock_irqsave/_raw_spin_unlock_irqrestore on them: a real
 * spinlock_t must fit and be unlocked when all zero, which holds without the
 * lock debugging options. Its tasklet storage holds a real tasklet_struct,
 * and its view of sk_buff (kernel.h) is built from these offsets.
 */
#if defined(CONFIG_DEBUG_SPINLOCK) || defined(CONFIG_DEBUG_LOCK_ALLOC) || \
	defined(CONFIG_PREEMPT_RT)
#error "a zeroed spinlock_t is not an unlocked one in this configuration"
#endif

static inline void velmar_layout_checks(void)
{
	BUILD_BUG_ON(sizeof(spinlock_t) > VELMAR_OPAQUE_SPINLOCK);
	BUILD_BUG_ON(__alignof__(spinlock_t) > 8);
	BUILD_BUG_ON(sizeof(struct tasklet_struct) > VELMAR_OPAQUE_TASKLET);
	BUILD_BUG_ON(__alignof__(struct tasklet_struct) > 8);
	BUILD_BUG_ON(offsetof(struct sk_buff, next) != VELMAR_SKB_NEXT);
	BUILD_BUG_ON(offsetof(struct sk_buff, len) != VELMAR_SKB_LEN);
	BUILD_BUG_ON(offsetof(struct sk_buff, mark) != VELMAR_SKB_MARK);
	BUILD_BUG_ON(sizeof(((struct sk_buff *)0)->len) != 4);
	BUILD_BUG_ON(sizeof(((struct sk_buff *)0)->mark) != 4);
}

/*
 * The module names the chip's interrupt line (7 for bus timer 2); the
 * platform maps it to the Linux interrupt its interrupt controller raises.
 */
int velmar_request_threaded_irq(unsigned int irq, irq_handler_t handler,
				irq_handler_t thread_fn, unsigned long flags,
				const char *name, void *dev_id)
{
	int virq = velmar_soc_irq(irq);

	if (virq < 0)
		return virq;
	return request_threaded_irq(virq, handler, thread_fn, flags, name,
				    dev_id);
}

void velmar_free_irq(unsigned int irq, void *dev_id)
{
	int virq = velmar_soc_irq(irq);

	if (virq >= 0)
		free_irq(virq, dev_id);
}

void velmar_tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
			 unsigned long data)
{
	velmar_layout_checks();
	tasklet_init(t, func, data);
	velmar_test_platform_set_tasklet(t);
}

/* Context: any; the timer interrupt schedules the module's tasklet. */
void velmar_tasklet_hi_schedule(struct tasklet_struct *t)
{
	tasklet_hi_schedule(t);
}

void velmar_tasklet_kill(struct tasklet_struct *t)
{
	tasklet_kill(t);
	velmar_test_platform_set_tasklet(NULL);
}

u64 velmar_div_u64(u64 dividend, u32 divisor)
{
	return div_u64(dividend, divisor);
}

s64 velmar_div_s64(s64 dividend, s32 divisor)
{
	return div_s64(dividend, divisor);
}

/* Context: process (a control-file write). Returns the bytes not copied. */
unsigned long velmar_copy_from_user(void *to, const void __user *from,
				    unsigned long n)
{
	if (velmar_test_platform_fail_copy())
		return n;
	return copy_from_user(to, from, n);
}

/* Context: any, also with interrupts off and the module's lock held. */
void velmar_dev_kfree_skb_any(struct sk_buff *skb)
{
	dev_kfree_skb_any(skb);
}

/*
 * Context: process; sleeps. The kernel's own grace period of the transmit
 * path: every caller that read a hook before stop withdrew it has left.
 */
void velmar_synchronize_net(void)
{
	synchronize_net();
}
