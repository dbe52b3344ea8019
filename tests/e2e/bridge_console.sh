#!/usr/bin/env bash
# The bridge's console as a new user meets it: each command that changes
# something is confirmed in one line (none with --quiet), a refusal says
# what was most likely meant, --json-lines carries confirmations and
# refusals as records of their own, the summary labels its directions,
# and every member of the summary is in docs/bridge-json.md.
# Usage: bridge_console.sh RATELIMIT_SIM SOURCE_DIR
# Needs TAP devices: skipped (status 77, with the reason) where there are none.
set -euo pipefail
sim=$1 src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
a="rlc$$a" b="rlc$$b"
cat >"$work/in" <<'X'
rate 0 5000
rate 3 100
rate pass 100
rate qdma 100
rat 0 100
echo 1 > /proc/velmar/soft_ratelimit_qos_ca
watch 2
watch off
echo 1 > /proc/velmar/soft_ratelimit_qos_car
quit
X
fail=0
bad() { echo "bridge console: $*"; fail=1; }
has() { grep -qxF -- "$2" "$1" || bad "no line '$2' in: $(cat "$1")"; }

run() { # name, options...
	local name=$1
	shift
	set +e
	"$sim" bridge "$a" "$b" -r 10000 -t 60 --stats-json "$work/$name.json" "$@" \
		<"$work/in" >"$work/$name.out" 2>"$work/$name.err"
	local status=$?
	set -e
	if [ $status -eq 2 ] && grep -qE '/dev/net/tun|TAP device' "$work/$name.err"; then
		echo "skipped: no TAP devices here: $(cat "$work/$name.err")"
		exit 77
	fi
	[ $status -eq 0 ] || bad "$name: exit status $status: $(cat "$work/$name.err")"
}

run plain
has "$work/plain.err" "bridge: queue 0 (wifi 0): rate 5000kbit, was 10000kbit"
has "$work/plain.err" "bridge: rate: no queue '3': the queues are 0 (one for each -r, in order); did you mean 'rate 0 100'?"
has "$work/plain.err" "bridge: rate: 'pass' bypasses the module and has no rate; the queues are 0"
has "$work/plain.err" "bridge: rate: no qdma queue: the bridge was started without --qdma KBPS; the queues are 0"
has "$work/plain.err" "bridge: unknown command: rat (did you mean 'rate'? 'help' lists them)"
has "$work/plain.err" "bridge: echo: /proc/velmar/soft_ratelimit_qos_ca: No such file or directory (did you mean /proc/velmar/soft_ratelimit_qos_car?)"
has "$work/plain.err" "bridge: watch: one line per queue every 2 s"
has "$work/plain.err" "bridge: watch: off"
has "$work/plain.err" "bridge: wrote 2 bytes to /proc/velmar/soft_ratelimit_qos_car"

run quiet -q
grep -q "was 10000kbit\|watch: off\|wrote 2 bytes" "$work/quiet.err" && bad "confirmed with -q: $(cat "$work/quiet.err")"
has "$work/quiet.err" "bridge: rate: no queue '3': the queues are 0 (one for each -r, in order); did you mean 'rate 0 100'?"

run lines --json-lines
jq -e -s '[.[] | select(.type == "confirmation") | .command] ==
	["rate 0 5000", "watch 2", "watch off", "echo 1 > /proc/velmar/soft_ratelimit_qos_car"]' \
	"$work/lines.out" >/dev/null || bad "confirmations: $(cat "$work/lines.out")"
jq -e -s '[.[] | select(.type == "refusal")] | map([.command, .reason]) ==
	[["rate 3 100", "rate: no queue '"'3'"': the queues are 0 (one for each -r, in order); did you mean '"'rate 0 100'"'?"],
	 ["rate pass 100", "rate: '"'pass'"' bypasses the module and has no rate; the queues are 0"],
	 ["rate qdma 100", "rate: no qdma queue: the bridge was started without --qdma KBPS; the queues are 0"],
	 ["rat 0 100", "unknown command: rat (did you mean '"'rate'"'? '"'help'"' lists them)"],
	 ["echo 1 > /proc/velmar/soft_ratelimit_qos_ca", "echo: /proc/velmar/soft_ratelimit_qos_ca: No such file or directory (did you mean /proc/velmar/soft_ratelimit_qos_car?)"]]' \
	"$work/lines.out" >/dev/null || bad "refusals: $(cat "$work/lines.out")"
jq -e --arg a "$a" --arg b "$b" '.directions | map([.from, .to]) == [[$a, $b], [$b, $a]]' \
	"$work/plain.json" >/dev/null || bad "directions: $(jq -c .directions "$work/plain.json")"

# Every member name of the summary is documented.
for k in $(jq -r '[paths | map(select(type == "string")) | last] | unique | .[]' "$work/plain.json"); do
	grep -qF "\`$k\`" "$src/docs/bridge-json.md" || bad "'$k' is not in docs/bridge-json.md"
done
[ $fail -eq 0 ] && echo "bridge console: confirmations, refusals and the summary as documented"
exit $fail
