#!/usr/bin/env bash
# The module's cost in a real kernel, and the kernel's own peers beside it.
# Boots Debian's 6.1 kernel under QEMU with -icount shift=0, where one guest
# nanosecond is one instruction, and counts per operation:
#  - the module's paths, through velmar_test_platform.ko's bench verb
#    (bench.c), each batch timed with the guest clock and checked;
#  - the kernel's own per-packet costs, with pktgen (queue_xmit, 60 bytes,
#    one thread) into a dummy device, less the noqueue baseline: the qdisc
#    layer alone (pfifo, which bypasses its queue, and bfifo, which may
#    not), tbf and fq with maxrate never limiting (less bfifo: their own
#    share) and shaping (per packet sent and per packet dropped, from two
#    rates), and a matchall filter with a police action conforming,
#    exceeding and dropped, and exceeding and handed on (police less gact
#    pass isolates the policer).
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
kmods=(drivers/net/dummy net/core/pktgen net/sched/sch_tbf net/sched/sch_fq
	net/sched/sch_ingress net/sched/cls_matchall net/sched/act_gact net/sched/act_police)
kimage=$build/kernel/boot/vmlinuz-$krel
kmdir=$build/kernel/lib/modules/$krel/kernel
have_all=1
for m in "${kmods[@]}"; do [ -f "$kmdir/$m.ko" ] || have_all=0; done
if [ ! -f "$kimage" ] || [ $have_all -eq 0 ]; then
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
# Per packet sent and per packet dropped by a shaper, from its two runs:
# T - A b = S x + D y at each rate.
function solve(k,    ta, tb, sa, sb, da, db, det) {
	ta = usec[k "_shape_a"] * 1000 - att[k "_shape_a"] * b
	tb = usec[k "_shape_b"] * 1000 - att[k "_shape_b"] * b
	sa = sent[k "_shape_a"]; da = drop[k "_shape_a"]; sb = sent[k "_shape_b"]; db = drop[k "_shape_b"]
	det = sa * db - sb * da
	xs[k] = det != 0 ? (ta * db - tb * da) / det : 0
	yd[k] = det != 0 ? (sa * tb - sb * ta) / det : 0
	runs[k] = sprintf("two rates: %d sent / %d dropped, %d / %d", sa, da, sb, db)
}
function peer(what, x, k) {
	printf "| %s | +%s | %d packets, %d dropped |\n", what, f(x - b), att[k], drop[k] + err[k]
}
END {
	b = per["noqueue"]
	solve("tbf"); solve("fq")
	gact = per["gact_pass"] - b
	tbf_own = per["tbf_open"] - per["bfifo"]
	fq_own = per["fq_open"] - per["bfifo"]
	pc = per["police_conform"] - per["gact_pass"]
	pp = per["police_pipe"] - per["gact_pass"]
	printf "Linux %s under QEMU with -icount shift=0 (one guest ns is one instruction), one CPU.\n\n", krel
	print "### The module inside the kernel (bench verb of velmar_test_platform.ko)"
	print ""
	print "Median batch of 256 packets (255 for the append), per operation, in the caller'"'"'s context with"
	print "bottom halves off (rcu_read_lock_bh); the kernel'"'"'s real spin_lock_irqsave and dev_kfree_skb_any."
	print "Line 7 is raised in a real interrupt, a self-interrupt (irq_work) whose entry and exit are the"
	print "kernel'"'"'s: irq_enter, generic_handle_irq, and irq_exit running the tasklet."
	print ""
	print "| path | instructions/op | what it includes |"
	print "|---|---:|---|"
	print "| pass, queue not limited | " cell("pass_unlimited") " | the enqueue hook through its pointer, one rate read |"
	print "| charged pass | " cell("pass_charged") " | the hook, the token test under the queue'"'"'s lock |"
	print "| append while shaping | " cell("append") " | the hook, the flag, the append under the lock |"
	print "| drop at a full FIFO | " cell("drop_full") " | the hook, the limit test, kfree_skb of the packet |"
	print "| CAR, conforming | " cell("car_conform") " | the hook, charge, mark, the transmit callback |"
	print "| CAR, not conforming | " cell("car_exceed") " | the hook, the lock section, mark, hand back |"
	print "| dequeue hand-off | " cell("dequeue") " | per packet: one interrupt (entry, line 7, refill, exit) and the tasklet from irq_exit, the callback; 256 per interrupt |"
	print "| round trip | " cell("round_trip") " | per packet: the append, then one interrupt and the tasklet as above; 256 per interrupt |"
	print "| interrupt entry alone | " cell("irq_entry") " | per interrupt: irq_work_queue, the self-interrupt'"'"'s entry and exit, an empty handler |"
	print "| floor: one bucket under spin_lock_irqsave | " cell("floor") " | load, compare, subtract, through a pointer |"
	for (id in modwhy) print "\n" modwhy[id]
	print ""
	print "### The kernel'"'"'s own, per packet (pktgen into dummy0, less noqueue)"
	print ""
	print "| peer | instructions/packet | runs |"
	print "|---|---:|---|"
	printf "| noqueue baseline (pktgen, dev_queue_xmit, dummy) | %s | %d packets |\n", f(b), att["noqueue"]
	peer("pfifo: the root qdisc'"'"'s lock and direct transmit (an empty pfifo bypasses its queue)", per["pfifo"], "pfifo")
	peer("bfifo, limit below the MTU: the qdisc layer any queueing qdisc pays (enqueue, qdisc run, dequeue, transmit)", per["bfifo"], "bfifo")
	peer("tbf, never limiting (the qdisc layer, tbf'"'"'s token test, its bfifo child)", per["tbf_open"], "tbf_open")
	printf "| tbf'"'"'s own share (tbf never limiting less bfifo) | %s | |\n", f(tbf_own)
	printf "| tbf shaping, per packet sent (enqueue, watchdog hrtimer, NET_TX softirq, dequeue) | +%s | %s |\n", f(xs["tbf"]), runs["tbf"]
	printf "| tbf shaping, per packet dropped (the enqueue its full child refuses, the free) | +%s | |\n", f(yd["tbf"])
	peer("fq maxrate, never limiting (the qdisc layer, the flow lookup, the pacing test)", per["fq_open"], "fq_open")
	printf "| fq'"'"'s own share (fq never limiting less bfifo) | %s | |\n", f(fq_own)
	printf "| fq maxrate shaping, per packet sent (enqueue, flow pacing, watchdog hrtimer, NET_TX softirq, dequeue) | +%s | %s |\n", f(xs["fq"]), runs["fq"]
	printf "| fq maxrate shaping, per packet dropped (the flow lookup, refused at the flow'"'"'s limit, the free) | +%s | |\n", f(yd["fq"])
	peer("matchall + gact pass (the egress classifier hook, matchall, one action)", per["gact_pass"], "gact_pass")
	printf "| matchall + police, conforming (the policer'"'"'s token test, pass) | +%s (police alone +%s) | |\n", f(per["police_conform"] - b), f(pc)
	printf "| matchall + police, exceeding (the policer'"'"'s test, drop, the free) | +%s | %d dropped |\n", f(per["police_exceed"] - b), err["police_exceed"]
	printf "| matchall + police, exceeding, handed on (the policer'"'"'s test, pipe to no further action, sent) | +%s (police alone +%s) | %d packets |\n", f(per["police_pipe"] - b), f(pp), att["police_pipe"]
	print ""
	print "### Module and kernel for the same job"
	print ""
	print "| job | module | kernel | module ÷ kernel |"
	print "|---|---:|---:|---:|"
	row("charged pass vs tbf'"'"'s own share (never limiting, less bfifo)", cell("pass_charged"), tbf_own)
	row("charged pass vs fq'"'"'s own share (maxrate never limiting, less bfifo)", cell("pass_charged"), fq_own)
	row("shaped round trip vs tbf shaping, per packet sent", cell("round_trip"), xs["tbf"])
	row("shaped round trip vs fq maxrate shaping, per packet sent", cell("round_trip"), xs["fq"])
	row("CAR conforming vs police conforming, alone", cell("car_conform"), pc)
	row("CAR not conforming (marked, handed back) vs police exceeding, handed on by pipe, alone (not marked)", cell("car_exceed"), pp)
}
function row(what, m, k) {
	r = (m != "n/a" && k > 0) ? sprintf("%.2f", m / k) : "n/a"
	printf "| %s | %s | %s | %s |\n", what, m, f(k), r
}
' "$results/module.txt" "$results/kernel.txt"
