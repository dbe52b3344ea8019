#!/usr/bin/env bash
# Real traffic through the module's userspace bridge and, side by side,
# through the kernel's tbf qdisc configured the same way: the same rate, a
# burst of the module's bucket depth for that rate, a FIFO of 256 packets.
# For each rate: iperf3 TCP for SECONDS, iperf3 UDP offered at 1.25 x the
# rate, ping every 20 ms under both loads. Each run first sends for WARMUP
# seconds unmeasured, so that the bucket's initial burst has drained and
# the FIFO has filled before anything is counted; each case runs REPEAT
# times, and the tables give the median of every column with its spread
# (min-max). Prints the tables (markdown), headed by how they were made.
#
# Usage: bench.sh RATELIMIT_SIM [RESULTS.md] [--check]
#   RN_RATES   rates in Mbit/s (default "10 50 200")
#   RN_SECONDS length of each measured iperf3 run (default 10)
#   RN_WARMUP  unmeasured seconds before it (default 5: at 1.25 x the rate
#              a full bucket of about 1 s of the rate drains in about 4 s)
#   RN_REPEAT  runs of each case (default 3)
#   --check    also fail unless every bridge run is sound: no host fault,
#              every frame accounted for, no more bits delivered than the
#              token bucket allows (rate x time + depth), TCP reaching half
#              the rate the refills paid for (the rate times the share of
#              timer periods raised) where the queue shaped (where it never
#              did, the machine sent less than that, and the floor is
#              skipped, saying so). Used by the short run in the test suite.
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
warm=${RN_WARMUP:-5}
repeat=${RN_REPEAT:-3}
for v in "$secs" "$warm" "$repeat"; do
	case "$v" in '' | *[!0-9]*) echo "bench.sh: RN_SECONDS, RN_WARMUP and RN_REPEAT are whole numbers" >&2; exit 2 ;; esac
done
[ "$secs" -ge 2 ] && [ "$secs" -le 600 ] || { echo "bench.sh: RN_SECONDS is 2 to 600" >&2; exit 2; }
[ "$warm" -le 60 ] || { echo "bench.sh: RN_WARMUP is 0 to 60" >&2; exit 2; }
[ "$repeat" -ge 1 ] && [ "$repeat" -le 20 ] || { echo "bench.sh: RN_REPEAT is 1 to 20" >&2; exit 2; }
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

# Starts iperf3's server in B for one test; bounded by its own timeout (not
# rn_ns's, which is for a setup command and ends before a long run would).
server_up() {
	timeout $((warm + secs + RN_WAIT_S + 40)) ip netns exec "$RN_NS_B" iperf3 -s -1 -p "$port" >"$work/server.log" 2>&1 &
	local i
	for i in $(seq $((RN_WAIT_S * 10))); do
		rn_ns "$RN_NS_B" ss -ltn 2>/dev/null | grep -q ":$port " && return 0
		sleep 0.1
	done
	echo "iperf3 server did not come up within $RN_WAIT_S s" >&2
	return 1
}

# run PATH PROTO MBIT: one run, appends a row to $work/rows.jsonl.
run() {
	local path="$1" proto="$2" mbit="$3"
	local kbps=$((mbit * 1000)) depth
	depth=$(rn_depth_bits "$kbps")
	if [ "$path" = module ]; then
		rn_bridge_up "$work/bridge.log" "$work/bridge.json" -r "$kbps" -t $((warm + secs + RN_WAIT_S)) --drain-ms 0
	else
		rn_tbf_up "$kbps" $((depth / 8)) "$qlen"
	fi
	server_up
	# iperf3 leaves the warm-up out of its own figures (--omit); the link's
	# counters are read once it is over.
	local args=(-c "$RN_DST" -p "$port" -t "$secs" -J)
	[ "$warm" -gt 0 ] && args+=(-O "$warm")
	[ "$proto" = udp ] && args+=(-u -b $((kbps * 1250)) -l "$udp_len")
	local b0 p0 t0 b1 p1 t1
	timeout $((warm + secs + RN_WAIT_S)) ip netns exec "$RN_NS_A" iperf3 "${args[@]}" >"$work/client.json" 2>"$work/client.err" &
	local client=$!
	sleep "$warm"
	# The clock is read before the first counter and after the last, so
	# that the window's time covers every byte counted in it however long
	# the reads take.
	t0=$(date +%s.%N) b0=$(rn_rx_bytes) p0=$(rn_rx_packets)
	sleep 0.5
	timeout $((secs + RN_CMD_TIMEOUT)) ip netns exec "$RN_NS_A" ping -n -i "$ping_gap" -w $((secs - 1)) "$RN_DST" >"$work/ping.txt" 2>&1 || true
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
			# TCP reaches half the rate the refills paid for, unless the
			# queue never shaped a frame: then the sender, not the shaper,
			# was short of the rate (a machine too busy to send more), and
			# there is nothing to judge the shaper by. The refills paid for
			# the whole rate only if the timer kept up: periods a busy
			# machine overslept beyond the catch-up are never raised, and
			# the rate the floor is half of shrinks by their share.
			local paid
			paid=$(jq '.timer | if .interrupts + .missed > 0 then .interrupts / (.interrupts + .missed) else 1 end' "$j")
			if [ "$proto" = tcp ] &&
				! awk -v g="$goodput" -v r="$kbps" -v p="$paid" 'BEGIN { exit !(g >= r * 1000 * p * 0.5) }'; then
				if jq -e '.directions[0] | .taken + .dropped + .policed > 0' "$j" >/dev/null; then
					fail "tcp reached only $goodput bit/s of $((kbps * 1000)) while the queue shaped (the timer raised $paid of its periods)"
				else
					echo "realbench: SKIPPED: the TCP floor: $goodput bit/s of $((kbps * 1000)), and the queue never shaped a frame: the machine sent no more" >&2
				fi
			fi
		fi
	fi
	rn_down
	[ "$loss" = "-" ] && loss=null
	[ "$retr" = "-" ] && retr=null
	[ "$p50" = nan ] && p50=null
	[ "$p99" = nan ] && p99=null
	local fwd=0
	[ "$path" = module ] && fwd=$(jq '.directions[0].frames' "$work/bridge.json")
	# One object per run; the tables take medians and spreads of these.
	jq -nc --arg path "$path" --arg proto "$proto" --argjson mbit "$mbit" \
		--argjson bytes $((b1 - b0)) --argjson packets $((p1 - p0)) --argjson window "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
		--argjson goodput "$goodput" --argjson loss "$loss" --argjson retr "$retr" --argjson p50 "$p50" --argjson p99 "$p99" \
		--argjson seconds "$seconds" --argjson host "$host" --argjson remote "$remote" --argjson bridge_cpu "$bridge_cpu" \
		--argjson frames "$frames" --argjson fwd "$fwd" --argjson syscalls "$syscalls" \
		--argjson late50 "${late50/-/null}" --argjson late99 "${late99/-/null}" --argjson latemax "${latemax/-/null}" \
		--argjson missed "${missed/-/null}" --argjson dropped "${dropped/-/null}" --argjson sojourn "${sojourn/-/null}" '{
		path: $path, proto: $proto, mbit: $mbit,
		ratio: (($bytes * 8 / $window) / ($mbit * 1e6)),
		goodput: ($goodput / 1e6), loss: $loss, retr: $retr, p50: $p50, p99: $p99,
		# CPU of the processes on the path per packet B received: iperf3 at
		# both ends over the measured seconds, and the bridge per frame it read.
		cpu: (if $packets > 0 then (($host + $remote) / 100 * $seconds * 1e6 / $packets)
			+ (if $fwd > 0 then $bridge_cpu * 1e6 / $frames else 0 end) else null end),
		frames: (if $path == "module" then $frames else null end),
		syscalls: (if $frames > 0 then $syscalls / $frames else null end),
		bridge_cpu: (if $frames > 0 then $bridge_cpu * 1e6 / $frames else null end),
		late50: $late50, late99: $late99, latemax: $latemax, missed: $missed, dropped: $dropped, sojourn: $sojourn
	}' >>"$work/rows.jsonl"
}

: >"$work/rows.jsonl"
for mbit in $rates; do
	for proto in tcp udp; do
		for path in module tbf; do
			for n in $(seq "$repeat"); do
				echo "realbench: $path $proto $mbit Mbit/s, run $n of $repeat (${warm} s warm-up, ${secs} s measured)" >&2
				run "$path" "$proto" "$mbit"
			done
		done
	done
done

# The tables: one row per case, each cell the median of its runs and, with
# more than one run, their spread "(min-max)".
tables() {
	jq -rs --argjson repeat "$repeat" '
	def med: sort | if length == 0 then null elif length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end;
	def fmt($d): if . == null then "-" else (. * pow(10; $d) | round) / pow(10; $d) | tostring end;
	def cell($k; $d): [.[][$k] | select(. != null)] as $v
		| if ($v | length) == 0 then "-"
		  elif $repeat > 1 then "\($v | med | fmt($d)) (\($v | min | fmt($d))-\($v | max | fmt($d)))"
		  else ($v | med | fmt($d)) end;
	def cases: group_by([.mbit, .proto, (.path != "module")]) | .[];
	def case_cells: "| \(.[0].mbit) Mbit/s | \(.[0].proto | ascii_upcase) |";
	"| rate | test | shaper | achieved/configured | goodput Mbit/s | loss % | retrans | RTT p50 ms | RTT p99 ms | CPU us/pkt |",
	"|---:|---|---|---:|---:|---:|---:|---:|---:|---:|",
	(cases | "\(case_cells) \(if .[0].path == "module" then "module bridge" else "tbf" end) | \(cell("ratio"; 3)) | \(cell("goodput"; 2)) | \(cell("loss"; 2)) | \(cell("retr"; 0)) | \(cell("p50"; 2)) | \(cell("p99"; 1)) | \(cell("cpu"; 1)) |"),
	"",
	"The bridge itself (whole runs, warm-up included):",
	"",
	"| rate | test | frames | syscalls/frame | bridge CPU us/frame | timer late p50 / p99 / max us | refills missed | dropped at full queue | held frames waited ms (mean) |",
	"|---:|---|---:|---:|---:|---|---:|---:|---:|",
	(cases | select(.[0].path == "module") | "\(case_cells) \(cell("frames"; 0)) | \(cell("syscalls"; 2)) | \(cell("bridge_cpu"; 2)) | \(cell("late50"; 0)) / \(cell("late99"; 0)) / \(cell("latemax"; 0)) | \(cell("missed"; 0)) | \(cell("dropped"; 0)) | \(cell("sojourn"; 1)) |")
	' "$work/rows.jsonl"
}

report() {
	echo "# Real traffic: the module's userspace bridge beside tbf"
	echo
	echo "Made by \`make realbench\` (scripts/realnet/bench.sh) on $(date -u +%Y-%m-%d), $(nproc) CPUs ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)), Linux $(uname -r), $(iperf3 --version 2>/dev/null | head -1 | awk '{ print $1, $2 }')."
	echo "Each case ran $repeat times: ${warm} s of unmeasured traffic first (the bucket starts full, and its burst of about 1 s of the rate would otherwise dominate), then ${secs} s measured."
	echo "Both shapers have the same rate, a burst of the module's bucket depth for that rate and a FIFO of 256 packets; A sends to B through the shaper in network namespaces made for the run; on the tbf path the middle namespace routes, so that no socket owns the frames either shaper holds."
	echo "TCP: one iperf3 stream; UDP: iperf3 offered at 1.25 x the rate, 1514-byte frames; RTT: ping every 20 ms under the load."
	echo "Cells: median of the runs (min-max over the runs)."
	echo
	tables
	echo
	echo "achieved/configured: bytes B received on its link (frames with their Ethernet header, as both shapers count them) over the measured window, against the rate. CPU: the processes on the path (iperf3's client and server, and the bridge process on the module's path; the kernel's own work counts where it runs in their system calls) per packet B received."
}

if [ -n "$out" ]; then
	mkdir -p "$(dirname "$out")"
	report | tee "$out"
else
	report
fi
if [ "$failures" -gt 0 ]; then
	echo "realbench: $failures checks failed" >&2
	exit 1
fi
