#!/usr/bin/env bash
# Real traffic through the module's userspace bridge and, side by side,
# through the kernel's tbf qdisc configured the same way: the same rate, a
# burst of the module's bucket depth for that rate, a FIFO of 256 packets.
# For each rate: iperf3 TCP for SECONDS, iperf3 UDP offered at 1.25 x the
# rate, ping every 20 ms under both loads. Prints one table (markdown).
#
# Usage: bench.sh RATELIMIT_SIM [RESULTS.md] [--check]
#   RN_RATES   rates in Mbit/s (default "10 50 200")
#   RN_SECONDS length of each iperf3 run (default 10)
#   --check    also fail unless every bridge run is sound: no host fault,
#              every frame accounted for, no more bits delivered than the
#              token bucket allows (rate x time + depth), TCP reaching half
#              the rate. Used by the short run in the test suite.
# Root only; everything happens in namespaces it creates and removes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns.sh"

RN_SIM=$(realpath "${1:?usage: bench.sh RATELIMIT_SIM [RESULTS.md] [--check]}")
shift
out=""
check=0
for a in "$@"; do
	case "$a" in
	--check) check=1 ;;
	*) out="$a" ;;
	esac
done
rates=${RN_RATES:-10 50 200}
secs=${RN_SECONDS:-10}
qlen=256                  # packets: the module's q_max_len
udp_len=1472              # bytes of UDP payload: 1514-byte frames
ping_gap=0.02             # s between pings under load
port=5201

rn_require iperf3 ping jq awk ss ethtool
work=$(mktemp -d)
trap 'rn_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

failures=0
fail() { echo "CHECK FAILED: $*" >&2; failures=$((failures + 1)); }

# Starts iperf3's server in B for one test; bounded by its own timeout.
server_up() {
	rn_ns "$RN_NS_B" timeout $((secs + 40)) iperf3 -s -1 -p "$port" >"$work/server.log" 2>&1 &
	local i
	for i in $(seq 50); do
		rn_ns "$RN_NS_B" ss -ltn 2>/dev/null | grep -q ":$port " && return 0
		sleep 0.1
	done
	echo "iperf3 server did not come up" >&2
	return 1
}

# run PATH PROTO MBIT: one run, appends a row to $work/rows.tsv.
run() {
	local path="$1" proto="$2" mbit="$3"
	local kbps=$((mbit * 1000)) depth
	depth=$(rn_depth_bits "$kbps")
	if [ "$path" = module ]; then
		rn_bridge_up "$work/bridge.log" "$work/bridge.json" -r "$kbps" -t $((secs + 60)) --drain-ms 0
	else
		rn_tbf_up "$kbps" $((depth / 8)) "$qlen"
	fi
	server_up
	local args=(-c "$RN_DST" -p "$port" -t "$secs" -J)
	[ "$proto" = udp ] && args+=(-u -b $((kbps * 1250)) -l "$udp_len")
	local b0 p0 t0 b1 p1 t1
	b0=$(rn_rx_bytes) p0=$(rn_rx_packets) t0=$(date +%s.%N)
	rn_ns "$RN_NS_A" timeout $((secs + 30)) iperf3 "${args[@]}" >"$work/client.json" 2>"$work/client.err" &
	local client=$!
	sleep 0.5
	rn_ns "$RN_NS_A" timeout $((secs + 10)) ping -n -i "$ping_gap" -w $((secs - 1)) "$RN_DST" >"$work/ping.txt" 2>&1 || true
	wait "$client" || { echo "iperf3 failed:" >&2; cat "$work/client.json" >&2; return 1; }
	b1=$(rn_rx_bytes) p1=$(rn_rx_packets) t1=$(date +%s.%N)
	rn_stop_bridge

	local c="$work/client.json" seconds goodput loss retr host remote
	seconds=$(jq '.end.sum_received.seconds // .end.sum.seconds' "$c")
	goodput=$(jq '.end.sum_received.bits_per_second // .end.sum.bits_per_second' "$c")
	if [ "$proto" = udp ]; then
		loss=$(jq '.end.sum_received.lost_percent // .end.sum.lost_percent' "$c") retr="-"
	else
		loss="-" retr=$(jq '.end.sum_sent.retransmits' "$c")
	fi
	host=$(jq '.end.cpu_utilization_percent.host_total' "$c")
	remote=$(jq '.end.cpu_utilization_percent.remote_total' "$c")
	local rtts p50 p99
	rtts=$(grep -o 'time=[0-9.]*' "$work/ping.txt" | cut -d= -f2 || true)
	p50=$({ echo "$rtts" | grep . || true; } | rn_percentile 50)
	p99=$({ echo "$rtts" | grep . || true; } | rn_percentile 99)

	local bridge_cpu=0 frames=0 syscalls=0 late50=- late99=- latemax=- missed=- dropped=- sojourn=-
	if [ "$path" = module ]; then
		local j="$work/bridge.json"
		[ "$RN_BRIDGE_STATUS" -eq 0 ] || { [ "$check" -eq 1 ] && fail "bridge exited with $RN_BRIDGE_STATUS"; cat "$work/bridge.log" >&2; }
		bridge_cpu=$(jq '.cpu_user_s + .cpu_system_s' "$j")
		frames=$(jq '[.directions[].frames] | add' "$j")
		syscalls=$(jq '[.directions[] | .reads + .writes + .polls] | add' "$j")
		late50=$(jq '.timer.late_p50_ns / 1000' "$j")
		late99=$(jq '.timer.late_p99_ns / 1000' "$j")
		latemax=$(jq '.timer.late_max_ns / 1000' "$j")
		missed=$(jq '.timer.missed' "$j")
		dropped=$(jq '.directions[0].dropped' "$j")
		sojourn=$(jq 'if .directions[0].sojourn_count > 0 then .directions[0].sojourn_sum_ns / .directions[0].sojourn_count / 1e6 else 0 end' "$j")
		if [ "$check" -eq 1 ]; then
			jq -e '[.directions[] | .frames == .bypassed + .passed + .transmitted + .dropped + .reconfigured + .held_at_stop + .policed + .oversize] | all' "$j" >/dev/null ||
				fail "$proto: frames not all accounted for: $(jq -c '.directions' "$j")"
			jq -e '.violations == 0' "$j" >/dev/null || fail "$proto: the host caught a fault"
			# Token bucket bound over the whole window, 2% for the clock.
			awk -v b=$((b1 - b0)) -v r="$kbps" -v t1="$t1" -v t0="$t0" -v d="$depth" \
				'BEGIN { exit !(b * 8 <= (r * 1000 * (t1 - t0) + d) * 1.02) }' ||
				fail "$proto: $((b1 - b0)) bytes in the window exceed rate x time + depth"
			if [ "$proto" = tcp ]; then
				awk -v g="$goodput" -v r="$kbps" 'BEGIN { exit !(g >= r * 1000 * 0.5) }' || fail "tcp reached only $goodput bit/s"
			fi
		fi
	fi
	rn_down
	printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
		"$path" "$proto" "$mbit" "$seconds" $((b1 - b0)) $((p1 - p0)) "$goodput" "$loss" "$retr" "$p50" "$p99" \
		"$host" "$remote" "$bridge_cpu" "$frames" "$syscalls" "$late50" "$late99" "$latemax" "$missed" \
		"$dropped" "$sojourn" >>"$work/rows.tsv"
}

: >"$work/rows.tsv"
for mbit in $rates; do
	for proto in tcp udp; do
		for path in module tbf; do
			echo "realbench: $path $proto $mbit Mbit/s (${secs} s)" >&2
			run "$path" "$proto" "$mbit"
		done
	done
done

table() {
	echo "Real traffic, ${secs} s per run: the module's userspace bridge beside tbf (same rate, burst = bucket depth, 256-packet FIFO)."
	echo
	echo "| rate | test | shaper | achieved/configured | goodput Mbit/s | loss % | retrans | RTT p50 ms | RTT p99 ms | CPU us/pkt |"
	echo "|---:|---|---|---:|---:|---:|---:|---:|---:|---:|"
	awk -F'\t' '{
		ratio = ($5 * 8 / $4) / ($3 * 1e6)
		cpu_proc = $6 > 0 ? (($12 + $13) / 100 * $4 + $14) * 1e6 / $6 : 0
		shaper = $1 == "module" ? "module bridge" : "tbf"
		printf "| %d Mbit/s | %s | %s | %.3f | %.2f | %s | %s | %s | %s | %.1f |\n", $3, toupper($2), shaper, ratio, $7 / 1e6, $8 == "-" ? "-" : sprintf("%.2f", $8), $9, $10, $11, cpu_proc
	}' "$work/rows.tsv"
	echo
	echo "The bridge itself:"
	echo
	echo "| rate | test | frames | syscalls/frame | bridge CPU us/frame | timer late p50 / p99 / max us | refills missed | dropped at full queue | held frames waited ms (mean) |"
	echo "|---:|---|---:|---:|---:|---|---:|---:|---:|"
	awk -F'\t' '$1 == "module" {
		printf "| %d Mbit/s | %s | %d | %.2f | %.2f | %.0f / %.0f / %.0f | %s | %s | %.1f |\n", $3, toupper($2), $15, $15 ? $16 / $15 : 0, $15 ? $14 * 1e6 / $15 : 0, $17, $18, $19, $20, $21, $22
	}' "$work/rows.tsv"
	echo
	echo "achieved/configured: bytes B received on its link (frames with their Ethernet header, as both shapers count them) over the run, against the rate; the bucket starts full, so a run may exceed 1 by depth / (rate x time). CPU: the processes on the path (iperf3's client and server, and the bridge process on the module's path; the kernel's own work counts where it runs in their system calls) per packet B received."
}

if [ -n "$out" ]; then
	mkdir -p "$(dirname "$out")"
	table | tee "$out"
else
	table
fi
if [ "$failures" -gt 0 ]; then
	echo "realbench: $failures checks failed" >&2
	exit 1
fi
