#!/bin/sh
# Refuses a C++ object (or module) that a kernel could not load or run:
# - one that needs a C++ runtime the kernel does not have: constructor or
#   unwind sections, or references to the runtime's symbols (static-init
#   guards, exit-time destructors, exception support, personality and
#   unwinding, operator new/delete, RTTI and vtables);
# - one that calls the compiler's helper library (libgcc), which a kernel
#   module is not linked with: 64-bit division on a 32-bit processor
#   (__udivdi3, __divdi3...), shifts, compares, bit counts, soft float;
# - on MIPS, one with a short call (a j/jal, relocation R_MIPS_26): a
#   module's text lies outside the kernel's 256 MB segment, so every call
#   must be a long one (-mlong-calls), through a register.
# A kernel built with a sanitizer instruments the module: the compiler adds
# a constructor (and a destructor) of its own, _sub_I_PRIO_N and
# _sub_D_PRIO_N, in .init_array and .fini_array (or .init_array.PRIO),
# which the kernel's module loader runs itself (CONFIG_CONSTRUCTORS): KASAN
# registers the module's globals (__asan_register_globals), KCSAN calls
# __tsan_init. Those sections pass when no other constructor or destructor
# is there.
# Usage: check_object.sh OBJDUMP NM FILE...
set -eu
objdump=$1 nm=$2
shift 2
status=0
for f in "$@"; do
	sections=$($objdump -h "$f" | awk '$2 ~ /^\./ { print $2 }' |
		grep -E '^\.(init_array|fini_array|preinit_array|ctors|dtors|eh_frame|eh_frame_hdr|gcc_except_table)' || true)
	if $nm -u "$f" | grep -qE ' (__asan_register_globals|__tsan_init)$'; then
		others=$($nm "$f" | awk '$2 ~ /^[tT]$/ && $3 ~ /^(_GLOBAL__|_sub_)/ { print $3 }' |
			grep -vE '^_sub_[ID]_[0-9]+_[0-9]+$' || true)
		[ -n "$others" ] ||
			sections=$(echo "$sections" | grep -vxE '\.(init_array|fini_array)(\.[0-9]+)?' || true)
	fi
	if [ -n "$sections" ]; then
		echo "$f: refused: C++ runtime sections:" $sections >&2
		status=1
	fi
	symbols=$($nm "$f" | awk '{ print $NF }' |
		grep -E '^(__cxa_|__gxx_|_Unwind_|__dso_handle$|_Zn[wa]|_Zd[la]|_ZTV|_ZTI|_ZTS|__cxa_pure_virtual)' | sort -u || true)
	if [ -n "$symbols" ]; then
		echo "$f: refused: C++ runtime symbols:" $symbols >&2
		status=1
	fi
	helpers=$($nm -u "$f" | awk '{ print $NF }' |
		grep -E '^__[a-z]+[qhsdtx][if][1-5]$|^__(fix|fixuns|float|floatun|extend|trunc)[a-z]+$' | sort -u || true)
	if [ -n "$helpers" ]; then
		echo "$f: refused: compiler helper library calls:" $helpers >&2
		status=1
	fi
	if $objdump -f "$f" | grep -q '^architecture: mips'; then
		short=$($objdump -r "$f" | awk '$2 == "R_MIPS_26" { print $3 }' | sort -u)
		if [ -n "$short" ]; then
			echo "$f: refused: short calls (R_MIPS_26) to:" $short >&2
			status=1
		fi
	fi
done
exit $status
