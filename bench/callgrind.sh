#!/usr/bin/env bash
# Instructions per operation for every path of bench_paths, counted by
# valgrind's callgrind: the figure that stays put on a busy machine.
#
# Each path runs twice under callgrind, for A and for B batches, counting
# only inside velmar_bench_timed (the timed region of the benchmark); the
# difference divided by the extra operations cancels set-up, the first
# batch's cold misses and lazy binding.
#
# Usage: bench/callgrind.sh [BENCH_PATHS] [OUT.tsv]
set -euo pipefail

bin=${1:-build/release/bin/bench_paths}
out=${2:-}
a=${CALLGRIND_BATCHES_A:-4}
b=${CALLGRIND_BATCHES_B:-24}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() { # id batches -> instructions in the timed region
	valgrind --tool=callgrind --toggle-collect=velmar_bench_timed \
		--callgrind-out-file="$tmp/cg.out" "$bin" --count="$1" --batches="$2" \
		>"$tmp/log" 2>&1 || { sed 's/^/    /' "$tmp/log" >&2; return 1; }
	awk '/^(summary|totals):/ { print $2; exit }' "$tmp/cg.out"
}

declare -A ir
rows=()
while IFS=$'\t' read -r id per unit kind label; do
	if ia=$(count "$id" "$a") && ib=$(count "$id" "$b"); then
		ops=$(( (b - a) * per ))
		ir[$id]=$(awk -v x="$ia" -v y="$ib" -v n="$ops" 'BEGIN { printf "%.1f", (y - x) / n }')
	else
		ir[$id]=""
	fi
	rows+=("$id"$'\t'"$unit"$'\t'"$kind"$'\t'"$label")
done < <("$bin" --list)

ratio() { [ -n "$2" ] && awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f", x / y }' || true; }
srtcm=${ir[dpdk_srtcm]:-}
trtcm=${ir[dpdk_trtcm]:-}
floor=${ir[floor]:-}
printf 'Instructions per operation under the host'"'"'s %s lock.\n\n' "$("$bin" --lock)"
printf '| path | instructions/op | ÷ dpdk_srtcm | ÷ dpdk_trtcm | ÷ floor |\n|---|---:|---:|---:|---:|\n'
[ -n "$out" ] && : >"$out"
for row in "${rows[@]}"; do
	IFS=$'\t' read -r id unit kind label <<<"$row"
	v=${ir[$id]}
	[ "$unit" = packet ] || label="$label (per $unit)"
	if [ -z "$v" ]; then
		printf '| %s | n/a | | | |\n' "$label"
		continue
	fi
	printf '| %s | %s | %s | %s | %s |\n' "$label" "$v" "$(ratio "$v" "$srtcm")" "$(ratio "$v" "$trtcm")" \
		"$(ratio "$v" "$floor")"
	[ -n "$out" ] && printf '%s\t%s\n' "$id" "$v" >>"$out"
done
exit 0
