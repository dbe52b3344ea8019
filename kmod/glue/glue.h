/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The platform the rate-limit module is written against (module/platform/),
 * implemented on a Linux 6.1 kernel. The module is C++ and sees these
 * functions under the kernel's names (kernel.h maps them under VELMAR_KMOD);
 * here they are declared once more in C with the same C linkage and the same
 * argument words. The module's 2.6.36 objects map onto real ones:
 *
 *   module's view                     real kernel object
 *   spinlock_t (64 bytes)             spinlock_t, set up by
 *                                     velmar_spin_lock_init, used in place
 *   lock_class_key (16 bytes)         struct lock_class_key (lockdep's)
 *   tasklet_struct (64 bytes)         struct tasklet_struct, used in place
 *   sk_buff {next, len, mark}         struct sk_buff (fields at real offsets)
 *   proc_dir_entry {read_proc,        a glue record behind a proc_create()
 *                   write_proc, data}   entry with the glue's proc_ops
 */
#ifndef VELMAR_GLUE_H
#define VELMAR_GLUE_H

#include <linux/interrupt.h>
#include <linux/types.h>

struct file;
struct sk_buff;

/* The module's 2.6.36 proc entry: the fields it sets after creation. */
typedef int(velmar_read_proc_t)(char *page, char **start, off_t off, int count,
				int *eof, void *data);
typedef int(velmar_write_proc_t)(struct file *file, const char __user *buffer,
				 unsigned long count, void *data);

struct velmar_proc_entry {
	velmar_read_proc_t *read_proc;
	velmar_write_proc_t *write_proc;
	void *data;
};

/* Size of the module's opaque tasklet storage (kernel.h). */
#define VELMAR_OPAQUE_TASKLET 64
/* Size of the module's opaque spinlock storage (kernel.h). */
#define VELMAR_OPAQUE_SPINLOCK 64

struct lock_class_key;
void velmar_spin_lock_init(spinlock_t *lock, const char *name,
			   struct lock_class_key *key);
#ifdef CONFIG_LOCKDEP
void velmar_lockdep_assert_held(spinlock_t *lock);
#endif

int velmar_printk(const char *fmt, ...) __printf(1, 2);
u64 velmar_div_u64(u64 dividend, u32 divisor);
s64 velmar_div_s64(s64 dividend, s32 divisor);

int velmar_request_threaded_irq(unsigned int irq, irq_handler_t handler,
				irq_handler_t thread_fn, unsigned long flags,
				const char *name, void *dev_id);
void velmar_free_irq(unsigned int irq, void *dev_id);

void velmar_tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
			 unsigned long data);
void velmar_tasklet_hi_schedule(struct tasklet_struct *t);
void velmar_tasklet_kill(struct tasklet_struct *t);

struct velmar_proc_entry *
velmar_create_proc_entry(const char *name, umode_t mode,
			 struct velmar_proc_entry *parent);
void velmar_remove_proc_entry(const char *name,
			      struct velmar_proc_entry *parent);
unsigned long velmar_copy_from_user(void *to, const void __user *from,
				    unsigned long n);

void velmar_dev_kfree_skb_any(struct sk_buff *skb);
void velmar_synchronize_net(void);

/* Line assembly of the module's log: flushes a partial line (see log.c). */
void velmar_log_flush(void);
void velmar_log_exit(void);

/* The module's own entries (module/core/lifecycle.cpp). */
int soft_ratelimit_init(void);
void soft_ratelimit_exit(void);

#endif
