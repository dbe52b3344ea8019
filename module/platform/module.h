/*
 * The module record: init and exit entries and the version magic, placed as
 * a kernel's module loader finds them (init_module/cleanup_module, and
 * "vermagic=" in the .modinfo section, read before any module code runs).
 */
#ifndef VELMAR_PLATFORM_MODULE_H
#define VELMAR_PLATFORM_MODULE_H

#define VERMAGIC_STRING "2.6.36 SMP mod_unload MIPS32_R2 32BIT MT_SMTC"

#ifdef VELMAR_KMOD
/*
 * Built into a Linux kernel (kmod/): the kernel's own module macros, in the
 * glue's C file, register the entries and carry that kernel's version magic
 * and the licence, so here the module record expands to nothing.
 */
#define module_init(fn)	  static_assert(true, #fn)
#define module_exit(fn)	  static_assert(true, #fn)
#define MODULE_LICENSE(l) static_assert(true, l)
#define MODULE_VERMAGIC() static_assert(true, "")
#else

#define __VELMAR_CAT2(a, b) a##b
#define __VELMAR_CAT(a, b)  __VELMAR_CAT2(a, b)

#define MODULE_INFO(tag, info)                                            \
	extern "C" __attribute__((section(".modinfo"), used, aligned(1))) \
	const char                                                        \
	__VELMAR_CAT(__mod_##tag, __LINE__)[] = #tag "=" info

#define module_init(fn) \
	extern "C" int init_module(void) __attribute__((alias(#fn)))
#define module_exit(fn) \
	extern "C" void cleanup_module(void) __attribute__((alias(#fn)))

#define MODULE_LICENSE(l) MODULE_INFO(license, l)
#define MODULE_VERMAGIC() MODULE_INFO(vermagic, VERMAGIC_STRING)
#endif

#endif
