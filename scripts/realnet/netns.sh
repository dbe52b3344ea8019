# Network namespaces for the real-traffic runs, sourced by bench.sh and
# session.sh. Everything lives in namespaces this script creates, named with
# its own prefix and process id, and removes again: no address, route or
# device of the machine's own namespace is touched.
#
#   bridge path:  A (rl-a 10.201.0.1) --TAP-- [ratelimit-sim bridge in M] --TAP-- B (rl-b 10.201.0.2)
#   tbf path:     A (rl-va 10.202.1.1) --veth-- M (rl-ma 10.202.1.254, routes,
#                 rl-mb 10.202.0.254: tbf) --veth-- B (rl-vb 10.202.0.2)
#
# Both shapers sit in the middle namespace on the way from A to B; the way
# back (ACKs, ping replies) is not shaped. M routes rather than bridges on
# the tbf path: a routed buffer is owned by no socket, as on a router, and
# as the frames the bridge reads from its TAP device are. Bridged, tbf's
# buffers stayed charged to A's socket, TCP Small Queues held the sender
# back to a millisecond or so of data in the qdiscs, tbf's FIFO never
# filled, and tbf showed no retransmits where the bridge, dropping at its
# full FIFO, showed a thousand.

RN_PREFIX="rlnet$$"
RN_NS_A="$RN_PREFIX-a"
RN_NS_B="$RN_PREFIX-b"
RN_NS_M="$RN_PREFIX-m"
RN_SKIP=77            # the exit status CTest reads as "skipped"
RN_BRIDGE_PID=""
# Both bounds below are times VELMAR_TIME_SCALE (1 to 100; make test's
# TIME_SCALE, for a slow or busy machine).
RN_SCALE=${VELMAR_TIME_SCALE:-1}
case $RN_SCALE in
'' | *[!0-9]*) RN_SCALE=0 ;;
esac
if [ "$RN_SCALE" -lt 1 ] || [ "$RN_SCALE" -gt 100 ]; then
	echo "realnet: VELMAR_TIME_SCALE must be a whole number from 1 to 100, not '${VELMAR_TIME_SCALE}'" >&2
	exit 2
fi
RN_CMD_TIMEOUT=$((30 * RN_SCALE)) # s: the longest any one setup command may take
RN_WAIT_S=$((60 * RN_SCALE))      # s: the longest a run waits for something it
                                  # needs (a banner, a listening server, a
                                  # bridge's exit): a hang, far beyond a slow
                                  # start on a busy machine

# Exits with RN_SKIP and a message unless this machine can run the paths.
rn_require() {
	local why=""
	if [ "$(id -u)" -ne 0 ]; then why="needs root (network namespaces, TAP devices)"
	elif [ ! -c /dev/net/tun ]; then why="no /dev/net/tun"
	elif ! command -v ip >/dev/null; then why="no ip (iproute2)"
	elif ! timeout "$RN_CMD_TIMEOUT" ip netns add "$RN_PREFIX-probe" 2>/dev/null; then why="cannot create network namespaces (ip netns)"
	else
		# Root may still be refused the device: EACCES where the device's
		# cgroup or mode keeps it closed, EPERM without CAP_NET_ADMIN.
		local err
		if ! err=$(timeout "$RN_CMD_TIMEOUT" ip -n "$RN_PREFIX-probe" tuntap add dev rl-probe mode tap 2>&1); then
			why="cannot make TAP devices (${err:-ip tuntap failed})"
		fi
		timeout "$RN_CMD_TIMEOUT" ip netns del "$RN_PREFIX-probe"
	fi
	if [ -z "$why" ]; then
		local t
		for t in "$@"; do
			command -v "$t" >/dev/null || { why="no $t (scripts/deps.sh net installs it)"; break; }
		done
	fi
	if [ -n "$why" ]; then
		echo "SKIP: real-traffic run $why" >&2
		exit "$RN_SKIP"
	fi
}

# A short command in a namespace, bounded like every setup command.
rn_ns() { timeout "$RN_CMD_TIMEOUT" ip netns exec "$@"; }

rn_new_ns() {
	local n
	for n in "$@"; do
		timeout "$RN_CMD_TIMEOUT" ip netns add "$n"
		rn_ns "$n" sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
		timeout "$RN_CMD_TIMEOUT" ip -n "$n" link set dev lo up
	done
}

# Stops the bridge (SIGTERM, then SIGKILL after RN_WAIT_S) and waits for it.
rn_stop_bridge() {
	[ -n "$RN_BRIDGE_PID" ] || return 0
	local i
	kill -TERM "$RN_BRIDGE_PID" 2>/dev/null || true
	for i in $(seq $((RN_WAIT_S * 10))); do
		kill -0 "$RN_BRIDGE_PID" 2>/dev/null || break
		sleep 0.1
	done
	kill -KILL "$RN_BRIDGE_PID" 2>/dev/null || true
	RN_BRIDGE_STATUS=0
	wait "$RN_BRIDGE_PID" 2>/dev/null || RN_BRIDGE_STATUS=$?
	RN_BRIDGE_PID=""
}

# Removes every namespace of this run (and so every device in them).
rn_cleanup() {
	rn_stop_bridge
	local n
	for n in $(ip netns list 2>/dev/null | awk '{print $1}' | grep "^$RN_PREFIX-" || true); do
		timeout "$RN_CMD_TIMEOUT" ip netns del "$n" 2>/dev/null || true
	done
}

# rn_bridge_up LOG JSON ARGS...: the bridge path, with the bridge given
# ARGS after its two ports; its standard error goes to LOG, its final
# counters to JSON. Returns once A can reach B.
rn_bridge_up() {
	local log="$1" json="$2" i
	shift 2
	rn_new_ns "$RN_NS_M" "$RN_NS_A" "$RN_NS_B"
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" tuntap add dev rl-a mode tap
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" tuntap add dev rl-b mode tap
	# Bounded by its own --duration as well as by the caller's stop.
	ip netns exec "$RN_NS_M" "$RN_SIM" bridge rl-a rl-b --stats-json "$json" "$@" </dev/null >"$log.out" 2>"$log" &
	RN_BRIDGE_PID=$!
	for i in $(seq $((RN_WAIT_S * 10))); do
		grep -q '^bridge: rl-a <-> rl-b' "$log" 2>/dev/null && break
		kill -0 "$RN_BRIDGE_PID" 2>/dev/null || { echo "bridge did not start:" >&2; cat "$log" >&2; return 1; }
		sleep 0.1
	done
	grep -q '^bridge: rl-a <-> rl-b' "$log" || { echo "bridge not ready after $RN_WAIT_S s" >&2; return 1; }
	# The bridge holds both devices open; they keep working in the end
	# namespaces.
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" link set dev rl-a netns "$RN_NS_A"
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" link set dev rl-b netns "$RN_NS_B"
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_A" addr add 10.201.0.1/24 dev rl-a
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_B" addr add 10.201.0.2/24 dev rl-b
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_A" link set dev rl-a up
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_B" link set dev rl-b up
	# The stack would still build 64 KiB offload bursts for a TAP device and
	# cut them up just before it: off, as on the tbf path, so both shapers
	# see the sender's frames paced the same way.
	rn_ns "$RN_NS_A" ethtool -K rl-a tso off gso off gro off >/dev/null
	rn_ns "$RN_NS_B" ethtool -K rl-b tso off gso off gro off >/dev/null
	RN_DST=10.201.0.2 RN_IF_B=rl-b
	rn_ns "$RN_NS_A" ping -q -c 1 -w $((RN_CMD_TIMEOUT - 2)) "$RN_DST" >/dev/null ||
		{ echo "B not reachable through the bridge within $((RN_CMD_TIMEOUT - 2)) s" >&2; return 1; }
}

# rn_tbf_up RATE_KBPS BURST_BYTES LIMIT_PACKETS: the tbf path.
rn_tbf_up() {
	local rate="$1" burst="$2" limit="$3" mtu=1514
	rn_new_ns "$RN_NS_M" "$RN_NS_A" "$RN_NS_B"
	# Always "dev NAME": ip takes a bare short name for an abbreviated keyword.
	timeout "$RN_CMD_TIMEOUT" ip link add dev rl-va netns "$RN_NS_A" type veth peer name rl-ma netns "$RN_NS_M"
	timeout "$RN_CMD_TIMEOUT" ip link add dev rl-vb netns "$RN_NS_B" type veth peer name rl-mb netns "$RN_NS_M"
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" addr add 10.202.1.254/24 dev rl-ma
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" addr add 10.202.0.254/24 dev rl-mb
	rn_ns "$RN_NS_M" sysctl -qw net.ipv4.ip_forward=1
	local d
	for d in rl-ma rl-mb; do timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_M" link set dev "$d" up; done
	# The module's queue: rate, bucket depth, a FIFO of LIMIT packets.
	rn_ns "$RN_NS_M" tc qdisc add dev rl-mb root handle 1: tbf rate "${rate}kbit" burst "$burst" limit $((limit * mtu))
	rn_ns "$RN_NS_M" tc qdisc add dev rl-mb parent 1:1 handle 10: pfifo limit "$limit"
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_A" addr add 10.202.1.1/24 dev rl-va
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_B" addr add 10.202.0.2/24 dev rl-vb
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_A" link set dev rl-va up
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_B" link set dev rl-vb up
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_A" route add default via 10.202.1.254
	timeout "$RN_CMD_TIMEOUT" ip -n "$RN_NS_B" route add default via 10.202.0.254
	# No segmentation offloads on the way, as on the TAP devices: the sender
	# hands the shaper MTU-sized frames, and a FIFO of 256 packets holds
	# 256 frames, not 256 offload bursts of up to 64 KiB.
	rn_ns "$RN_NS_A" ethtool -K rl-va tso off gso off gro off >/dev/null
	rn_ns "$RN_NS_B" ethtool -K rl-vb tso off gso off gro off >/dev/null
	for d in rl-ma rl-mb; do rn_ns "$RN_NS_M" ethtool -K "$d" tso off gso off gro off >/dev/null; done
	RN_DST=10.202.0.2 RN_IF_B=rl-vb
	local i
	for i in $(seq 50); do
		rn_ns "$RN_NS_A" ping -q -c 1 -w 1 "$RN_DST" >/dev/null 2>&1 && return 0
		sleep 0.1 # the neighbours are resolved
	done
	return 1
}

rn_down() {
	rn_stop_bridge
	local n
	for n in "$RN_NS_A" "$RN_NS_B" "$RN_NS_M"; do
		timeout "$RN_CMD_TIMEOUT" ip netns del "$n" 2>/dev/null || true
	done
}

# The module's bucket depth for a rate, in bits: rate x 1024, at least
# 12800, at most 32000000.
rn_depth_bits() {
	local d=$(($1 * 1024))
	[ "$d" -lt 12800 ] && d=12800
	[ "$d" -gt 32000000 ] && d=32000000
	echo "$d"
}

# Bytes B has received on its end of the path.
rn_rx_bytes() { rn_ns "$RN_NS_B" cat "/sys/class/net/$RN_IF_B/statistics/rx_bytes"; }
rn_rx_packets() { rn_ns "$RN_NS_B" cat "/sys/class/net/$RN_IF_B/statistics/rx_packets"; }

# rn_percentile P < values: the P-th percentile (nearest rank) of numbers, one a line.
rn_percentile() {
	sort -g | awk -v p="$1" '{v[NR]=$1} END {if (NR==0) {print "nan"; exit} i=int((p*NR+99)/100); if (i<1) i=1; print v[i]}'
}
