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

echo "== packet paths (Google Benchmark)" >&2
"$bin/bench_paths" --results="$tmp/paths.tsv" ${BENCH_FLAGS:-} | tee "$tmp/paths.out" >&2

echo "== instructions per operation (callgrind)" >&2
bench/callgrind.sh "$bin/bench_paths" "$tmp/ir.tsv" | tee "$tmp/ir.md" >&2

echo "== multi-core entries (threaded host)" >&2
"$bin/bench_smp" | tee "$tmp/smp.md" >&2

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
	echo "## Time per operation"
	echo
	sed -n '/^Packet paths,/,$p' "$tmp/paths.out"
	echo
	echo "## Instructions per operation (callgrind)"
	echo
	cat "$tmp/ir.md"
	echo
	echo "## Multi-core"
	echo
	cat "$tmp/smp.md"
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
