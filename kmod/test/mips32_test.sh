#!/usr/bin/env bash
# The module's C++ for the router's processor: compiles module/ for MIPS32r2
# (o32, both byte orders) with kernel-style flags and the kmod view of the
# platform, and holds the objects to what a 32-bit kernel module may need:
# no C++ runtime (check_object.sh) and no compiler helper library, such as
# the 64-bit division routines a '/' on a u64 calls on a 32-bit processor.
# A 2.6.36 tree is not here: the sk_buff offsets are placeholders and
# nothing is linked. Debian has no big-endian MIPS kernel any more, so the
# big-endian objects are compiled and checked, never run; the little-endian
# module is also linked against Debian's mipsel kernel and run under QEMU
# (kernel-test.sh --arch mips), which checks that module with --ko.
#
# Usage: kmod/test/mips32_test.sh   (exit 77: skipped, no cross compiler)
#        kmod/test/mips32_test.sh --ko FILE.ko
#   --ko  the linked MIPS module: no C++ runtime, no compiler helpers, only
#         long calls, and the refill interrupt handler in .imem_text, an
#         allocated executable section the module loader lays out with the
#         module's text
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cxx=mipsel-linux-gnu-g++
skip() {
	echo "mips32_test: SKIPPED: $*" >&2
	exit 77
}
command -v $cxx >/dev/null || skip "no $cxx (Debian's g++-mipsel-linux-gnu, scripts/deps.sh mips)"

check_ko() {
	local ko=$1 flags symbols isr p problems=()
	mipsel-linux-gnu-objdump -f "$ko" | grep '^architecture: mips:isa32r2' >/dev/null ||
		problems+=("not a MIPS32r2 object")
	sh "$root/kmod/check_object.sh" mipsel-linux-gnu-objdump mipsel-linux-gnu-nm "$ko" ||
		problems+=("check_object.sh refuses it")
	flags=$(mipsel-linux-gnu-readelf -S -W "$ko" |
		awk '{ sub(/^ *\[ *[0-9]+\] */, "") } $1 == ".imem_text" { print $7 }')
	case $flags in
	*A*X*|*X*A*) ;;
	*) problems+=(".imem_text is not an allocated executable section (flags '$flags')") ;;
	esac
	symbols=$(mipsel-linux-gnu-objdump -t "$ko")
	for isr in soft_ratelimit_isr updateQueueTokensIsr; do
		printf '%s\n' "$symbols" | grep -qE "[[:space:]]\.imem_text[[:space:]]+[0-9a-f]+ $isr\$" ||
			problems+=("$isr is not in .imem_text")
	done
	if [ ${#problems[@]} -ne 0 ]; then
		for p in "${problems[@]}"; do
			echo "mips32_test: $ko: $p" >&2
		done
		exit 1
	fi
	echo "mips32_test: $(basename "$ko"): no runtime, no helpers, long calls only, the interrupt handler in .imem_text"
}

if [ "${1:-}" = --ko ]; then
	[ $# -eq 2 ] || { echo "usage: mips32_test.sh --ko FILE.ko" >&2; exit 1; }
	check_ko "$2"
	exit 0
fi

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#define VELMAR_SKB_NEXT 0\n#define VELMAR_SKB_LEN 80\n#define VELMAR_SKB_MARK 128\n' > "$dir/skb_layout.h"
flags=(-std=gnu++20 -ffreestanding -nostdinc -nostdinc++ -fno-exceptions -fno-rtti
       -fno-threadsafe-statics -fno-use-cxa-atexit -fno-unwind-tables -fno-asynchronous-unwind-tables
       -D__KERNEL__ -DMODULE -DVELMAR_KMOD -march=mips32r2 -mabi=32 -G 0 -mno-abicalls -fno-pic
       -mlong-calls -msoft-float -O2 -Wall -Wextra -Werror -I"$root/module" -I"$dir")
passed=0 failed=0
for endian in -EB -EL; do
	mkdir -p "$dir/$endian"
	for f in "$root"/module/*/*.cpp; do
		$cxx "${flags[@]}" $endian -c -o "$dir/$endian/$(basename "$f" .cpp).o" "$f"
	done
	objs=("$dir/$endian"/*.o)
	helpers=$(mipsel-linux-gnu-nm -u "${objs[@]}" | awk '$1 == "U" && $2 ~ /^__/ { print $2 }' | sort -u)
	if ! sh "$root/kmod/check_object.sh" mipsel-linux-gnu-objdump mipsel-linux-gnu-nm "${objs[@]}"; then
		echo "mips32_test: $endian: objects need a C++ runtime" >&2
		failed=$((failed + 1))
	elif [ -n "$helpers" ]; then
		echo "mips32_test: $endian: objects call compiler helpers:" $helpers >&2
		failed=$((failed + 1))
	else
		echo "mips32_test: $endian: ${#objs[@]} objects, no runtime, no helpers"
		passed=$((passed + 1))
	fi
done
echo "mips32_test: $passed passed, $failed failed"
[ $failed -eq 0 ]
