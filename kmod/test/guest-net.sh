# Sourced by kernel-test.sh: what the real-traffic transcript needs in the
# guest, from Debian's packages of the guest's architecture, fetched with
# apt-get download and unpacked (dpkg-deb -x), never installed:
#  - iperf3, iproute2 (ip, tc), ethtool and ping with their libraries, into
#    $build/netroot, staged in the initramfs as the libraries' own paths and
#    the programs under /usr/lib/velmar/net (busybox's shell runs its own
#    ip and tc applets for those names: the guest calls Debian's by path);
#  - the kernel's own modules for the path and its peers (veth, tbf, the
#    ingress qdisc, the fw, matchall and u32 classifiers, gact and police), from
#    the kernel image package (net_kmods).
# A guest without them runs every other transcript; the real-traffic one
# reports itself skipped, with the reason kernel-test gives here.

# Modules of the image package, below lib/modules/KREL/kernel/.
net_kmods=(drivers/net/veth net/sched/sch_tbf net/sched/sch_ingress
	net/sched/cls_fw net/sched/cls_matchall net/sched/cls_u32
	net/sched/act_gact net/sched/act_police)

# Packages of the guest's tools and every library they load. A missing
# library fails the fetch, naming it (net_closure).
net_pkgs=(iperf3 libiperf0 libsctp1 libssl3 iproute2 libbpf1 libelf1 libmnl0
	libcap2 libxtables12 libbsd0 libmd0 zlib1g ethtool iputils-ping
	libidn2-0 libunistring2 libc6 libgcc-s1)
# Programs, as the packages ship them (mipsel's sbin/ip is an absolute
# link to bin/ip: the file itself is taken).
net_bins=(usr/bin/iperf3 bin/ip sbin/tc sbin/ethtool bin/ping)

# The members of the image package for net_kmods.
net_kmod_members() {
	local m
	for m in "${net_kmods[@]}"; do echo "./lib/modules/$1/kernel/$m.ko"; done
}

# True when every module of net_kmods is below DIR (lib/modules/KREL/kernel).
net_kmods_present() {
	local m
	for m in "${net_kmods[@]}"; do [ -f "$1/$m.ko" ] || return 1; done
}

# Every library the programs need (DT_NEEDED, followed through the
# libraries) is in the tree ROOT; prints the first one missing.
net_closure() {
	local root=$1 todo=() seen=" " f lib d found
	for f in "${net_bins[@]}"; do todo+=("$root/$f"); done
	while [ ${#todo[@]} -gt 0 ]; do
		f=${todo[0]}
		todo=("${todo[@]:1}")
		for lib in $(readelf -d "$f" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
			case $seen in *" $lib "*) continue ;; esac
			seen="$seen$lib "
			found=
			for d in lib usr/lib; do
				for f in "$root/$d"/*-linux-gnu*/"$lib" "$root/$d/$lib"; do
					[ -e "$f" ] && { found=$f; break 2; }
				done
			done
			[ -n "$found" ] || { echo "$lib"; return 1; }
			todo+=("$(readlink -f "$found")")
		done
	done
}

# net_fetch DEBARCH APTCMD...: unpacks the packages into $build/netroot
# (kept while the package list is the same). Returns 1 with the reason in
# $net_missing when they cannot be had.
net_fetch() {
	local darch=$1 root=$build/netroot stamp p lib pkgs=()
	shift
	stamp="$darch ${net_pkgs[*]}${*:+ $*}"
	[ "$(cat "$root/.stamp" 2>/dev/null)" = "$stamp" ] && return 0
	rm -rf "$root" "$root.new" "$build/netdebs"
	mkdir -p "$root.new" "$build/netdebs"
	for p in "${net_pkgs[@]}"; do pkgs+=("$p:$darch"); done
	# mipsel's libgcc needs libatomic.
	[ "$darch" = mipsel ] && pkgs+=("libatomic1:$darch")
	if ! (cd "$build/netdebs" && "$@" apt-get download "${pkgs[@]}") > "$build/netroot.log" 2>&1; then
		net_missing="cannot download the guest's network tools (see $build/netroot.log)"
		return 1
	fi
	for p in "$build"/netdebs/*.deb; do dpkg-deb -x "$p" "$root.new"; done
	rm -rf "$build/netdebs"
	if ! lib=$(net_closure "$root.new"); then
		net_missing="the guest's network tools need $lib, which no fetched package has"
		return 1
	fi
	echo "$stamp" > "$root.new/.stamp"
	mv "$root.new" "$root"
}

# net_stage STAGE KMODDIR: the tools, their libraries and the modules into
# the initramfs tree STAGE.
net_stage() {
	local stage=$1 kmoddir=$2 root=$build/netroot f m
	mkdir -p "$stage/usr/lib/velmar/net" "$stage/lib/velmar/kernel"
	for m in "${net_kmods[@]}"; do
		$guest_strip --strip-debug -o "$stage/lib/velmar/kernel/$(basename "$m").ko" "$kmoddir/$m.ko"
	done
	[ -f "$root/.stamp" ] || return 0
	for f in "${net_bins[@]}"; do
		cp -L "$root/$f" "$stage/usr/lib/velmar/net/"
	done
	# The libraries and the dynamic loader where the programs look for
	# them (lib64 holds amd64's loader link).
	for f in lib lib64 usr/lib; do
		[ -d "$root/$f" ] || continue
		mkdir -p "$stage/$f"
		(cd "$root/$f" && find . \( -name '*.so*' -o -type d \) -print0 |
			cpio -0 -pdm --quiet "$stage/$f")
	done
}
