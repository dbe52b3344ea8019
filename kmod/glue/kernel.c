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
 * The module defines each of its locks as 64 bytes, sets each up with
 * spin_lock_init (velmar_spin_lock_init below) and calls the kernel's
 * _raw_spin_lock_irqsave/_raw_spin_unlock_irqrestore on them: a real
 * spinlock_t must fit, also with lock debugging and lockdep (64 bytes on
 * x86-64 without lock statistics), and so must lockdep's class key, of which
 * the module keeps one in static storage per place it initialises locks. Its
 * tasklet storage holds a real tasklet_struct, and its view of sk_buff
 * (kernel.h) is built from these offsets.
 */
#ifdef CONFIG_PREEMPT_RT
#error "spinlock_t is a sleeping lock with PREEMPT_RT; the module's are spinning ones"
#endif

/* The module's lock class key (kernel.h). */
#define VELMAR_OPAQUE_LOCK_KEY 16

static inline void velmar_layout_checks(void)
{
	BUILD_BUG_ON(sizeof(spinlock_t) > VELMAR_OPAQUE_SPINLOCK);
	BUILD_BUG_ON(__alignof__(spinlock_t) > 8);
	BUILD_BUG_ON(sizeof(struct lock_class_key) > VELMAR_OPAQUE_LOCK_KEY);
	BUILD_BUG_ON(__alignof__(struct lock_class_key) > 8);
	BUILD_BUG_ON(sizeof(struct tasklet_struct) > VELMAR_OPAQUE_TASKLET);
	BUILD_BUG_ON(__alignof__(struct tasklet_struct) > 8);
	BUILD_BUG_ON(offsetof(struct sk_buff, next) != VELMAR_SKB_NEXT);
	BUILD_BUG_ON(offsetof(struct sk_buff, len) != VELMAR_SKB_LEN);
	BUILD_BUG_ON(offsetof(struct sk_buff, mark) != VELMAR_SKB_MARK);
	BUILD_BUG_ON(sizeof(((struct sk_buff *)0)->len) != 4);
	BUILD_BUG_ON(sizeof(((struct sk_buff *)0)->mark) != 4);
}

/*
 * spin_lock_init with the module's own class key (static storage of the
 * place that initialises the lock) and name, as the kernel's macro passes
 * them; without lock debugging the lock is simply set unlocked.
 *
 * Context: process (module start), before anything can take the lock.
 */
void velmar_spin_lock_init(spinlock_t *lock, const char *name,
			   struct lock_class_key *key)
{
	velmar_layout_checks();
#if defined(CONFIG_DEBUG_SPINLOCK) && defined(VELMAR_OLD_KERNEL)
	__raw_spin_lock_init(&lock->rlock, name, key);
#elif defined(CONFIG_DEBUG_SPINLOCK)
	__raw_spin_lock_init(spinlock_check(lock), name, key, LD_WAIT_CONFIG);
#else
	spin_lock_init(lock);
#endif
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

#ifdef CONFIG_LOCKDEP
/*
 * The module's lock rules ("caller holds ..."): lockdep warns when the CPU
 * does not hold the lock. Built only where the kernel has lockdep; without
 * it the module's calls compile to nothing (Kbuild).
 */
void velmar_lockdep_assert_held(spinlock_t *lock)
{
	lockdep_assert_held(lock);
}
#endif
