#!/bin/sh
# Refuses a C++ object (or module) that would need a C++ runtime the kernel
# does not have: constructor or unwind sections, or references to the
# runtime's symbols (static-init guards, exit-time destructors, exception
# support, personality and unwinding, operator new/delete, RTTI and vtables).
# Usage: check_object.sh OBJDUMP NM FILE...
set -eu
objdump=$1 nm=$2
shift 2
status=0
for f in "$@"; do
	sections=$($objdump -h "$f" | awk '$2 ~ /^\./ { print $2 }' |
		grep -E '^\.(init_array|fini_array|preinit_array|ctors|dtors|eh_frame|eh_frame_hdr|gcc_except_table)' || true)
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
done
exit $status
