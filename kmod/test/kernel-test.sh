#!/usr/bin/env bash
# The module in a real Linux kernel: builds soft_ratelimit.ko (module/ and
# the glue) and the platform stand-in velmar_test_platform.ko against
# Debian's kernel headers, boots that kernel under QEMU (software emulation,
# two CPUs) with an initramfs of busybox and the modules, runs every golden
# transcript of tests/e2e inside it and compares what they print with the
# same expected files the userspace host is held to.
#
# Usage: kmod/test/kernel-test.sh [--ctest] [--keep] [NAME...]
#   --ctest  exit 77 (skipped) with the reason when this machine cannot run
#            it: not x86-64, packages not to be had, no kernel image
#   NAME     only these transcripts (default: all)
# Environment: VELMAR_KERNEL_TEST=0 skips; BUILD (default build/kmod-test).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/kmod-test}
ctest=0
names=()
for a in "$@"; do
	case $a in
	--ctest) ctest=1 ;;
	--keep) ;;
	*) names+=("$a") ;;
	esac
done

skip() {
	echo "kernel-test: SKIPPED: $*" >&2
	[ $ctest -eq 1 ] && exit 77
	exit 1
}

[ "${VELMAR_KERNEL_TEST:-1}" != 0 ] || skip "VELMAR_KERNEL_TEST=0"
[ "$(uname -m)" = x86_64 ] || skip "the test kernel is x86-64; this machine is $(uname -m)"
command -v apt-get >/dev/null || skip "no apt-get: the kernel, QEMU and busybox come from Debian's packages"
"$root/scripts/deps.sh" kernel || skip "cannot install linux-headers-amd64 qemu-system-x86 busybox-static cpio"

kdir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -1)
[ -n "$kdir" ] || skip "no linux-headers-*-amd64 after installing linux-headers-amd64"
krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$kdir/include/generated/utsrelease.h")

# ---- the kernel image matching the headers, unpacked, not installed ----
kimage=$build/kernel/boot/vmlinuz-$krel
if [ ! -f "$kimage" ]; then
	mkdir -p "$build/deb"
	rm -f "$build"/deb/*.deb
	(cd "$build/deb" && apt-get download "linux-image-$krel" >/dev/null 2>&1 ||
		apt-get download "linux-image-$krel-unsigned" >/dev/null 2>&1) ||
		skip "cannot download the kernel image package linux-image-$krel"
	# Only the image: the package's modules are not needed.
	mkdir -p "$build/kernel"
	dpkg-deb --fsys-tarfile "$build"/deb/*.deb | tar -C "$build/kernel" -x "./boot/vmlinuz-$krel"
	rm -f "$build"/deb/*.deb
fi
[ -f "$kimage" ] || skip "no $kimage in the kernel image package"

# ---- the modules ----
make -C "$root/kmod" KDIR="$kdir" BUILD="$build/modules" modules > "$build/build.log" 2>&1 ||
	{ cat "$build/build.log" >&2; echo "kernel-test: the modules do not build" >&2; exit 1; }
if grep -n 'warning:' "$build/build.log" >&2; then
	echo "kernel-test: the modules build with warnings" >&2
	exit 1
fi

# ---- the initramfs ----
stage=$build/initramfs
rm -rf "$stage"
mkdir -p "$stage"/{bin,lib/velmar,e2e,proc,sys,dev,tmp}
cp /bin/busybox "$stage/bin/busybox"
cp "$root/kmod/test/init" "$stage/init"
cp "$root/kmod/test/rls-run" "$stage/bin/rls-run"
cc -static -Os -Wall -Wextra -o "$stage/bin/write0" "$root/kmod/test/write0.c"
for m in soft_ratelimit velmar_test_platform; do
	strip --strip-debug -o "$stage/lib/velmar/$m.ko" "$build/modules/$m.ko"
done
# Transcripts: every operator transcript of tests/e2e, which the userspace
# host passes too with the same expected files (one that uses the
# simulator's own verbs reports itself skipped), and the kernel world's own
# in kmod/test/e2e, which only those that need a verb of the test kernel's
# own may be (real time, senders on other processors).
for f in "$root"/kmod/test/e2e/*.rls; do
	[ -f "$f" ] || continue
	grep -qE '^[[:space:]]*(realtime|flood|accounted|sleep)([[:space:]]|$)' "$f" ||
		{ echo "kernel-test: $f uses no verb of the test kernel's own: it belongs in tests/e2e" >&2; exit 1; }
done
declare -A dir_of
for d in "${VELMAR_E2E:-$root/tests/e2e}" "$root/kmod/test/e2e"; do
	for f in "$d"/*.rls; do
		[ -f "$f" ] && dir_of[$(basename "$f" .rls)]=$d
	done
done
if [ ${#names[@]} -eq 0 ]; then
	mapfile -t names < <(printf '%s\n' "${!dir_of[@]}" | LC_ALL=C sort)
fi
for n in "${names[@]}"; do
	[ -n "${dir_of[$n]:-}" ] || { echo "kernel-test: no transcript $n" >&2; exit 1; }
	cp "${dir_of[$n]}/$n.rls" "$stage/e2e/"
done
(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$build/initramfs.cpio.gz"

# ---- boot ----
results=$build/results
rm -rf "$results" "$build/serial1" "$build/console.log"
mkdir -p "$results"
echo "kernel-test: booting $krel under QEMU (TCG, 2 CPUs), ${#names[@]} transcripts" >&2
start=$(date +%s)
timeout "${VELMAR_KERNEL_TIMEOUT:-600}" qemu-system-x86_64 \
	-accel tcg -cpu max -smp 2 -m 512 -no-reboot \
	-display none -monitor none \
	-serial "file:$build/console.log" -serial "file:$build/serial1" \
	-kernel "$kimage" -initrd "$build/initramfs.cpio.gz" \
	-append "console=ttyS0 loglevel=1 panic=-1 rdinit=/init tsc=reliable" ||
	{ echo "kernel-test: QEMU failed or timed out; console:" >&2; tail -30 "$build/console.log" >&2; exit 1; }
echo "kernel-test: guest ran $(( $(date +%s) - start )) s" >&2

sed -n '/=== velmar results begin ===/,/=== velmar results end ===/p' "$build/serial1" |
	sed '1d;$d' | tr -d '\r' | base64 -d | tar -C "$results" -x ||
	{ echo "kernel-test: no results from the guest; console:" >&2; tail -30 "$build/console.log" >&2; exit 1; }
[ ! -s "$results/platform.err" ] || { echo "kernel-test: velmar_test_platform.ko did not load:" >&2; cat "$results/platform.err" >&2; exit 1; }

# ---- compare ----
pass=0 fail=0 skipped=0
for n in "${names[@]}"; do
	r=$results/$n
	e2e=${dir_of[$n]}
	problems=()
	status=$(cat "$r.status" 2>/dev/null || echo missing)
	if [ "$status" = 77 ]; then
		echo "kernel-test: $n skipped: $(tail -1 "$r.stderr")"
		skipped=$((skipped + 1))
		continue
	fi
	want_status=0
	[ -f "$e2e/$n.status" ] && want_status=$(head -1 "$e2e/$n.status")
	[ "$status" = "$want_status" ] || problems+=("exit status $status, expected $want_status")
	cmp -s "$r.stdout" "$e2e/$n.expected" || problems+=("standard output differs")
	if [ -f "$e2e/$n.stderr" ] && ! cmp -s "$r.stderr" "$e2e/$n.stderr"; then
		problems+=("standard error differs")
	fi
	if grep -qE 'WARNING:|BUG:|Oops|Call Trace|general protection' "$r.klog"; then
		problems+=("the kernel complained (see $r.klog)")
	fi
	grep -q '^bus errors 0 driver errors 0 live 0$' "$r.check" || problems+=("platform: $(cat "$r.check")")
	if [ ${#problems[@]} -eq 0 ]; then
		echo "kernel-test: $n ok"
		pass=$((pass + 1))
	else
		echo "kernel-test: $n FAILED: ${problems[*]}"
		diff -u "$e2e/$n.expected" "$r.stdout" | head -40 || true
		[ -f "$e2e/$n.stderr" ] && { diff -u "$e2e/$n.stderr" "$r.stderr" | head -10 || true; }
		fail=$((fail + 1))
	fi
done
echo "kernel: $pass passed, $fail failed, $skipped skipped"
[ $fail -eq 0 ]
