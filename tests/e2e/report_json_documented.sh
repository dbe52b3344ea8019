#!/usr/bin/env bash
# Every member of the simulator's JSON report is in docs/report-json.md,
# and the page's example reads with jq.
# Usage: report_json_documented.sh RATELIMIT_SIM SOURCE_DIR
set -euo pipefail
sim=$1 src=$2
doc=$src/docs/report-json.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "report json: $*"; fail=1; }

# Shaping and CAR, an idle queue and the QDMA queue.
"$sim" --quiet --json - >"$work/out" <<'X'
insmod
wifi alloc 2
wifi rate 0 2000
echo 1000 > /proc/velmar/softqdma_ratelimit
traffic wifi 0 3Mbps 1500
traffic qdma 2Mbps 1000
run 2s
report --json
echo 1 > /proc/velmar/soft_ratelimit_qos_car
run 1s
report --json
echo set q_update_token_interval 0 > /proc/velmar/soft_ratelimit_config
run 1s
report --json
X
# A bus clock below 1 MHz: the timer's load is 0, it never expires.
"$sim" --quiet --json - >>"$work/out" <<'X'
chip 9 clkcfg 0x1F
insmod
wifi alloc 1
wifi rate 0 1000
run 10ms
report --json
X
jq -e -s '[.[] | select(.report)] | length == 4 and (map(.report.timer_stalled) | any)' \
	"$work/out" >/dev/null || bad "four reports, one stalled, expected: $(cat "$work/out")"
for k in $(jq -r 'select(.report) | .report | [paths | map(select(type == "string")) | last] | .[]' \
	"$work/out" | sort -u); do
	grep -qF "\`$k\`" "$doc" || bad "'$k' is not in docs/report-json.md"
done

# The example, as the page gives it.
example=$(sed -n '/^## Example/,$p' "$doc" | grep '^    ' | sed 's/^    //; s/ratelimit-sim /"$sim" /')
got=$(eval "$example")
jq -e -s 'length == 1 and .[0][0] == "wifi 0" and .[0][2]' \
	<<<"$got" >/dev/null || bad "the example gave: $got"
[ $fail -eq 0 ] && echo "report json: every member documented"
exit $fail
