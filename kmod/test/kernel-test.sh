#!/usr/bin/env bash
# The module in real Linux kernels: builds soft_ratelimit.ko (module/ and
# the glue) and the platform stand-in velmar_test_platform.ko against
# Debian's kernel headers, boots that kernel under QEMU (software emulation,
# two CPUs) with an initramfs of busybox and the modules, runs every golden
# transcript of tests/e2e and kmod/test/e2e inside it and compares what they
# print with the same expected files the userspace host is held to.
#
# Two test kernels, booted in parallel when both are asked for:
#   x86_64  Debian's amd64 kernel (linux-headers-amd64 and its image)
#   mips    Debian's MIPS32r2 little-endian kernel for Malta (4kc-malta,
#           SMP through MIPS MT) as a 34Kf with two CPUs; its packages
#           are mipsel ones, fetched with apt-get download and unpacked
#           into the build directory, never installed
#
# Usage: kmod/test/kernel-test.sh [--ctest] [--arch ARCH]... [NAME...]
#   --ctest  exit 77 (skipped) with the reason when this machine cannot run
#            it: not x86-64, packages not installed or not to be had
#   --arch   x86_64 or mips (default: both)
#   NAME     only these transcripts (default: all)
# Packages are installed by scripts/deps.sh kernel mips (make kernel-test
# and make test call it first); this script installs nothing.
# Environment: VELMAR_KERNEL_TEST=0 skips; BUILD (default build/kmod-test),
# one directory per kernel below it; VELMAR_KERNEL_TIMEOUT (s, every boot
# of one kernel together, default 2400); VELMAR_TIME_SCALE (a whole number
# from 1 to 100, default 1) multiplies every bound on time here, for a
# slow or busy machine; VELMAR_KERNEL_IMAGE and VELMAR_KERNEL_KDIR, an
# x86-64 kernel image and the build tree its modules are built against,
# instead of Debian's (debug-kernel.sh's kernels).
#
# After each transcript the kernel log is read for any report of the
# kernel's checkers (lockdep, KASAN, KCSAN, the debug objects, a BUG, a
# WARNING, a sleep in atomic context); where kmemleak is built in, its
# findings once every transcript is over are laid to the transcript that
# allocated the object.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
# The real-traffic transcript's guest tools and kernel modules.
. "$root/kmod/test/guest-net.sh"
base=${BUILD:-$root/build/kmod-test}
ctest=0
arches=()
names=()
while [ $# -gt 0 ]; do
	case $1 in
	--ctest) ctest=1 ;;
	--keep) ;;
	--arch)
		[ $# -ge 2 ] || { echo "kernel-test: --arch needs x86_64 or mips" >&2; exit 1; }
		arches+=("$2")
		shift ;;
	--arch=*) arches+=("${1#--arch=}") ;;
	-*) echo "kernel-test: unknown option $1" >&2; exit 1 ;;
	*) names+=("$1") ;;
	esac
	shift
done
scale=${VELMAR_TIME_SCALE:-1}
[[ $scale =~ ^([1-9][0-9]?|100)$ ]] ||
	{ echo "kernel-test: VELMAR_TIME_SCALE must be a whole number from 1 to 100, not '$scale'" >&2; exit 1; }
timeout_s=${VELMAR_KERNEL_TIMEOUT:-2400}
[[ $timeout_s =~ ^[1-9][0-9]{0,4}$ ]] ||
	{ echo "kernel-test: VELMAR_KERNEL_TIMEOUT must be a whole number of seconds from 1 to 99999, not '$timeout_s'" >&2; exit 1; }
timeout_s=$((timeout_s * scale))
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 mips)
for a in "${arches[@]}"; do
	case $a in
	x86_64|mips) ;;
	*) echo "kernel-test: no test kernel for '$a' (x86_64 or mips)" >&2; exit 1 ;;
	esac
done

# The guest's processors; kmod_smp and the other flood transcripts must
# have sent from every one of them.
smp=2

say() { echo "kernel-test ($arch): $*"; }
skip() {
	echo "kernel-test ($arch): SKIPPED: $*" >&2
	[ $ctest -eq 1 ] && exit 77
	exit 1
}
need() {
	local c
	for c in "$@"; do
		command -v "$c" >/dev/null || skip "no $c (scripts/deps.sh $deps)"
	done
}

# ---- x86-64: Debian's amd64 kernel ----
setup_x86_64() {
	deps=kernel
	need apt-get dpkg-deb cpio qemu-system-x86_64 cc strip
	[ -x /bin/busybox ] || skip "no /bin/busybox (busybox-static, scripts/deps.sh kernel)"
	local mem=512 loglevel=1
	if [ -n "${VELMAR_KERNEL_IMAGE:-}" ]; then
		kdir=${VELMAR_KERNEL_KDIR:?VELMAR_KERNEL_IMAGE needs VELMAR_KERNEL_KDIR, its build tree}
		[ -f "$VELMAR_KERNEL_IMAGE" ] && [ -f "$kdir/Module.symvers" ] ||
			{ echo "kernel-test ($arch): no kernel $VELMAR_KERNEL_IMAGE with its build tree $kdir" >&2; exit 1; }
		# KASAN's shadow and kmemleak's pool come out of the guest's memory.
		mem=1024
		# Warnings and worse on the console too: a report that comes
		# before a hang is still seen when the boot is given up.
		loglevel=5
		# Every checker at once under emulation: the boot alone takes
		# minutes on a busy machine, and the heartbeat waits while the
		# checkers' reports are printed.
		boot_s=$((600 * scale)) stall_s=$((120 * scale))
	else
		kdir=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -1)
		[ -n "$kdir" ] || skip "no linux-headers-*-amd64 (linux-headers-amd64, scripts/deps.sh kernel)"
	fi
	krel=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$kdir/include/generated/utsrelease.h")

	# The kernel image matching the headers, unpacked, not installed.
	kimage=${VELMAR_KERNEL_IMAGE:-$build/kernel/boot/vmlinuz-$krel}
	kmoddir=$build/kernel/lib/modules/$krel/kernel
	# A kernel built here has its modules in its build tree.
	[ -z "${VELMAR_KERNEL_IMAGE:-}" ] || kmoddir=$kdir
	if [ -z "${VELMAR_KERNEL_IMAGE:-}" ] && { [ ! -f "$kimage" ] || ! net_kmods_present "$kmoddir"; }; then
		mkdir -p "$build/deb"
		rm -f "$build"/deb/*.deb
		(cd "$build/deb" && apt-get download "linux-image-$krel" >/dev/null 2>&1 ||
			apt-get download "linux-image-$krel-unsigned" >/dev/null 2>&1) ||
			skip "cannot download the kernel image package linux-image-$krel"
		# The image and the modules of the real-traffic path.
		mkdir -p "$build/kernel"
		dpkg-deb --fsys-tarfile "$build"/deb/*.deb | tar -C "$build/kernel" -x "./boot/vmlinuz-$krel" \
			$(net_kmod_members "$krel")
		rm -f "$build"/deb/*.deb
	fi
	[ -f "$kimage" ] || skip "no $kimage in the kernel image package"

	make_args=(ARCH=x86 CROSS_COMPILE=)
	busybox=/bin/busybox
	guest_cc=(cc)
	guest_strip=strip
	extra_modules=()
	qemu=(qemu-system-x86_64 -accel tcg -cpu max -smp $smp -m $mem -nic none
	      -kernel "$kimage"
	      -append "console=ttyS0 loglevel=$loglevel panic=-1 rdinit=/init tsc=reliable")
}

# ---- MIPS32: Debian's mipsel kernel for Malta ----
#
# apt-get runs on a state of its own in the build directory, with mipsel
# added to its architectures: the machine's package lists and dpkg are not
# touched, and nothing of mipsel is installed. The flavour is picked through
# the mipsel metapackages (its ABI number is not amd64's); its headers need
# the amd64 kbuild of the same version (the mipsel one has MIPS programs).
mips_flavour=4kc-malta
mips_apt() {
	local cmd=$1
	shift
	"$cmd" -q -o APT::Architecture="$(dpkg --print-architecture)" \
		-o APT::Architectures::=amd64 -o APT::Architectures::=mipsel \
		-o Dir::State::Lists="$build/apt/lists" -o Dir::Cache="$build/apt/cache" \
		-o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)" "$@"
}

# The first package named in a Depends line of PKG (NAME without :arch).
depends_on() {
	mips_apt apt-cache depends "$1" 2>/dev/null |
		awk -v re="$2" '$1 == "Depends:" { gsub(/[<>]/, "", $2); sub(/:.*/, "", $2) } $1 == "Depends:" && $2 ~ re { print $2; exit }'
}

fetch_mips() {
	local tree=$1 debs=$build/apt/debs img hdr common ver kbuild
	rm -rf "$build/apt" "$tree.new"
	mkdir -p "$build/apt/lists/partial" "$build/apt/cache/archives/partial" "$debs" "$tree.new"
	mips_apt apt-get update -qq >"$build/apt.log" 2>&1 ||
		skip "apt-get update with the mipsel architecture failed (see $build/apt.log)"
	img=$(depends_on "linux-image-$mips_flavour:mipsel" '^linux-image-')
	hdr=$(depends_on "linux-headers-$mips_flavour:mipsel" '^linux-headers-')
	[ -n "$img" ] && [ -n "$hdr" ] || skip "no linux-image-$mips_flavour or linux-headers-$mips_flavour for mipsel"
	common=$(depends_on "$hdr:mipsel" '^linux-headers-.*-common$')
	ver=$(mips_apt apt-cache show "$hdr:mipsel" | sed -n 's/^Version: //p' | head -1)
	kbuild=$(depends_on "$hdr:mipsel" '^linux-kbuild-')
	[ -n "$common" ] && [ -n "$ver" ] && [ -n "$kbuild" ] || skip "cannot read the dependencies of $hdr"
	(cd "$debs" && mips_apt apt-get download "$img:mipsel" "$hdr:mipsel" "$common:all" \
		"$kbuild:amd64=$ver" busybox-static:mipsel) >>"$build/apt.log" 2>&1 ||
		skip "cannot download $img, $hdr, $common, $kbuild=$ver (amd64), busybox-static (see $build/apt.log)"
	krel=${img#linux-image-}
	dpkg-deb --fsys-tarfile "$debs/${img}_"*.deb | tar -C "$tree.new" -x "./boot/vmlinuz-$krel" \
		$(net_kmod_members "$krel")
	dpkg-deb --fsys-tarfile "$debs"/busybox-static_*.deb | tar -C "$tree.new" -x ./bin/busybox
	dpkg-deb -x "$debs/${hdr}_"*.deb "$tree.new"
	dpkg-deb -x "$debs/${common}_"*.deb "$tree.new"
	dpkg-deb -x "$debs/${kbuild}_"*.deb "$tree.new"
	# The flavour's Makefile includes the common headers by an absolute
	# path; the rest of the tree links relatively.
	sed -i "s|^include /usr/src/|include $tree/usr/src/|" "$tree.new/usr/src/$hdr/Makefile"
	grep -q "^include $tree/usr/src/$common/Makefile$" "$tree.new/usr/src/$hdr/Makefile" ||
		{ echo "kernel-test ($arch): $hdr/Makefile does not include $common as expected" >&2; exit 1; }
	echo "$krel" > "$tree.new/krel"
	rm -rf "$tree" "$build/apt/debs" "$build/apt/cache"
	mv "$tree.new" "$tree"
}

setup_mips() {
	deps=mips
	[ "$(uname -m)" = x86_64 ] || skip "the mips test kernel's kbuild is amd64's; this machine is $(uname -m)"
	need apt-get apt-cache dpkg dpkg-deb cpio qemu-system-mipsel \
		mipsel-linux-gnu-gcc-12 mipsel-linux-gnu-g++-12 mipsel-linux-gnu-strip mipsel-linux-gnu-readelf
	# Unpacked once; make clean (or removing the directory) fetches anew.
	local tree=$build/tree
	# (The flavour Makefile names the tree by its path: a moved one is
	# fetched anew.)
	if [ ! -f "$tree/krel" ] ||
		! net_kmods_present "$tree/lib/modules/$(cat "$tree/krel")/kernel" ||
		! grep -q "^include $tree/usr/src/" "$tree/usr/src/linux-headers-$(cat "$tree/krel")/Makefile" 2>/dev/null; then
		fetch_mips "$tree"
	fi
	krel=$(cat "$tree/krel")
	kdir=$tree/usr/src/linux-headers-$krel
	kimage=$tree/boot/vmlinuz-$krel
	kmoddir=$tree/lib/modules/$krel/kernel
	[ -f "$kimage" ] && [ -d "$kdir" ] || skip "the unpacked $krel tree is incomplete: remove $tree"

	# The emulator: Debian's QEMU rebuilt with the MT patch (qemu-mips.sh;
	# make kernel-emulator, which make test runs first, builds it), or,
	# where it is not to be had, the installed one, whose MT core halts
	# most boots (kmod/README.md).
	local how=
	[ $ctest -eq 0 ] || how=--cached
	if ! qemu_mips=$("$root/kmod/test/qemu-mips.sh" $how); then
		say "the installed QEMU runs instead, whose emulated MT core halts most boots (kmod/README.md)"
		qemu_mips=qemu-system-mipsel
	fi

	make_args=(ARCH=mips CROSS_COMPILE=mipsel-linux-gnu-)
	busybox=$tree/bin/busybox
	guest_cc=(mipsel-linux-gnu-gcc-12)
	guest_strip=mipsel-linux-gnu-strip

	# CPU0's timer after the secondary CPU's start (mips_timer_kick.c).
	rm -rf "$build/kick"
	mkdir -p "$build/kick"
	ln -s "$root/kmod/test/mips_timer_kick.c" "$build/kick/"
	echo 'obj-m := mips_timer_kick.o' > "$build/kick/Kbuild"
	make -C "$kdir" M="$build/kick" "${make_args[@]}" modules > "$build/kick.log" 2>&1 &&
		! grep -q 'warning:' "$build/kick.log" ||
		{ cat "$build/kick.log" >&2; echo "kernel-test ($arch): mips_timer_kick.ko does not build cleanly" >&2; exit 1; }
	extra_modules=("$build/kick/mips_timer_kick.ko")

	# -cpu 34Kf: the MT core of the router's family (24Kf has one CPU).
	# Under emulation the two CPUs' Count registers are set by two host
	# threads at different moments when the secondary starts, and on a
	# loaded machine they end up apart; kernel time read from them then
	# jumps by a whole wrap (about 26 s) between CPUs, and hrtimers, RCU
	# and the soft-lockup watchdog go wrong for good. clocksource=jiffies
	# keeps time by the tick instead; each CPU's Count still times its own
	# interrupts, by differences only, so the two need not agree.
	#
	# QEMU's default for this guest, a host thread per CPU, emulates the MT
	# core's dvpe/evpe unsoundly: now and then both CPUs end halted for
	# good, and guest programs may die at random (kmod/README.md). The
	# patched QEMU (qemu_mips above) mends that; with the installed one the
	# watchdog below tells such a guest by its registers. Both CPUs on
	# one host thread (-accel tcg,thread=single) would close that, but
	# there a CPU spinning on a lock keeps the thread for the rest of its
	# time slice (MIPS spin loops never give it up), so every contended
	# lock hand-over costs a slice and the floods' transcripts crawl for
	# minutes with no heartbeat (kmod/README.md). A CPU that a
	# dvpe stopped for a while stands still as time goes on, which the
	# soft-lockup watchdog's 20 s reads as a lockup of the kernel: its
	# longest threshold (watchdog_thresh=60, a report after 120 s) keeps
	# it for lockups that last. nokaslr: the kernel at the same address
	# in every boot, so that a stalled guest's registers (stalled.N.cpus)
	# can be read against the symbols of any boot of this kernel, and the
	# modules' addresses against the "loaded:" lines of serial1.
	qemu=("$qemu_mips" -M malta -cpu 34Kf -smp $smp -m 256 -nic none
	      -kernel "$kimage"
	      -append "console=ttyS0 loglevel=1 panic=-1 rdinit=/init clocksource=jiffies watchdog_thresh=60 nokaslr")
}

# The real-traffic transcript's tools; without them it is skipped, and
# the guest is told why (/etc/velmar-net-missing).
fetch_net() {
	net_missing=
	if [ "$arch" = mips ]; then
		[ -d "$build/apt/lists" ] && ls "$build"/apt/lists/*Packages* >/dev/null 2>&1 ||
			{ mkdir -p "$build/apt/lists/partial" "$build/apt/cache/archives/partial" &&
			  mips_apt apt-get update -qq >"$build/apt.log" 2>&1; } ||
			net_missing="apt-get update with the mipsel architecture failed (see $build/apt.log)"
		mkdir -p "$build/apt/cache/archives/partial"
		[ -n "$net_missing" ] || net_fetch mipsel mips_apt || true
	else
		net_fetch amd64 env || true
	fi
	[ -z "$net_missing" ] || say "$net_missing: the real-traffic transcript will be skipped"
}

build_modules() {
	make -C "$root/kmod" KDIR="$kdir" BUILD="$build/modules" "${make_args[@]}" modules > "$build/build.log" 2>&1 ||
		{ cat "$build/build.log" >&2; echo "kernel-test ($arch): the modules do not build" >&2; exit 1; }
	if grep -n 'warning:' "$build/build.log" >&2; then
		echo "kernel-test ($arch): the modules build with warnings" >&2
		exit 1
	fi
	if [ "$arch" = mips ]; then
		"$root/kmod/test/mips32_test.sh" --ko "$build/modules/soft_ratelimit.ko" ||
			{ echo "kernel-test ($arch): soft_ratelimit.ko refused" >&2; exit 1; }
	fi
}

make_initramfs() {
	local stage=$build/initramfs m f d n
	rm -rf "$stage"
	mkdir -p "$stage"/{bin,lib/velmar,e2e,proc,sys,dev,tmp}
	cp "$busybox" "$stage/bin/busybox"
	cp "$root/kmod/test/init" "$stage/init"
	cp "$root/kmod/test/rls-run" "$stage/bin/rls-run"
	cp "$root/kmod/test/rls-net" "$stage/bin/rls-net"
	"${guest_cc[@]}" -static -Os -Wall -Wextra -Werror -o "$stage/bin/write0" "$root/kmod/test/write0.c"
	for m in "$build/modules/soft_ratelimit.ko" "$build/modules/velmar_test_platform.ko" ${extra_modules[@]+"${extra_modules[@]}"}; do
		$guest_strip --strip-debug -o "$stage/lib/velmar/$(basename "$m")" "$m"
	done
	# Transcripts: every operator transcript of tests/e2e, which the
	# userspace host passes too with the same expected files (one that uses
	# the simulator's own verbs reports itself skipped), and the kernel
	# world's own in kmod/test/e2e, which only those that need a verb of the
	# test kernel's own may be (real time, senders on other processors).
	for f in "$root"/kmod/test/e2e/*.rls; do
		[ -f "$f" ] || continue
		grep -qE '^[[:space:]]*(realtime|flood|accounted|sleep|net)([[:space:]]|$)' "$f" ||
			{ echo "kernel-test ($arch): $f uses no verb of the test kernel's own: it belongs in tests/e2e" >&2; exit 1; }
	done
	declare -gA dir_of=()
	for d in "${VELMAR_E2E:-$root/tests/e2e}" "$root/kmod/test/e2e"; do
		for f in "$d"/*.rls; do
			[ -f "$f" ] && dir_of[$(basename "$f" .rls)]=$d
		done
	done
	if [ ${#names[@]} -eq 0 ]; then
		mapfile -t names < <(printf '%s\n' "${!dir_of[@]}" | LC_ALL=C sort)
	fi
	for n in "${names[@]}"; do
		[ -n "${dir_of[$n]:-}" ] || { echo "kernel-test ($arch): no transcript $n" >&2; exit 1; }
		cp "${dir_of[$n]}/$n.rls" "$stage/e2e/"
	done
	# Real traffic's tools, fetched and staged only for a transcript that
	# asks for them.
	if grep -qE '^[[:space:]]*net[[:space:]]+setup([[:space:]]|$)' "$stage"/e2e/*.rls 2>/dev/null; then
		fetch_net
		net_stage "$stage" "$kmoddir"
		if [ -n "$net_missing" ]; then
			mkdir -p "$stage/etc"
			echo "$net_missing" > "$stage/etc/velmar-net-missing"
		fi
	fi
	(cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) > "$build/initramfs.cpio.gz"
}

# One boot under a watchdog. The guest's /init sends a heartbeat on the
# second serial port every 2 s of its time ("alive UPTIME"), and progress
# lines ("velmar: ...") when every CPU ticks and as each transcript starts.
# A guest that says nothing for stall_s (boot_s before its first word) has
# stopped, however long a transcript may take: the boot ends, returning 2.
# The MIPS guest also says where its tick count is ("clock: PHYS HZ"); when
# it falls silent, the watchdog reads that count through QEMU's monitor:
# a guest whose clock still runs is slow (on a loaded machine its programs
# can wait minutes for the emulator's threads), and is stopped only once
# its clock has stood still for still_s, or has run guest_stall_s of its
# own time with no heartbeat (its kernel starving its programs).
# A guest that found a CPU's timer stuck returns 3; one that finished, 0.
# The stalled guest's processors (QEMU's monitor, through two FIFOs) go
# to stalled.N.cpus beside its console, for a look at where it stopped.
boot_s=$((120 * scale)) stall_s=$((45 * scale)) guest_stall_s=45 still_s=$((20 * scale))

# One command to QEMU's monitor; prints its answer, once the answer has
# stopped growing (5 s at most). The monitor's output is read for the
# whole boot into monitor.log, so that no answer is left in the FIFO.
monitor_ask() {
	local off size prev i
	off=$(stat -c %s "$build/monitor.log" 2>/dev/null || echo 0)
	printf '%b\n' "$1" > "$build/monitor.in"
	prev=$off
	for i in 1 2 3 4 5 6 7 8 9 10; do
		sleep 0.5
		size=$(stat -c %s "$build/monitor.log" 2>/dev/null || echo 0)
		[ "$size" -gt "$off" ] && [ "$size" = "$prev" ] && break
		prev=$size
	done
	tail -c +$((off + 1)) "$build/monitor.log" | tr -d '\r' | grep -av '^(qemu)' || true
}

# The guest's tick count, read from its memory (empty when the monitor did
# not answer).
guest_clock() {
	monitor_ask "xp /1wx $clock_phys" | awk '$1 ~ /^[0-9a-f]+:$/ && $2 ~ /^0x[0-9a-f]+$/ { print $2; exit }'
}

# Called while the guest has been silent for limit s: sets stall to why it
# has stopped ("silent", "clock", "starved"), or to nothing while it is
# only slow. The clock is watched from the first silent look (quiet_from,
# the count then; quiet_last, the last count read, at quiet_moved).
check_stall() {
	local j
	stall=
	if [ -z "$clock_phys" ] || [ "$limit" != "$stall_s" ]; then
		stall=silent
		return
	fi
	j=$(guest_clock)
	if [ -z "$j" ]; then
		stall=silent
		return
	fi
	j=$((j))
	if [ -z "$quiet_from" ]; then
		quiet_from=$j quiet_last=$j quiet_moved=$now
		return
	fi
	if [ "$j" != "$quiet_last" ]; then
		[ "$quiet_last" != "$quiet_from" ] ||
			say "no heartbeat from the guest for $((now - since)) s, but its clock runs: waiting while it does"
		quiet_last=$j quiet_moved=$now
	fi
	if [ $(((quiet_last - quiet_from) & 0xffffffff)) -ge $((guest_stall_s * clock_hz)) ]; then
		stall=starved
	elif [ $((now - quiet_moved)) -ge $still_s ]; then
		stall=clock
	fi
}

# The guest's processors as QEMU's monitor shows them, twice 6 s apart,
# into FILE; prints "all" when both show registers and none of any CPU
# changed between the two (every CPU halted, none running), "vpe" when at
# least one MIPS CPU stood still at exception entry (Status.EXL set:
# stopped by the emulated dvpe, see kmod/README.md) while another ran,
# "no" otherwise (and when the monitor did not answer).
dump_cpus() {
	local file=$1 a b
	a=$(monitor_ask 'info cpus\ninfo registers -a')
	sleep 5
	b=$(monitor_ask 'info registers -a')
	printf '%s\n\n%s\n' "$a" "$b" > "$file"
	a=$(grep -aE '^(CPU#|pc=|GPR|CP0|[ER]AX=|[ER]SI=|R8 =|R12=|[ER]IP=)' <<< "$a" || true)
	b=$(grep -aE '^(CPU#|pc=|GPR|CP0|[ER]AX=|[ER]SI=|R8 =|R12=|[ER]IP=)' <<< "$b" || true)
	if ! grep -qE '^(pc=|[ER]IP=)' <<< "$a"; then
		echo no
	elif [ "$a" = "$b" ]; then
		echo all
	else
		still_at_exception "$a" "$b"
	fi
}
# "vpe" when some CPU's lines are the same in both dumps while it could
# not have stood still on a sound CPU: at exception entry (Status.EXL),
# or with an interrupt pending that its Status enables (Cause.IP and
# Status.IM, IE set); "no" otherwise.
still_at_exception() {
	awk -v second="$2" '
		function hex(h,   i, v) {
			v = 0
			for (i = 1; i <= length(h); i++)
				v = v * 16 + index("0123456789abcdef", tolower(substr(h, i, 1))) - 1
			return v
		}
		function reg(block, name,   t) {
			if (!match(block, name " +0x[0-9a-fA-F]+")) return -1
			t = substr(block, RSTART, RLENGTH); sub(/.*0x/, "", t)
			return hex(t)
		}
		function blocks(text, out,   n, i, l, cpu) {
			n = split(text, l, "\n")
			for (i = 1; i <= n; i++) {
				if (l[i] ~ /^CPU#/) cpu = l[i]
				out[cpu] = out[cpu] l[i] "\n"
			}
		}
		{ first = first $0 "\n" }
		END {
			blocks(first, x); blocks(second, y)
			for (c in x) {
				if (c == "" || x[c] != y[c]) continue
				st = reg(x[c], "Status"); ca = reg(x[c], "Cause")
				if (st < 0 || ca < 0) continue
				exl = int(st / 2) % 2; ie = st % 2
				pend = 0
				for (b = 8; b < 16; b++)
					if (int(st / 2 ^ b) % 2 && int(ca / 2 ^ b) % 2) pend = 1
				if (exl || (ie && pend)) { print "vpe"; exit }
			}
			print "no"
		}' <<< "$1"
}
boot_once() {
	local qpid rpid size last=0 since now limit beat frozen stall
	local clock_phys= clock_hz= quiet_from= quiet_last= quiet_moved=
	halted=no
	rm -f "$build/serial1" "$build/console.log" "$build/monitor.in" "$build/monitor.out" "$build/monitor.log"
	: > "$build/serial1"
	: > "$build/monitor.log"
	mkfifo "$build/monitor.in" "$build/monitor.out"
	"${qemu[@]}" -no-reboot -display none -monitor "pipe:$build/monitor" \
		-serial "file:$build/console.log" -serial "file:$build/serial1" \
		-initrd "$build/initramfs.cpio.gz" &
	qpid=$!
	cat "$build/monitor.out" >> "$build/monitor.log" &
	rpid=$!
	since=$(date +%s)
	limit=$boot_s
	while kill -0 $qpid 2>/dev/null; do
		sleep 1
		now=$(date +%s)
		size=$(stat -c %s "$build/serial1" 2>/dev/null || echo 0)
		if [ "$size" != "$last" ]; then
			last=$size since=$now limit=$stall_s quiet_from=
			[ -n "$clock_phys" ] ||
				read -r clock_phys clock_hz < <(sed -n 's/^clock: \([0-9]\{1,10\}\) \([0-9]\{1,4\}\)\r*$/\1 \2/p' "$build/serial1" | head -1) || true
		fi
		stall=
		if [ $((now - start_s)) -ge $timeout_s ]; then
			stall=time
		elif [ $((now - since)) -ge $limit ]; then
			check_stall
		fi
		[ -n "$stall" ] || continue
		frozen=$(dump_cpus "$build/stalled.$attempt.cpus")
		# The emulator's halted MT core: MIPS only, silent, every CPU still.
		[ "$arch" != mips ] || [ "$stall" = time ] || [ "$stall" = starved ] ||
			grep -qaE "$checker_re" "$build/console.log" || [ "$frozen" = no ] || halted=yes
		kill $qpid 2>/dev/null
		wait $qpid 2>/dev/null || true
		kill $rpid 2>/dev/null
		wait $rpid 2>/dev/null || true
		beat=$(grep -a '^alive ' "$build/serial1" | tail -1 | tr -d '\r')
		after=$(grep -a '^velmar: ' "$build/serial1" | tail -1 | tr -d '\r')
		case $stall in
		time)
			say "the boots took $timeout_s s (VELMAR_KERNEL_TIMEOUT times VELMAR_TIME_SCALE), the guest alive (last: $beat), after: $after" ;;
		starved)
			say "no heartbeat from the guest for $((now - since)) s, while its clock ran $guest_stall_s s and more (last: ${beat:-none}), after: $after" ;;
		clock)
			say "no heartbeat from the guest for $((now - since)) s, its clock standing still for the last $((now - quiet_moved)) s (last: ${beat:-none}), after: $after" ;;
		*)
			say "no heartbeat from the guest for $((now - since)) s (last: ${beat:-none}), after: $after" ;;
		esac
		case $frozen in
		all) say "every CPU of the guest halted: its registers did not change in 6 s (stalled.$attempt.cpus; see kmod/README.md)" ;;
		vpe) say "a CPU of the guest stood still for 6 s at exception entry or with an enabled interrupt pending, while another ran: the emulated MT core (stalled.$attempt.cpus; see kmod/README.md)" ;;
		esac
		if grep -qaE "$checker_re" "$build/console.log"; then
			say "the kernel reported on its console:"
			first_report "$build/console.log"
		fi
		return 2
	done
	kill $rpid 2>/dev/null
	wait $rpid 2>/dev/null || true
	wait $qpid || { echo "kernel-test ($arch): QEMU failed; console:" >&2; tail -30 "$build/console.log" >&2; return 1; }
	grep -aq "^velmar: a CPU's timer is stuck" "$build/serial1" && return 3
	return 0
}

boot() {
	results=$build/results
	rm -rf "$results"
	mkdir -p "$results"
	say "booting $krel under QEMU (TCG, $smp CPUs), ${#names[@]} transcripts"
	local start end attempt rc halted_boots=0
	start_s=$(date +%s)
	# Emulation of the MIPS kernel's SMP start is not reliable on a loaded
	# machine (see kmod/README.md): a boot that stalls or finds a CPU's
	# timer stuck is made again, at most three times. A transcript that
	# hangs the kernel stalls every boot and fails, naming it.
	rm -f "$build"/serial1.stalled.*
	for attempt in 1 2 3; do
		start=$(date +%s.%N)
		rc=0
		boot_once || rc=$?
		end=$(date +%s.%N)
		case $rc in
		0) break ;;
		1) exit 1 ;;
		2)
			cp "$build/console.log" "$build/console.stalled.$attempt"
			# What the guest said before it stalled (the real-traffic
			# figures among it: realbench.sh reports them).
			cp "$build/serial1" "$build/serial1.stalled.$attempt"
			[ "$halted" != yes ] || halted_boots=$((halted_boots + 1))
			;;
		3) say "a CPU's timer was stuck in boot $attempt" ;;
		esac
		[ $attempt -lt 3 ] && say "booting again"
	done
	# Every boot ending with every CPU halted is the emulator's fault, not
	# a verdict on the module: a guest the module hangs spins (its
	# registers change) or reports, and fails below.
	[ $rc -eq 0 ] || [ $rc -eq 3 ] || [ $halted_boots -lt 3 ] ||
		skip "the guest's CPUs stood halted in each of its 3 boots: QEMU's dvpe/evpe of the emulated MT core (kmod/README.md), so no transcript has a verdict here"
	[ $rc -eq 0 ] || [ $rc -eq 3 ] ||
		{ echo "kernel-test ($arch): no boot finished; the last console:" >&2; tail -30 "$build/console.log" >&2; exit 1; }
	[ $attempt -eq 1 ] || say "boot $attempt finished"

	sed -n '/=== velmar results begin ===/,/=== velmar results end ===/p' "$build/serial1" |
		sed '1d;$d' | tr -d '\r' | grep -av '^alive ' | base64 -d | tar -C "$results" -x ||
		{ echo "kernel-test ($arch): no results from the guest; console:" >&2; tail -30 "$build/console.log" >&2; exit 1; }
	# The guest's uptime when /init started and when the transcripts ended.
	say "$(cat "$results/uptime.init" "$results/uptime.done" 2>/dev/null | awk -v start="$start" -v end="$end" '
		NR == 1 { b = $1 } NR == 2 { e = $1 }
		END { printf "QEMU ran %.1f s: boot to /init %.1f s, transcripts %.1f s", end - start, b, e - b }')"
	[ ! -s "$results/kick.err" ] || { echo "kernel-test ($arch): mips_timer_kick.ko did not load:" >&2; cat "$results/kick.err" >&2; exit 1; }
	[ ! -s "$results/platform.err" ] || { echo "kernel-test ($arch): velmar_test_platform.ko did not load:" >&2; cat "$results/platform.err" >&2; exit 1; }
	# Every processor up and ticking before the first transcript.
	local online timers
	online=$(cat "$results/cpus" 2>/dev/null || echo none)
	[ "$online" = "0-$((smp - 1))" ] ||
		{ echo "kernel-test ($arch): the guest has CPUs '$online', not 0-$((smp - 1))" >&2; exit 1; }
	timers=$(cat "$results/timers" 2>/dev/null || echo "no record")
	case $timers in
	"every CPU's timer ticks"*) say "$timers" ;;
	*) echo "kernel-test ($arch): $timers" >&2; exit 1 ;;
	esac
}

# A report of the kernel's checkers in a kernel log: lockdep, KASAN and
# KCSAN (BUG:, WARNING:, INFO:), the debug objects, a sleep in atomic
# context, an oops; kmemleak's "unreferenced object" in its findings.
checker_re='WARNING:|BUG:|INFO:|Oops|Call Trace|general protection|ODEBUG:|DEBUG_LOCKS_WARN_ON|sleeping function called from invalid context|unreferenced object'
# The first lines of the first report in FILE, indented.
first_report() {
	grep -a -m1 -A7 -E "$checker_re" "$1" | sed 's/^/    /'
}

# kmemleak's findings, read once after the last transcript, laid to the
# transcript whose span (in jiffies) holds each object's allocation:
# RESULTS/NAME.kmemleak, and RESULTS/outside.kmemleak for objects allocated
# outside every transcript.
lay_kmemleak() {
	local n
	rm -f "$results"/*.kmemleak
	[ -s "$results/kmemleak" ] || return 0
	for n in "${names[@]}"; do
		[ -f "$results/$n.start" ] && echo "$n $(cat "$results/$n.start") $(cat "$results/$n.end" 2>/dev/null || echo 1e30)"
	done > "$results/spans"
	awk -v dir="$results" '
		FNR == NR { name[FNR] = $1; from[FNR] = $2; to[FNR] = $3; spans = FNR; next }
		/^unreferenced object/ { flush(); block = $0 "\n"; where = "outside"; next }
		{ block = block $0 "\n" }
		/^  comm .*, jiffies [0-9]+/ {
			t = $NF + 0
			for (i = 1; i <= spans; i++)
				if (t >= from[i] && t <= to[i]) where = name[i]
		}
		function flush() { if (block != "") printf "%s", block > (dir "/" where ".kmemleak"); block = "" }
		END { flush() }' "$results/spans" "$results/kmemleak"
}

compare() {
	local pass=0 fail=0 skipped=0 checks=0 n r e2e status want_status problems want_cpus want
	want_cpus=$(seq 0 $((smp - 1)) | tr '\n' ' ')
	lay_kmemleak
	# The boot and the platform's load, before the first transcript; and
	# the console (warnings and worse), which has every report whoever
	# read the log after it.
	for r in "$results/boot.log" "$results/outside.kmemleak" "$build/console.log"; do
		if [ -f "$r" ] && grep -qE "$checker_re" "$r"; then
			say "the kernel reported (see $r):"
			first_report "$r"
			fail=$((fail + 1))
		fi
	done
	for n in "${names[@]}"; do
		r=$results/$n
		e2e=${dir_of[$n]}
		problems=()
		status=$(cat "$r.status" 2>/dev/null || echo missing)
		if [ "$status" = 77 ]; then
			say "$n skipped: $(tail -1 "$r.stderr")"
			skipped=$((skipped + 1))
			continue
		fi
		want_status=0
		[ -f "$e2e/$n.status" ] && want_status=$(head -1 "$e2e/$n.status")
		[ "$status" = "$want_status" ] || problems+=("exit status $status, expected $want_status")
		# The checks a real-traffic transcript could not make here
		# ("VERDICT<TAB>REASON"): each verdict is left out of what it
		# must print, once, and the check reported skipped.
		want=$e2e/$n.expected
		if [ -s "$r.skipped" ]; then
			want=$r.want
			: > "$want"
			awk -F'\t' -v out="$want" '
				NR == FNR { drop[$1]++; next }
				($0 in drop) && drop[$0] > 0 { drop[$0]--; next }
				{ print >> out }
				END {
					for (v in drop) if (drop[v] > 0) print v
				}' "$r.skipped" "$e2e/$n.expected" > "$r.unknown"
			[ ! -s "$r.unknown" ] ||
				problems+=("skipped a check its expected file does not have: $(head -1 "$r.unknown")")
			while IFS=$'\t' read -r v why; do
				say "$n: check skipped: $v: $why"
				checks=$((checks + 1))
			done < "$r.skipped"
		fi
		cmp -s "$r.stdout" "$want" || problems+=("standard output differs")
		if [ -f "$e2e/$n.stderr" ] && ! cmp -s "$r.stderr" "$e2e/$n.stderr"; then
			problems+=("standard error differs")
		fi
		if grep -qE "$checker_re" "$r.klog"; then
			problems+=("the kernel reported (see $r.klog)")
		fi
		[ ! -s "$r.kmemleak" ] || problems+=("kmemleak: objects never freed (see $r.kmemleak)")
		grep -q '^bus errors 0 driver errors 0 live 0$' "$r.check" || problems+=("platform: $(cat "$r.check")")
		# Senders on every processor: the CPUs the flood threads ran on.
		if grep -q '^[[:space:]]*flood \(wifi\|qdma\)' "$e2e/$n.rls" &&
			[ "$(sort -nu "$r.flood" 2>/dev/null | tr '\n' ' ')" != "$want_cpus" ]; then
			problems+=("floods sent from CPUs '$(sort -nu "$r.flood" 2>/dev/null | tr '\n' ' ')', not '$want_cpus'")
		fi
		# What a real-traffic transcript measured.
		[ ! -s "$r.figures" ] || sed "s/^/kernel-test ($arch):   /" "$r.figures"
		if [ ${#problems[@]} -eq 0 ]; then
			say "$n ok"
			pass=$((pass + 1))
		else
			say "$n FAILED: ${problems[*]}"
			grep -qE "$checker_re" "$r.klog" && first_report "$r.klog"
			[ -s "$r.kmemleak" ] && first_report "$r.kmemleak"
			diff -u "$want" "$r.stdout" | head -40 || true
			[ -f "$e2e/$n.stderr" ] && { diff -u "$e2e/$n.stderr" "$r.stderr" | head -10 || true; }
			fail=$((fail + 1))
		fi
		# lockdep stops after its first report, or any that taints the
		# kernel (KASAN's): the transcripts after it ran unchecked by it.
		if grep -qE 'turning off the locking correctness validator|Disabling lock debugging' "$r.klog"; then
			say "lockdep turned itself off in $n: the transcripts after it are not checked for lock order"
		fi
	done
	echo "kernel-$arch: $pass passed, $fail failed, $skipped skipped$([ $checks -eq 0 ] || echo ", $checks checks in them skipped")"
	[ $fail -eq 0 ]
}

run_arch() {
	arch=$1
	build=$base/$arch
	[ "${VELMAR_KERNEL_TEST:-1}" != 0 ] || skip "VELMAR_KERNEL_TEST=0"
	[ "$(uname -m)" = x86_64 ] || skip "the test kernels' headers are Debian amd64 packages; this machine is $(uname -m)"
	command -v apt-get >/dev/null || skip "no apt-get: the kernels, QEMU and busybox come from Debian's packages"
	mkdir -p "$build"
	"setup_$arch"
	build_modules
	make_initramfs
	boot
	compare
}

if [ ${#arches[@]} -eq 1 ]; then
	run_arch "${arches[0]}"
	exit
fi

# Several kernels: each boots in its own QEMU at the same time.
pids=()
for a in "${arches[@]}"; do
	( run_arch "$a" ) &
	pids+=($!)
done
status=0 ran=0
for i in "${!pids[@]}"; do
	rc=0
	wait "${pids[$i]}" || rc=$?
	case $rc in
	0) ran=$((ran + 1)) ;;
	77) ;;
	*) status=1 ;;
	esac
done
[ $status -eq 0 ] && [ $ran -eq 0 ] && [ $ctest -eq 1 ] && exit 77
exit $status
