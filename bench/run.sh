#!/usr/bin/env bash
# Runs every benchmark and writes the report (make bench).
#
#   bench/run.sh [BUILD_DIR] [REPORT]      defaults: build/release bench/RESULTS.md
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
report=${2:-bench/RESULTS.md}
bin=$build/bin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Every path under the host's checking lock (the one the tests use) and
# under its production lock (what a router's lock costs).
locks=(checking production)
declare -A paths_bin=([checking]=bench_paths [production]=bench_paths_production)
for l in "${locks[@]}"; do
	echo "== packet paths, $l lock (Google Benchmark)" >&2
	"$bin/${paths_bin[$l]}" --results="$tmp/paths.$l.tsv" ${BENCH_FLAGS:-} | tee "$tmp/paths.$l.out" >&2
done
"$bin/${paths_bin[production]}" --includes > "$tmp/includes.tsv"
for l in "${locks[@]}"; do
	echo "== instructions per operation, $l lock (callgrind)" >&2
	bench/callgrind.sh "$bin/${paths_bin[$l]}" "$tmp/ir.$l.tsv" | tee "$tmp/ir.$l.md" >&2
done

# One row per path: what it includes, instructions and time under both
# locks, and the production instructions over srTCM's, kept in registers
# and reloaded per packet, and the production time over srTCM's.
side_by_side() {
	awk -F'\t' '
		FNR == 1 { f++ }
		f == 1 { ic[$1] = $2; next }
		f == 2 { ip[$1] = $2; next }
		f == 3 { tc[$1] = $3; next }
		f == 4 { inc[$1] = $2; next }
		f == 5 { tp[$1] = $3; label[$1] = $4; unit[$1] = $2; order[++n] = $1 }
		function over(x, a) { return (x != "" && x > 0 && a > 0) ? sprintf("%.2f", x / a) : "" }
		END {
			print "| path | what it includes | instructions, checking | instructions, production | ns, checking | ns, production | production instructions ÷ srTCM | ÷ srTCM reloaded | production ns ÷ srTCM |"
			print "|---|---|---:|---:|---:|---:|---:|---:|---:|"
			for (i = 1; i <= n; i++) {
				id = order[i]; l = label[id]
				if (unit[id] != "packet") l = l " (per " unit[id] ")"
				nc = tc[id] > 0 ? sprintf("%.2f", tc[id]) : "n/a"
				np = tp[id] > 0 ? sprintf("%.2f", tp[id]) : "n/a"
				printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", l, inc[id], ic[id], ip[id], nc, np,
					over(ip[id], ip["dpdk_srtcm"]), over(ip[id], ip["dpdk_srtcm_reload"]),
					over(tp[id], tp["dpdk_srtcm"])
			}
		}' "$tmp/ir.checking.tsv" "$tmp/ir.production.tsv" "$tmp/paths.checking.tsv" "$tmp/includes.tsv" \
		"$tmp/paths.production.tsv"
}

declare -A smp_bin=([checking]=bench_smp [production]=bench_smp_production)
for l in "${locks[@]}"; do
	echo "== multi-core entries, $l lock (threaded host)" >&2
	# A row that cannot run says n/a and why; the report is still written.
	"$bin/${smp_bin[$l]}" | tee "$tmp/smp.$l.md" >&2 || true
done

echo "== the real kernel under QEMU (-icount shift=0)" >&2
kmod/test/kernel-bench.sh > "$tmp/kernel.md" || echo "kernel-bench failed; see above." > "$tmp/kernel.md"

echo "== simulator speed" >&2
bench/sim_speed.sh "$bin/ratelimit-sim" | tee "$tmp/speed.md" >&2

echo "== accuracy sweep" >&2
"$bin/bench_sim" accuracy --csv=bench/accuracy.csv | tee "$tmp/accuracy.md" >&2
if command -v gnuplot >/dev/null; then
	gnuplot -e "csv='bench/accuracy.csv'; out='bench/accuracy.svg'" bench/accuracy.gp
fi

{
	echo "# Benchmark results"
	echo
	echo "Written by \`make bench\` ($(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))."
	echo "Release build; the module object is the build's own \`soft_ratelimit.so\`, reached only through its hooks."
	echo
	echo "## The two locks side by side"
	echo
	echo "Both are ticket locks, fair as the router's is. The checking lock is the host's default and"
	echo "every test's: it also tracks its owner, reports recursion and keeps statistics. The production"
	echo "lock saves the interrupt flag, draws a ticket with one atomic fetch-and-add and passes the lock"
	echo "on with a plain store, and nothing more, as a router's lock does."
	echo
	side_by_side
	echo
	echo "## Time per operation"
	for l in "${locks[@]}"; do
		echo
		sed -n '/^Packet paths under/,$p' "$tmp/paths.$l.out"
	done
	echo
	echo "## Instructions per operation (callgrind)"
	for l in "${locks[@]}"; do
		echo
		cat "$tmp/ir.$l.md"
	done
	echo
	echo "## Multi-core"
	for l in "${locks[@]}"; do
		echo
		cat "$tmp/smp.$l.md"
	done
	echo
	echo "## The real kernel: the module and the kernel's own peers"
	echo
	cat "$tmp/kernel.md"
	echo
	echo "## Simulator speed"
	echo
	cat "$tmp/speed.md"
	echo
	echo "## Accuracy"
	echo
	cat "$tmp/accuracy.md"
	echo
	echo "Plot: [accuracy.svg](accuracy.svg) (data: accuracy.csv)."
	if [ -f bench/NOTES.md ]; then
		echo
		cat bench/NOTES.md
	fi
} >"$report"
echo "bench: report written to $report" >&2
