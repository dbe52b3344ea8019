#!/usr/bin/env bash
# The module's cost in a real kernel, and the kernel's own peers beside it.
# Boots Debian's 6.1 kernel under QEMU with -icount shift=0, where one guest
# nanosecond is one instruction, and counts per operation:
#  - the module's paths, through velmar_test_platform.ko's bench verb
#    (bench.c), each batch timed with the guest clock and checked;
#  - the kernel's own per-packet costs, with pktgen (queue_xmit, 60 bytes,
#    one thread) into a dummy device, less the noqueue baseline: tbf that
#    never limits, tbf shaping (per packet sent and per packet dropped,
#    from two rates), and a matchall filter with a police action conforming
#    and exceeding (police less gact pass isolates the policer).
# Prints a Markdown report on standard output.
#
# Usage: kmod/test/kernel-bench.sh [--ctest]
#   --ctest  exit 77 (skipped) with the reason when the machine cannot run it
# Environment: BUILD (default build/kmod-bench); VELMAR_KERNEL_TIMEOUT (s).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/kmod-bench}
ctest=0
[ "${1:-}" = --ctest ] && ctest=1

skip() {
	echo "kernel-bench: SKIPPED: $*" >&2
	echo "Skipped: $*."
	[ $ctest -eq 1 ] && exit 77
	exit 0
}

[ "$(uname -m)" = x86_64 ] || skip "the test kernel is x86-64; this machine is $(uname -m)"
command -v apt-get >/dev/null || skip "no apt-get: the kernel, QEMU and busybox come from Debian's packages"
"$root/scripts/deps.sh" kernel >&2 || skip "cannot install the kernel packages (scripts/deps.sh kernel)"
tc=$(command -v tc || true)
[ -n "$tc" ] || skip "no tc (iproute2) to configure tbf and police in the guest"

kdir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -1)
[ -n "$kdir" ] || skip "no linux-headers-*-amd64"
krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$kdir/include/generated/utsrelease.h")

# ---- the kernel image and the modules the peers need, from one package ----
kmods=(drivers/net/dummy net/core/pktgen net/sched/sch_tbf net/sched/sch_ingress
	net/sched/cls_matchall net/sched/act_gact net/sched/act_police)
kimage=$build/kernel/boot/vmlinuz-$krel
kmdir=$build/kernel/lib/modules/$krel/kernel
if [ ! -f "$kimage" ] || [ ! -f "$kmdir/net/sched/act_police.ko" ]; then
	mkdir -p "$build/deb"
	rm -f "$build"/deb/*.deb
	(cd "$build/deb" && apt-get download "linux-image-$krel" >/dev/null 2>&1 ||
		apt-get download "linux-image-$krel-unsigned" >/dev/null 2>&1) ||
		skip "cannot download the kernel image package linux-image-$krel"
	mkdir -p "$build/kernel"
	members=("./boot/vmlinuz-$krel")
	for m in "${kmods[@]}"; do members+=("./lib/modules/$krel/kernel/$m.ko"); done
	dpkg-deb --fsys-tarfile "$build"/deb/*.deb | tar -C "$build/kernel" -x "${members[@]}" ||
		skip "the kernel image package lacks one of: ${kmods[*]}"
	rm -f "$build"/deb/*.deb
fi

# ---- our modules ----
make -C "$root/kmod" KDIR="$kdir" BUILD="$build/modules" modules > "$build/build.log" 2>&1 ||
	{ cat "$build/build.log" >&2; echo "kernel-bench: the modules do not build" >&2; exit 1; }

# ---- the initramfs: busybox, the modules, Debian's tc and its libraries ----
stage=$build/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,sbin,lib/velmar/kernel,proc,sys,dev,tmp}
cp /bin/busybox "$stage/bin/busybox"
cp "$root/kmod/test/bench-init" "$stage/init"
for m in soft_ratelimit velmar_test_platform; do
	strip --strip-debug -o "$stage/lib/velmar/$m.ko" "$build/modules/$m.ko"
done
for m in "${kmods[@]}"; do
	strip --strip-debug -o "$stage/lib/velmar/kernel/$(basename "$m").ko" "$kmdir/$m.ko"
done
cp "$tc" "$stage/sbin/tc.debian"
ldd "$tc" | awk '/=> \// { print $3 } /^[[:space:]]*\/lib/ { print $1 }' | while read -r lib; do
	mkdir -p "$stage$(dirname "$lib")"
	cp -L "$lib" "$stage$lib"
done
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$build/initramfs.cpio.gz"

# ---- boot: one CPU, one instruction per guest nanosecond ----
results=$build/results
rm -rf "$results" "$build/serial1" "$build/console.log"
mkdir -p "$results"
echo "kernel-bench: booting $krel under QEMU (TCG, -icount shift=0, 1 CPU)" >&2
timeout "${VELMAR_KERNEL_TIMEOUT:-900}" qemu-system-x86_64 \
	-accel tcg -cpu max -smp 1 -m 512 -no-reboot -icount shift=0 \
	-display none -monitor none \
	-serial "file:$build/console.log" -serial "file:$build/serial1" \
	-kernel "$kimage" -initrd "$build/initramfs.cpio.gz" \
	-append "console=ttyS0 loglevel=1 panic=-1 rdinit=/init tsc=reliable" >&2 ||
	{ echo "kernel-bench: QEMU failed or timed out; console:" >&2; tail -30 "$build/console.log" >&2; exit 1; }
sed -n '/=== velmar results begin ===/,/=== velmar results end ===/p' "$build/serial1" |
	sed '1d;$d' | tr -d '\r' | base64 -d | tar -C "$results" -x ||
	{ echo "kernel-bench: no results from the guest" >&2; exit 1; }
[ ! -s "$results/notes.txt" ] || sed 's/^/kernel-bench: guest: /' "$results/notes.txt" >&2

# ---- the report ----
awk -v krel="$krel" '
FILENAME ~ /module.txt$/ {
	# PATH ops N ns T per_op X, or PATH n/a: WHY
	if ($2 == "ops") mod[$1] = $7; else modwhy[$1] = $0
	next
}
FILENAME ~ /kernel.txt$/ {
	# NAME usec U n N errors E sent S dropped D
	k = $1; usec[k] = $3; acc[k] = $5; err[k] = $7; sent[k] = $9; drop[k] = $11
	att[k] = acc[k] + err[k]
	per[k] = att[k] > 0 ? usec[k] * 1000 / att[k] : 0
	next
}
function f(x) { return sprintf("%.1f", x) }
function cell(id) { return (id in mod) ? mod[id] : "n/a" }
END {
	b = per["noqueue"]
	open = per["tbf_open"] - b
	# tbf shaping: T - A b = S x + D y at two rates
	ta = usec["tbf_shape_a"] * 1000 - att["tbf_shape_a"] * b
	tb = usec["tbf_shape_b"] * 1000 - att["tbf_shape_b"] * b
	sa = sent["tbf_shape_a"]; da = drop["tbf_shape_a"]; sb = sent["tbf_shape_b"]; db = drop["tbf_shape_b"]
	det = sa * db - sb * da
	xs = det != 0 ? (ta * db - tb * da) / det : 0
	yd = det != 0 ? (sa * tb - sb * ta) / det : 0
	gact = per["gact_pass"] - b
	pc = per["police_conform"] - b
	pe = per["police_exceed"] - b
	printf "Linux %s under QEMU with -icount shift=0 (one guest ns is one instruction), one CPU.\n\n", krel
	print "### The module inside the kernel (bench verb of velmar_test_platform.ko)"
	print ""
	print "Median batch of 256 packets (255 for the append), per operation, with bottom halves off; the"
	print "kernel'"'"'s real spin_lock_irqsave, dev_kfree_skb_any and interrupt entry."
	print ""
	print "| path | instructions/op | what it includes |"
	print "|---|---:|---|"
	print "| pass, queue not limited | " cell("pass_unlimited") " | the enqueue hook, one rate read |"
	print "| charged pass | " cell("pass_charged") " | the hook, the token test under the queue'"'"'s lock |"
	print "| append while shaping | " cell("append") " | the hook, the flag, the append under the lock |"
	print "| drop at a full FIFO | " cell("drop_full") " | the hook, the limit test, kfree_skb of the packet |"
	print "| CAR, conforming | " cell("car_conform") " | charge, mark, the transmit callback |"
	print "| CAR, not conforming | " cell("car_exceed") " | the lock section, mark, hand back |"
	print "| dequeue hand-off | " cell("dequeue") " | per packet: line 7 (refill), the tasklet, the callback; 256 per interrupt |"
	print "| round trip | " cell("round_trip") " | per packet: the append, then line 7 and the tasklet; 256 per interrupt |"
	print "| floor: one bucket under spin_lock_irqsave | " cell("floor") " | load, compare, subtract, through a pointer |"
	for (id in modwhy) print "\n" modwhy[id]
	print ""
	print "### The kernel'"'"'s own, per packet (pktgen into dummy0, less noqueue)"
	print ""
	print "| peer | instructions/packet | runs |"
	print "|---|---:|---|"
	printf "| noqueue baseline (pktgen, dev_queue_xmit, dummy) | %s | %d packets |\n", f(b), att["noqueue"]
	printf "| tbf, never limiting | +%s | |\n", f(open)
	printf "| tbf shaping, per packet sent (enqueue, watchdog hrtimer, NET_TX softirq, dequeue) | +%s | two rates: %d sent / %d dropped, %d / %d |\n", f(xs), sa, da, sb, db
	printf "| tbf shaping, per packet dropped | +%s | |\n", f(yd)
	printf "| matchall + gact pass | +%s | |\n", f(gact)
	printf "| matchall + police, conforming | +%s (police alone +%s) | |\n", f(pc), f(pc - gact)
	printf "| matchall + police, exceeding (dropped) | +%s | %d dropped |\n", f(pe), err["police_exceed"]
	print ""
	print "### Module and kernel for the same job"
	print ""
	print "| job | module | kernel | module ÷ kernel |"
	print "|---|---:|---:|---:|"
	row("charged pass vs tbf not limiting", cell("pass_charged"), open)
	row("shaped round trip vs tbf shaping, per packet sent", cell("round_trip"), xs)
	row("CAR conforming vs police conforming, alone", cell("car_conform"), pc - gact)
	row("CAR not conforming vs police exceeding", cell("car_exceed"), pe)
}
function row(what, m, k) {
	r = (m != "n/a" && k > 0) ? sprintf("%.2f", m / k) : "n/a"
	printf "| %s | %s | %s | %s |\n", what, m, f(k), r
}
' "$results/module.txt" "$results/kernel.txt"
