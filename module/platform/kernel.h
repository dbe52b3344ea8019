/*
 * The kernel services the module uses, with the kernel's names and C linkage.
 * On the router these are Linux 2.6.36's; in the userspace host they are the
 * host's stand-ins (host/kernel), in a real kernel build the glue's (kmod/).
 *
 * Kernel objects the module owns storage for (spinlock, tasklet) are opaque
 * here: the module defines them, zero-initialised, sets them up with their
 * init calls and touches them only through the functions below. sk_buff
 * and proc_dir_entry are used only through the fields declared here.
 */
#ifndef VELMAR_PLATFORM_KERNEL_H
#define VELMAR_PLATFORM_KERNEL_H

#include "types.h"

#ifdef VELMAR_KMOD
/*
 * Built into a Linux 6.1 kernel (kmod/): there these names are macros or
 * inline functions, or gone (create_proc_entry), so the kmod glue provides
 * each as a function of its own and the module's calls reach it under the
 * kernel's name. The spinlock calls, sscanf, sprintf, memset, memcpy and
 * strcmp are the kernel's own functions.
 */
#define printk		     velmar_printk
#define div_u64		     velmar_div_u64
#define div_s64		     velmar_div_s64
#define request_threaded_irq velmar_request_threaded_irq
#define free_irq	     velmar_free_irq
#define tasklet_init	     velmar_tasklet_init
#define tasklet_hi_schedule  velmar_tasklet_hi_schedule
#define tasklet_kill	     velmar_tasklet_kill
#define create_proc_entry    velmar_create_proc_entry
#define remove_proc_entry    velmar_remove_proc_entry
#define copy_from_user	     velmar_copy_from_user
#define dev_kfree_skb_any    velmar_dev_kfree_skb_any
#define synchronize_net	     velmar_synchronize_net
#define __raw_spin_lock_init velmar_spin_lock_init
#ifdef VELMAR_LOCKDEP
#define lockdep_assert_held velmar_lockdep_assert_held
#endif
#endif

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

/*
 * A zeroed lock is an unlocked one only while the kernel checks nothing:
 * with lock debugging (a magic word, the owner, lockdep's class) a lock is
 * usable only once spin_lock_init has set it up, so the module initialises
 * every lock at start, before anything can take one. Each place that calls
 * spin_lock_init is one lock class for lockdep, whose key is that place's
 * static storage: the 41 queue locks, initialised in one loop, are one class.
 */
struct lock_class_key {
	alignas(8) unsigned char opaque[16];
};

void __raw_spin_lock_init(spinlock_t *lock, const char *name,
			  struct lock_class_key *key);

#define spin_lock_init(lock)                                       \
	do {                                                       \
		static constinit struct lock_class_key __key = {}; \
		__raw_spin_lock_init((lock), #lock, &__key);       \
	} while (0)

unsigned long _raw_spin_lock_irqsave(spinlock_t *lock);
void _raw_spin_unlock_irqrestore(spinlock_t *lock, unsigned long flags);

#define spin_lock_irqsave(lock, flags)                  \
	do {                                            \
		(flags) = _raw_spin_lock_irqsave(lock); \
	} while (0)
#define spin_unlock_irqrestore(lock, flags) \
	_raw_spin_unlock_irqrestore((lock), (flags))

/*
 * lockdep_assert_held() - A lock rule of the caller's, checked.
 * @lock: the lock the caller must hold
 *
 * Where locks are checked (VELMAR_LOCKDEP: a kernel with lockdep, the
 * host's checking lock) a call from a CPU that does not hold @lock is
 * reported, as lockdep warns; elsewhere it compiles to nothing.
 */
#ifdef VELMAR_LOCKDEP
void lockdep_assert_held(spinlock_t *lock);
#else
#define lockdep_assert_held(lock) ((void)(lock))
#endif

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

#ifndef VELMAR_KMOD
struct sk_buff {
	struct sk_buff *next; /* first word: the link queues chain through */
	u32 len;	      /* bytes of packet data */
	u32 mark;	      /* platform mark word; CAR writes bits 4..7 */
};
#else
/*
 * The kernel's own sk_buff, seen through the three fields the module uses,
 * each at the offset the kernel's headers give it (skb_layout.h is generated
 * from them at build time). The module never allocates one or takes its size.
 */
#include "skb_layout.h"

struct sk_buff {
	struct sk_buff *next; /* first word: the link queues chain through */
	u8 __pad_len[VELMAR_SKB_LEN - VELMAR_SKB_NEXT - sizeof(void *)];
	u32 len; /* bytes of packet data */
	u8 __pad_mark[VELMAR_SKB_MARK - VELMAR_SKB_LEN - sizeof(u32)];
	u32 mark; /* skb->mark; CAR writes bits 4..7 */
};

static_assert(VELMAR_SKB_NEXT == 0, "next is the first word");
static_assert(__builtin_offsetof(struct sk_buff, len) == VELMAR_SKB_LEN);
static_assert(__builtin_offsetof(struct sk_buff, mark) == VELMAR_SKB_MARK);
#endif

void dev_kfree_skb_any(struct sk_buff *skb);

/* ---- read-side sections of the hooks' callers ---- */

/*
 * The drivers call the hooks with bottom halves off or under
 * rcu_read_lock_bh. synchronize_net returns once every such section that
 * was under way when it was called has ended, so a hook withdrawn before
 * the call is no longer being run by anyone. Context: process; sleeps.
 */
void synchronize_net(void);

/*
 * Stores a pointer that readers load inside a read-side section: whoever
 * sees the new value sees every store made before it (rcu_assign_pointer).
 */
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)

} /* extern "C" */

/*
 * The platform's fast internal-memory text section, where the refill
 * interrupt handler lives on the router.
 */
#ifndef __IMEM
#define __IMEM __attribute__((section(".imem_text")))
#endif

#endif
