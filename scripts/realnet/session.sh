#!/usr/bin/env bash
# The by-hand bridge session of the README, as a test: two namespaces, the
# bridge making its TAP devices in them (--netns), addresses, iperf3 UDP
# above the rate, `watch`, a live `rate` change, `stats`, `quit`, and the
# JSON and the plot it leaves. Then --keep-taps, and the bridge refused
# without privilege, saying what it needs. About 10 s.
#
# Usage: session.sh RATELIMIT_SIM
# Root only; skipped (status 77, with the reason) where the machine cannot.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
. "$here/netns.sh"

sim=$(realpath "${1:?usage: session.sh RATELIMIT_SIM}")
rn_require iperf3 jq setpriv ss
work=$(mktemp -d)
left="$RN_PREFIX-left" right="$RN_PREFIX-right"
trap 'rn_stop_bridge; ip netns del "$left" 2>/dev/null; ip netns del "$right" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

failures=0
fail() { echo "SESSION FAILED: $*" >&2; failures=$((failures + 1)); }
wait_s=$RN_WAIT_S # s: the longest the session waits for anything it needs

# Waits until FILE has a line matching the pattern (at most wait_s, or
# until the bridge is gone); false if none came.
wait_line() { # FILE PATTERN
	local i
	for i in $(seq $((wait_s * 10))); do
		grep -q "$2" "$1" 2>/dev/null && return 0
		kill -0 "$RN_BRIDGE_PID" 2>/dev/null || break
		sleep 0.1
	done
	grep -q "$2" "$1" 2>/dev/null
}
wait_out() { wait_line "$work/out" "$1"; }

ip netns add "$left"
ip netns add "$right"

# The console: what the operator types, at the pace of a person.
mkfifo "$work/console"
"$sim" bridge tap-l tap-r -r 10000 --netns "$left,$right" --stats-json "$work/run.json" --plot "$work/run.svg" \
	<"$work/console" >"$work/out" 2>"$work/err" &
RN_BRIDGE_PID=$!
exec 3>"$work/console"
wait_line "$work/err" '^bridge: tap-l <-> tap-r' ||
	{ echo "session: the bridge did not start within $wait_s s:" >&2; cat "$work/err" >&2; exit 1; }

# A second terminal: addresses and traffic.
ip -n "$left" addr add 10.9.0.1/24 dev tap-l
ip -n "$right" addr add 10.9.0.2/24 dev tap-r
# (The README starts the server with -D; here it is bounded and waited for.)
ip netns exec "$right" timeout $((3 * wait_s)) iperf3 -s -1 >/dev/null 2>&1 &
for i in $(seq $((wait_s * 10))); do
	ip netns exec "$right" ss -ltn 2>/dev/null | grep -q ':5201 ' && break
	sleep 0.1
done
ip netns exec "$right" ss -ltn | grep -q ':5201 ' || fail "iperf3's server did not listen within $wait_s s"
# The client sends until the checks below have seen what they wait for,
# and is interrupted then: it never runs out before them on a slow machine.
ip netns exec "$left" timeout $((2 * wait_s)) iperf3 -c 10.9.0.2 -u -b 12M -t $((2 * wait_s)) >"$work/iperf" 2>&1 &
client=$!

# The rate changes once a watch line has shown traffic at the first rate,
# and the watch ends once one has shown drops at the second and a thousand
# packets sent, whatever the machine's pace.
watch_line='^[0-9.]* s queue 0 (wifi 0): rate'
echo "watch 1" >&3
wait_out "$watch_line 10000kbit sent [1-9]" || fail "no watch line with traffic at 10000 kbit/s within $wait_s s"
echo "rate 0 5000" >&3
wait_out "$watch_line 5000kbit sent [0-9]* bytes [1-9][0-9]\{3,\} pkt (dropped [1-9]" ||
	fail "no watch line with drops and 1000 packets sent at 5000 kbit/s within $wait_s s"
kill -INT "$client" 2>/dev/null || true
echo "watch off" >&3
echo "stats" >&3
# Refusals name the bound or the queues there are.
echo "watch 0.01" >&3
echo "rate 9 100" >&3
echo "rate 0 fast" >&3
# Interrupted, iperf3 exits with 1 after its summary; anything else (or no
# summary) is a failure of its own.
client_status=0
wait "$client" || client_status=$?
{ [ "$client_status" -le 1 ] && grep -q ' sender$' "$work/iperf"; } ||
	fail "iperf3 (status $client_status): $(cat "$work/iperf")"
echo "quit" >&3
exec 3>&-
rn_stop_bridge
[ "$RN_BRIDGE_STATUS" -eq 0 ] || fail "the bridge exited with $RN_BRIDGE_STATUS: $(cat "$work/err")"

j="$work/run.json"
jq -e '.queues[0].rates | map(.kbps) == [10000, 5000]' "$j" >/dev/null ||
	fail "rates over the run: $(jq -c '.queues[0].rates' "$j")"
jq -e '.queues[0].rate_kbps == 5000 and .queues[0].sent >= 1000 and .queues[0].dropped > 0' "$j" >/dev/null ||
	fail "queue 0: $(jq -c '.queues[0]' "$j")"
jq -e '[.directions[] | .frames == .bypassed + .passed + .transmitted + .dropped + .reconfigured + .held_at_stop + .policed + .oversize] | all' "$j" >/dev/null ||
	fail "frames not all accounted for: $(jq -c '.directions' "$j")"
jq -e '.queues[0] | .taken == .transmitted + .dropped + .reconfigured + .held_at_stop' "$j" >/dev/null ||
	fail "queue 0's frames not all accounted for: $(jq -c '.queues[0]' "$j")"
jq -e '.violations == 0' "$j" >/dev/null || fail "the host caught a fault"
grep -q '^tap-l -> tap-r: ' "$work/out" || fail "no summary"
grep -q 'class="backlog"' "$work/run.svg" || fail "the plot has no backlog"
grep -q "^bridge: watch: takes seconds, 0.1 to 3600, or 'off'$" "$work/err" || fail "watch 0.01 not refused with its bound"
grep -q "^bridge: rate: no queue '9': the queues are 0 (one for each -r, in order); did you mean 'rate 0 100'?$" "$work/err" ||
	fail "rate 9 not refused with what was meant"
grep -q "^bridge: queue 0 (wifi 0): rate 5000kbit, was 10000kbit$" "$work/err" || fail "rate 0 5000 not confirmed"
# The throughput line runs to the right edge of its frame: the end of the run.
last=$(grep -o 'class="thr"[^>]*points="[^"]*"' "$work/run.svg" | head -1 | sed 's/.*points="//; s/ *"$//' | awk '{print $NF}')
[ "${last%%,*}" = "840.0" ] || fail "the throughput line ends at $last, not at the end of the run"
grep -q "^bridge: rate: kbps: 'fast'" "$work/err" || fail "rate 0 fast not refused"

# --keep-taps: the devices stay in their namespaces after the bridge.
"$sim" bridge tap-l tap-r -t 0.5 -q --netns "$left,$right" --keep-taps </dev/null >/dev/null 2>"$work/err" ||
	fail "--keep-taps run: $(cat "$work/err")"
ip -n "$left" link show dev tap-l >/dev/null 2>&1 || fail "tap-l did not stay"
ip -n "$right" link show dev tap-r >/dev/null 2>&1 || fail "tap-r did not stay"

# Without privilege: the refusal names what the user lacks. Where
# /dev/net/tun is open to all, the device opens and creating a TAP device
# is refused (EPERM); where it is not (mode 0600), the open is (EACCES).
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all)
if "${nobody[@]}" test -r /dev/net/tun -a -w /dev/net/tun; then
	refusal='^bridge: cannot attach to TAP device rl-np-a: Operation not permitted (.*CAP_NET_ADMIN)$'
else
	refusal='^bridge: cannot open /dev/net/tun: Permission denied (.*read and write permission on /dev/net/tun.*CAP_NET_ADMIN)$'
fi
if "${nobody[@]}" "$sim" bridge rl-np-a rl-np-b -t 0.1 </dev/null >/dev/null 2>"$work/err"; then
	fail "the bridge ran without privilege"
fi
grep -q "$refusal" "$work/err" || fail "the refusal does not say what is needed: $(cat "$work/err")"

if [ "$failures" -gt 0 ]; then
	echo "session: $failures checks failed; the bridge said:" >&2
	cat "$work/out" "$work/err" >&2
	exit 1
fi
echo "session: passed"
