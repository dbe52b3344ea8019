#!/usr/bin/env bash
# The MIPS guest's emulator: Debian's own QEMU, rebuilt from its source
# package with kmod/test/qemu-mips/mt.patch, which makes the emulated MT
# core's dvpe/evpe and its Cause register sound with a host thread per CPU
# (kmod/README.md). Prints the path of the patched qemu-system-mipsel.
#
# The source is that of the installed qemu-system-mips, fetched with
# apt-get source (checked against Debian's signed index, never installed)
# and built for the one target, niced. The binary is cached, keyed by the
# source version, the patch and this script, under CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/velmar): a second run only prints its path.
#
# Usage: kmod/test/qemu-mips.sh [--cached]   (build log: CACHE/qemu-mips-KEY.log)
#   --cached  only print the path of a binary already built (exit 1 if none)
# Exit 1, with the reason on stderr, when it cannot be built here (the
# source package not to be had, the patch not applying to that version,
# the build failing); kernel-test.sh then runs the installed QEMU.
# Packages: scripts/deps.sh mips.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
patch=$root/kmod/test/qemu-mips/mt.patch
cache=${CACHE:-${XDG_CACHE_HOME:-${HOME:-$root/build}/.cache}/velmar}
cached=0
case ${1:-} in
--cached) cached=1 ;;
'') ;;
*) echo "qemu-mips: unknown argument '$1' (--cached or none)" >&2; exit 1 ;;
esac

fail() { echo "qemu-mips: $*" >&2; exit 1; }
for c in apt-get dpkg-query dpkg-source patch ninja meson pkg-config cc sha256sum flock; do
	command -v "$c" >/dev/null || fail "no $c (scripts/deps.sh mips)"
done
ver=$(dpkg-query -W -f '${source:Version}' qemu-system-mips 2>/dev/null) ||
	fail "qemu-system-mips is not installed (scripts/deps.sh mips)"
[[ $ver =~ ^[0-9A-Za-z.+:~-]{1,64}$ ]] || fail "qemu-system-mips has the unexpected source version '$ver'"
key=$(printf '%s\n' "$ver" | cat - "$patch" "$0" | sha256sum | cut -c1-16)
dir=$cache/qemu-mips-$key
bin=$dir/qemu-system-mipsel
if [ -x "$bin" ] && [ ! -L "$bin" ]; then
	echo "$bin"
	exit 0
fi
[ $cached -eq 0 ] || fail "the patched QEMU is not built (make kernel-emulator builds it)"

mkdir -p "$cache"
[ ! -L "$cache" ] && [ ! -L "$dir.log" ] && [ ! -L "$cache/qemu-mips.lock" ] ||
	fail "$cache, $dir.log or $cache/qemu-mips.lock is a symbolic link"
# One build at a time (two test runs at once): the second finds the first's.
exec 9>>"$cache/qemu-mips.lock"
flock 9
if [ -x "$bin" ] && [ ! -L "$bin" ]; then
	echo "$bin"
	exit 0
fi
work=$(mktemp -d "$cache/qemu-mips-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$dir.log
: > "$log"
echo "qemu-mips: building QEMU $ver for mipsel with the MT patch (once; log: $log)" >&2

# Debian's source index for the release the package came from.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$codename" ] || fail "cannot tell this Debian release's name from /etc/os-release"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial"
cat > "$work/apt/sources.list" <<EOF
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security $codename-security main
EOF
apt=(-q -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache"
     -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")
apt-get "${apt[@]}" update >>"$log" 2>&1 || fail "apt-get update of Debian's source index failed (see $log)"
(cd "$work" && apt-get "${apt[@]}" source --download-only "qemu=$ver") >>"$log" 2>&1 ||
	fail "cannot download the source of qemu $ver (see $log)"
dpkg-source -x "$work"/qemu_*.dsc "$work/src" >>"$log" 2>&1 || fail "dpkg-source could not unpack qemu $ver (see $log)"
patch -d "$work/src" -p1 --forward < "$patch" >>"$log" 2>&1 ||
	fail "kmod/test/qemu-mips/mt.patch does not apply to qemu $ver (see $log)"

mkdir -p "$work/build"
# Debian's firmware path, the installed package's ROMs (Malta's VGA BIOS
# among them). QEMU finds paths under its prefix relative to where the
# binary lies; these are outside the cache's prefix, so taken as they are.
(cd "$work/build" && ../src/configure --target-list=mipsel-softmmu --without-default-features \
	--prefix="$dir" --firmwarepath=/usr/share/qemu:/usr/share/seabios:/usr/lib/ipxe/qemu \
	--enable-tcg --disable-docs --disable-tools --disable-fdt --disable-werror) >>"$log" 2>&1 ||
	fail "QEMU's configure failed (see $log)"
nice ninja -C "$work/build" qemu-system-mipsel >>"$log" 2>&1 || fail "the QEMU build failed (see $log)"
rm -rf "$dir"
mkdir -p "$dir.new"
cp "$work/build/qemu-system-mipsel" "$dir.new/"
mv "$dir.new" "$dir"
echo "$bin"
