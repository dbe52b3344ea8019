#!/usr/bin/env bash
# The module under the kernel's own checkers: builds two x86-64 kernels from
# Debian's linux-source-6.1 with a small configuration of their own
# (kmod/test/debug-kernel/: base.config, then kasan.config or kcsan.config),
# boots each under QEMU with two CPUs through kernel-test.sh and runs every
# transcript there. kernel-test.sh reads the kernel log after each
# transcript, and kmemleak's findings once every module is unloaded; any
# report of lockdep, KASAN, KCSAN, kmemleak, the debug objects, a BUG, a
# WARNING or a sleep in atomic context fails the run, naming the transcript.
#
#   kasan  lockdep (PROVE_LOCKING), DEBUG_ATOMIC_SLEEP, DEBUG_OBJECTS,
#          kmemleak and KASAN
#   kcsan  the same with KCSAN instead of KASAN (the two exclude each other)
#
# Each kernel is cached under build/debug-kernel/<name>-<key>, the key a
# hash of its configuration fragments, the source package's version and the
# compiler's: a second run only boots.
#
# Usage: kmod/test/debug-kernel.sh [--ctest] [--build-only] [--kernel NAME]... [TRANSCRIPT...]
#   --ctest       run only kernels already built; exit 77 (skipped) with the
#                 reason and the command that builds them when there are none
#   --build-only  build (or find) the kernels, boot nothing
#   --kernel      kasan or kcsan (default: both)
# Environment: KERNEL_JOBS (kernel build jobs, default the processors less
# three: the machine is shared; the build runs niced), BUILD (default
# build/debug-kernel), VELMAR_KERNEL_TIMEOUT (s per kernel's boots, default
# 3000). Packages: scripts/deps.sh debugkernel kernel (make kernel-debug-test).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
base=${BUILD:-$root/build/debug-kernel}
frags=$root/kmod/test/debug-kernel
ncpu=$(nproc)
jobs=${KERNEL_JOBS:-$((ncpu > 4 ? ncpu - 3 : 1))}
ctest=0 build_only=0
kernels=() names=()
while [ $# -gt 0 ]; do
	case $1 in
	--ctest) ctest=1 ;;
	--build-only) build_only=1 ;;
	--kernel)
		[ $# -ge 2 ] || { echo "debug-kernel: --kernel needs kasan or kcsan" >&2; exit 1; }
		kernels+=("$2")
		shift ;;
	--kernel=*) kernels+=("${1#--kernel=}") ;;
	-*) echo "debug-kernel: unknown option $1" >&2; exit 1 ;;
	*) names+=("$1") ;;
	esac
	shift
done
[ ${#kernels[@]} -gt 0 ] || kernels=(kasan kcsan)
for k in "${kernels[@]}"; do
	[ -f "$frags/$k.config" ] || { echo "debug-kernel: no debug kernel '$k' (kasan or kcsan)" >&2; exit 1; }
done
case $jobs in
'' | *[!0-9]* | 0) echo "debug-kernel: KERNEL_JOBS=$jobs is not a number of jobs from 1 to 64" >&2; exit 1 ;;
esac
[ "$jobs" -le 64 ] || { echo "debug-kernel: KERNEL_JOBS=$jobs is more than 64 jobs" >&2; exit 1; }

skip() {
	echo "debug-kernel: SKIPPED: $*" >&2
	[ $ctest -eq 1 ] && exit 77
	exit 1
}

[ "$(uname -m)" = x86_64 ] || skip "the debug kernels are built for x86-64; this machine is $(uname -m)"
src_tar=/usr/src/linux-source-6.1.tar.xz
src_ver=$(dpkg-query -W -f='${Version}' linux-source-6.1 2>/dev/null || true)

# The directory a kernel is cached in: its name and a hash of what it is
# built from.
kernel_dir() {
	local key
	key=$( {
		cat "$frags/base.config" "$frags/$1.config"
		echo "linux-source-6.1 $src_ver"
		gcc --version | head -1
	} | sha256sum | cut -c1-12)
	echo "$base/$1-$key"
}

# ---- the source, unpacked once per package version ----
unpack_source() {
	src=$base/src-$src_ver
	[ -f "$src/.velmar-unpacked" ] && return
	echo "debug-kernel: unpacking $src_tar (once per package version)"
	rm -rf "$src" "$src.new"
	mkdir -p "$src.new"
	tar -C "$src.new" --strip-components=1 -xJf "$src_tar"
	touch "$src.new/.velmar-unpacked"
	mv "$src.new" "$src"
}

# Every line of the fragments must hold in the final configuration:
# Kconfig silently drops an option whose dependencies are not met.
check_config() {
	local out=$1 frag line sym missing=()
	for frag in "$frags/base.config" "$frags/$2.config"; do
		while IFS= read -r line; do
			case $line in
			CONFIG_*=*) grep -qxF "$line" "$out/.config" || missing+=("$line") ;;
			"# CONFIG_"*" is not set")
				sym=${line#\# }
				sym=${sym%% *}
				! grep -q "^$sym=" "$out/.config" || missing+=("$line") ;;
			esac
		done < "$frag"
	done
	if [ ${#missing[@]} -gt 0 ]; then
		echo "debug-kernel ($2): Kconfig did not keep these lines of the configuration:" >&2
		printf '  %s\n' "${missing[@]}" >&2
		exit 1
	fi
}

# The build's progress: objects compiled so far, every 30 s.
progress() {
	local out=$1 name=$2 start=$3 n
	while sleep 30; do
		n=$(grep -c '^  CC' "$out/build.log" 2>/dev/null || true)
		echo "debug-kernel ($name): building, $n files compiled, $(( $(date +%s) - start )) s"
	done
}

# A kernel whose configuration changed starts from its latest earlier
# build, moved into the new key's directory: Kbuild then rebuilds only what
# the changed options touch. Builds of another source version are removed.
seed_from_older() {
	local name=$1 out=$2 older
	[ ! -e "$out" ] || return 0
	older=$(ls -dt "$base/$name"-* 2>/dev/null | head -1 || true)
	[ -n "$older" ] && [ -f "$older/.velmar-built" ] || return 0
	[ "$(cat "$older/.velmar-source" 2>/dev/null)" = "$src_ver" ] || return 0
	echo "debug-kernel ($name): starting from the earlier build $(basename "$older")"
	rm -f "$older/.velmar-configured" "$older/.velmar-built"
	mv "$older" "$out"
}

build_kernel() {
	local name=$1 out start ppid rc=0
	out=$(kernel_dir "$name")
	if [ -f "$out/.velmar-built" ]; then
		echo "debug-kernel ($name): cached in $out"
		return
	fi
	[ -n "$src_ver" ] && [ -f "$src_tar" ] ||
		skip "no $src_tar (linux-source-6.1: scripts/deps.sh debugkernel)"
	local c
	for c in make gcc flex bison bc xz; do
		command -v $c >/dev/null || skip "no $c (scripts/deps.sh debugkernel)"
	done
	unpack_source
	seed_from_older "$name" "$out"
	mkdir -p "$out"
	local kmake=(nice -n 10 make -C "$src" O="$out" ARCH=x86_64)
	if [ ! -f "$out/.velmar-configured" ]; then
		"${kmake[@]}" tinyconfig > "$out/config.log" 2>&1 ||
			{ cat "$out/config.log" >&2; exit 1; }
		(cd "$out" && ARCH=x86_64 "$src/scripts/kconfig/merge_config.sh" -m -O "$out" \
			"$out/.config" "$frags/base.config" "$frags/$name.config") >> "$out/config.log" 2>&1 ||
			{ cat "$out/config.log" >&2; exit 1; }
		"${kmake[@]}" olddefconfig >> "$out/config.log" 2>&1 ||
			{ cat "$out/config.log" >&2; exit 1; }
		check_config "$out" "$name"
		touch "$out/.velmar-configured"
	fi
	echo "debug-kernel ($name): building in $out with $jobs jobs ($(grep -c '=[ym]$' "$out/.config") options set); log: $out/build.log"
	start=$(date +%s)
	progress "$out" "$name" "$start" &
	ppid=$!
	"${kmake[@]}" -j"$jobs" bzImage modules > "$out/build.log" 2>&1 || rc=$?
	kill $ppid 2>/dev/null
	wait $ppid 2>/dev/null || true
	if [ $rc -ne 0 ]; then
		grep -E 'error|Error' "$out/build.log" | head -20 >&2
		echo "debug-kernel ($name): the kernel does not build (see $out/build.log)" >&2
		exit 1
	fi
	echo "debug-kernel ($name): built in $(( $(date +%s) - start )) s"
	echo "$src_ver" > "$out/.velmar-source"
	touch "$out/.velmar-built"
}

run_kernel() {
	local name=$1 out
	out=$(kernel_dir "$name")
	echo "debug-kernel ($name): booting $out/arch/x86/boot/bzImage"
	# The two kernels' runs print at once: each line names its kernel.
	BUILD=$base/test-$name VELMAR_KERNEL_IMAGE=$out/arch/x86/boot/bzImage VELMAR_KERNEL_KDIR=$out \
		VELMAR_KERNEL_TIMEOUT=${VELMAR_KERNEL_TIMEOUT:-3000} \
		"$root/kmod/test/kernel-test.sh" --arch x86_64 ${names[@]+"${names[@]}"} 2>&1 |
		sed -u "s/^kernel-\(test (x86_64)\|x86_64\)/debug-kernel ($name)/"
}

if [ $ctest -eq 1 ]; then
	built=()
	for k in "${kernels[@]}"; do
		[ -f "$(kernel_dir "$k")/.velmar-built" ] && built+=("$k")
	done
	if [ ${#built[@]} -eq 0 ]; then
		ls -d "$base"/kasan-* "$base"/kcsan-* >/dev/null 2>&1 &&
			skip "the debug kernels built are of another configuration, compiler or source (kmod/test/debug-kernel changed): make kernel-debug-test builds them again"
		skip "no debug kernel built (lockdep, KASAN, KCSAN, kmemleak): make kernel-debug-test builds them"
	fi
	kernels=("${built[@]}")
else
	for k in "${kernels[@]}"; do
		build_kernel "$k"
	done
fi
[ $build_only -eq 0 ] || exit 0

# At most two QEMU boots at once: the two kernels together.
pids=()
for k in "${kernels[@]}"; do
	( run_kernel "$k" ) &
	pids+=($!)
done
status=0
for p in "${pids[@]}"; do
	wait "$p" || status=1
done
exit $status
