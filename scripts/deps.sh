#!/usr/bin/env bash
# Installs the Debian packages this project needs, and only those that are
# missing: a machine that has them all is left untouched (no apt-get run).
# Usage: scripts/deps.sh [GROUP...]   groups: build (default), fuzz, bench, kernel, mips, net, lint, debugkernel
set -euo pipefail

build=(cmake ninja-build g++ make pkg-config binutils
       libgtest-dev libgmock-dev libbenchmark-dev
       libcli11-dev libfmt-dev nlohmann-json3-dev libreadline-dev
       librsvg2-bin libpcap-dev spin bash-completion)
fuzz=(clang libclang-rt-14-dev)
bench=(valgrind libdpdk-dev gnuplot-nox)
kernel=(linux-headers-amd64 qemu-system-x86 busybox-static cpio)
# The MIPS32 test kernel: its image, headers and busybox are mipsel packages,
# fetched with apt-get download and unpacked by kmod/test (never installed).
# Its emulator is Debian's QEMU rebuilt from source (kmod/test/qemu-mips.sh).
mips=(qemu-system-mips g++-mipsel-linux-gnu binutils-mipsel-linux-gnu cpio xz-utils
      dpkg-dev patch meson ninja-build pkg-config libglib2.0-dev libpixman-1-dev zlib1g-dev)
# The debug kernels (lockdep, KASAN, KCSAN, kmemleak): built from Debian's
# 6.1 source by kmod/test/debug-kernel.sh, with what a kernel build needs.
debugkernel=(linux-source-6.1 gcc make flex bison bc libelf-dev libssl-dev
             dwarves xz-utils cpio kmod rsync)
net=(iproute2 iperf3 iputils-ping jq ethtool)
lint=(clang-format clang-tidy)

groups=("$@")
[ ${#groups[@]} -eq 0 ] && groups=(build)

want=()
for g in "${groups[@]}"; do
  declare -n list="$g"
  want+=("${list[@]}")
done

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}" >&2
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# apt-get and the packages' scripts talk a lot (invoke-rc.d, triggers):
# their words go to a log that is shown only when the install fails.
log=$(mktemp "${TMPDIR:-/tmp}/deps.XXXXXX")
trap 'rm -f "$log"' EXIT
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq >"$log" 2>&1 || true
if ! $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
     "${missing[@]}" >>"$log" 2>&1; then
  cat "$log" >&2
  echo "deps: apt-get install ${missing[*]} failed (its output above)" >&2
  exit 1
fi
echo "deps: installed" >&2
