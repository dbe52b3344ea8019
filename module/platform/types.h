/*
 * Fixed-width types and the few language basics the module takes from its
 * platform. The module is built without any standard header (a kernel build
 * uses -nostdinc), so everything it needs of this kind is defined here.
 */
#ifndef VELMAR_PLATFORM_TYPES_H
#define VELMAR_PLATFORM_TYPES_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef signed char s8;
typedef short s16;
typedef int s32;
typedef long long s64;

typedef __SIZE_TYPE__ size_t;
typedef long off_t;
typedef unsigned short umode_t;

#ifndef NULL
#define NULL nullptr
#endif

#define __user

#define U32_MAX 0xFFFFFFFFu
#define S32_MAX 0x7FFFFFFF
#define S32_MIN (-S32_MAX - 1)

/* Error numbers the module returns, as the kernel defines them. */
#define EIO    5
#define ENOMEM 12
#define EFAULT 14
#define EBUSY  16
#define ENODEV 19
#define EINVAL 22

/*
 * Lock-free access to words shared between contexts: one untorn load or
 * store of an aligned word, as the kernel's READ_ONCE/WRITE_ONCE give.
 */
#define READ_ONCE(x)	 __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define BIT(n)	      (1u << (n))

/* Branch hints for the hot paths, as the kernel's compiler.h gives them. */
#ifndef likely
#define likely(x) __builtin_expect(!!(x), 1)
#endif
#ifndef unlikely
#define unlikely(x) __builtin_expect(!!(x), 0)
#endif

#endif
