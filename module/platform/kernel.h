/*
 * The kernel services the module uses, with the kernel's names and C linkage.
 * On the router these are Linux 2.6.36's; in the userspace host they are the
 * host's stand-ins (host/kernel), in a real kernel build the glue's (kmod/).
 *
 * Kernel objects the module owns storage for (spinlock, tasklet) are opaque
 * here: the module defines them, zero-initialised, and touches them only
 * through the functions below. sk_buff and proc_dir_entry are used only
 * through the fields declared here.
 */
#ifndef VELMAR_PLATFORM_KERNEL_H
#define VELMAR_PLATFORM_KERNEL_H

#include "types.h"

extern "C" {

/* ---- kernel log and library ---- */

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int sscanf(const char *buf, const char *fmt, ...) noexcept
	__attribute__((format(scanf, 2, 3)));
int sprintf(char *buf, const char *fmt, ...) noexcept
	__attribute__((format(printf, 2, 3)));
void *memset(void *s, int c, size_t n) noexcept;
void *memcpy(void *dst, const void *src, size_t n) noexcept;
int strcmp(const char *a, const char *b) noexcept;

/* 64-bit division, which a 32-bit kernel cannot do with '/'. */
u64 div_u64(u64 dividend, u32 divisor);
s64 div_s64(s64 dividend, s32 divisor);

/* ---- spinlock ---- */

typedef struct spinlock {
	alignas(8) unsigned char opaque[64];
} spinlock_t;

#define DEFINE_SPINLOCK(name) constinit spinlock_t name = {}

unsigned long _raw_spin_lock_irqsave(spinlock_t *lock);
void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);

#define spin_lock_irqsave(lock, flags) \
	do { (flags) = _raw_spin_lock_irqsave(lock); } while (0)
#define spin_unlock_irqrestore(lock, flags) \
	_raw_spin_unlock_irqrestore((lock), (flags))

/* ---- interrupts ---- */

typedef enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
} irqreturn_t;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

int request_threaded_irq(unsigned int irq, irq_handler_t handler,
			 irq_handler_t thread_fn, unsigned long flags,
			 const char *name, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);

/* ---- tasklets ---- */

struct tasklet_struct {
	alignas(8) unsigned char opaque[64];
};

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
		  unsigned long data);
void tasklet_hi_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);

/* ---- proc file system, 2.6.36 handler style ---- */

struct file;

typedef int(read_proc_t)(char *page, char **start, off_t off, int count,
			 int *eof, void *data);
typedef int(write_proc_t)(struct file *file, const char __user *buffer,
			  unsigned long count, void *data);

struct proc_dir_entry {
	read_proc_t *read_proc;
	write_proc_t *write_proc;
	void *data;
};

struct proc_dir_entry *create_proc_entry(const char *name, umode_t mode,
					 struct proc_dir_entry *parent);
void remove_proc_entry(const char *name, struct proc_dir_entry *parent);

/* Returns the number of bytes that could not be copied (0 on success). */
unsigned long copy_from_user(void *to, const void __user *from,
			     unsigned long n);

/* ---- packet buffers ---- */

struct sk_buff {
	struct sk_buff *next; /* first word: the link queues chain through */
	u32 len;              /* bytes of packet data */
	u32 mark;             /* platform mark word; CAR writes bits 4..7 */
};

void dev_kfree_skb_any(struct sk_buff *skb);

} /* extern "C" */

/*
 * The platform's fast internal-memory text section, where the refill
 * interrupt handler lives on the router.
 */
#ifndef __IMEM
#define __IMEM __attribute__((section(".imem_text")))
#endif

#endif
