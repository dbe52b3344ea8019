#!/usr/bin/env bash
# The simulator's own speed: simulated packets per second of wall time of
# ratelimit-sim, on one core, for 1, 10 and 40 saturated queues at several
# rates (a constant-rate source per queue offering 1.25x its rate, 512-byte
# packets), and for the demo scenario.
#
# Each run's virtual duration is chosen to offer about 4 million packets; the
# wall time of the same script without its `run` (boot, insmod, set-up) is
# subtracted. A constant-rate source offers exactly rate x duration / size.
#
# Usage: bench/sim_speed.sh [RATELIMIT_SIM]
set -euo pipefail

sim=${1:-build/release/bin/ratelimit-sim}
len=512
target=4000000
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

script() { # queues kbps ms
	echo insmod
	echo "wifi alloc $1"
	for ((i = 0; i < $1; i++)); do
		echo "wifi rate $i $2"
		echo "traffic wifi $i $(($2 * 5 / 4))kbps $len"
	done
	[ "$3" -gt 0 ] && echo "run ${3}ms"
	echo rmmod
}

wall() { # script -> seconds
	local t0 t1
	t0=$(date +%s.%N)
	taskset -c "${BENCH_CPU:-1}" "$sim" --quiet "$1" >/dev/null
	t1=$(date +%s.%N)
	awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.6f", b - a }'
}

best_wall() { # script -> least of three runs
	local best="" w
	for _ in 1 2 3; do
		w=$(wall "$1")
		best=$(awk -v a="$best" -v b="$w" 'BEGIN { print (a == "" || b < a) ? b : a }')
	done
	echo "$best"
}

echo "Simulator speed: ratelimit-sim on one core, a constant-rate source per queue offering"
echo "1.25 x the rate, $len-byte packets, about 4 M packets per run (best of 3, set-up subtracted)."
echo
echo "| queues | rate each | virtual time | offered M pkt/s (wall) | virtual s per wall s |"
echo "|---:|---|---:|---:|---:|"
for n in 1 10 40; do
	for kbps in 1000 10000 100000 1000000; do
		# offered per ms over all queues: n * 1.25 * kbps / (len * 8)
		ms=$(awk -v n="$n" -v r="$kbps" -v l="$len" -v t="$target" 'BEGIN { printf "%d", t / (n * 1.25 * r / (l * 8)) }')
		script "$n" "$kbps" "$ms" >"$tmp/run.rls"
		script "$n" "$kbps" 0 >"$tmp/base.rls"
		w=$(best_wall "$tmp/run.rls")
		b=$(best_wall "$tmp/base.rls")
		awk -v n="$n" -v r="$kbps" -v ms="$ms" -v l="$len" -v w="$w" -v b="$b" 'BEGIN {
			net = w - b; if (net <= 0) net = 1e-6
			pk = n * 1.25 * r * ms / (l * 8)
			rate = r >= 1000000 ? (r / 1000000) " Gbps" : (r / 1000) " Mbps"
			printf "| %d | %s | %.3g s | %.2f | %.3g |\n", n, rate, ms / 1000, pk / net / 1e6, ms / 1000 / net
		}'
	done
done
if [ -f scenarios/demo.rls ]; then
	w=$(best_wall scenarios/demo.rls)
	echo
	echo "The demo (scenarios/demo.rls): ${w} s of wall time for the whole script."
fi
