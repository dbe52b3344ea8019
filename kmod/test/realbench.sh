#!/usr/bin/env bash
# Real traffic through the module in the test kernels, beside tbf: boots
# each kernel under QEMU (kernel-test.sh) with one transcript that runs
# iperf3 TCP and UDP through a Wi-Fi queue, the QDMA queue and tbf with
# the same rate, burst and limit, and ping under a TCP load, REPS times at
# each rate, and writes the table of medians (min-max over the runs).
#
# Rates are measured on rl0's frames (the Ethernet level, as both shapers
# count) over a window after a warm-up, by the guest's clock; the MIPS
# guest keeps time by the tick (clocksource=jiffies), so its rates and
# round trips are in its own time, and its round trips have the tick's
# resolution.
#
# Usage: kmod/test/realbench.sh [--arch ARCH]... [--report] [RESULTS.md]
#   default both kernels and kmod/RESULTS.md; --report writes it from
#   the figures of the last runs without running again
# Environment: REPS (runs of each case, default 3, at most 20); RATES
# (kbit/s, instead of each kernel's list; net bench bounds them); BUILD as
# kernel-test.sh (its caches are shared); VELMAR_KERNEL_TIMEOUT (s, every
# boot of a kernel together, default 900 + 1500 x REPS).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
arches=()
report_only=0
out=$root/kmod/RESULTS.md
while [ $# -gt 0 ]; do
	case $1 in
	--arch)
		[ $# -ge 2 ] || { echo "realbench: --arch needs x86_64 or mips" >&2; exit 1; }
		arches+=("$2")
		shift ;;
	--report) report_only=1 ;;
	-*) echo "realbench: unknown option $1" >&2; exit 1 ;;
	*) out=$1 ;;
	esac
	shift
done
[ ${#arches[@]} -gt 0 ] || arches=(x86_64 mips)
reps=${REPS:-3}
case $reps in
'' | *[!0-9]*) echo "realbench: REPS must be a number from 1 to 20" >&2; exit 1 ;;
esac
[ "$reps" -ge 1 ] && [ "$reps" -le 20 ] || { echo "realbench: REPS must be from 1 to 20, not $reps" >&2; exit 1; }
[ ! -L "$out" ] || { echo "realbench: $out is a symbolic link: not written" >&2; exit 1; }

base=${BUILD:-$root/build/kmod-test}
work=$root/build/kernel-realbench
mkdir -p "$work"

rates_of() {
	[ -z "${RATES:-}" ] || { echo "$RATES"; return; }
	case $1 in
	x86_64) echo 1000 5000 20000 100000 200000 ;;
	mips) echo 1000 5000 20000 ;;
	esac
}

# One transcript per kernel, in a directory of its own.
transcript() { # ARCH
	local d=$work/e2e-$1
	rm -rf "$d"
	mkdir -p "$d"
	cat > "$d/kmod_realbench.rls" <<-EOF
		# The benchmark's runs (kmod/test/realbench.sh).
		insmod
		realtime on
		net setup $(rates_of "$1" | awk '{ print int($NF * 1.2) }')
		net bench $reps $(rates_of "$1")
		net unloads 10
		realtime off
		net teardown
	EOF
	printf '%s\n' 'rl0: segmentation offloads off' \
		'10 unloads in a row under iperf3, client and rmmod on different CPUs: each stream ended cleanly, no buffer alive, no kernel report' \
		'rl0 and rl1 removed' > "$d/kmod_realbench.expected"
	echo "$d"
}

pids=()
[ $report_only -eq 1 ] || for a in "${arches[@]}"; do
	d=$(transcript "$a")
	# When and where it ran, for the report (which --report may write
	# later, from another shell).
	echo "$(date -u '+%Y-%m-%d %H:%M UTC'), on CPUs $(awk '/^Cpus_allowed_list/ { print $2 }' /proc/self/status) of the machine's $(nproc --all) ($(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo))" > "$work/$a.run"
	(VELMAR_E2E=$d VELMAR_KERNEL_TIMEOUT=${VELMAR_KERNEL_TIMEOUT:-$((900 + reps * 1500))} BUILD=$base \
		"$root/kmod/test/kernel-test.sh" --arch "$a" kmod_realbench > "$work/$a.log" 2>&1) &
	pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
	wait "${pids[$i]}" || { echo "realbench (${arches[$i]}): the run failed; see $work/${arches[$i]}.log" >&2; status=1; }
done

# The rows of one kernel as a table.
table() { # ARCH FIGURES
	awk -v arch="$1" '
	function median(k, n,   a, i, j, t, m) {
		m = split(v[k], a, " ")
		for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
		lo[k] = a[1]; hi[k] = a[m]
		return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
	}
	function add(k, x) { v[k] = v[k] (v[k] == "" ? "" : " ") x }
	$1 == "row" && $4 == "skipped:" { skipped = skipped "- " $0 "\n"; next }
	$1 == "row" && $5 == "failed" { failed = failed "- " $0 "\n"; next }
	$1 == "row" && $3 == "ping" {
		if ($5 != "none") add($2 " ping " $4, $5)
		pgot[$2 " " $4] += $6; psent[$2 " " $4] += $7; rate[$2] = 1; next
	}
	$1 == "row" {
		r = $2; k = r " " $3 " " $4; rate[r] = 1
		add(k " win", $6); add(k " good", $7); add(k " stall", $5)
		if ($3 == "tcp") add(k " retr", $8)
		else {
			add(k " lost", $8)
			if (NF >= 12) { if ($10 == "FAILED") bad[k] = 1; else { sent[k] += $10; freed[k] += $11; other[k] += $12 } }
		}
	}
	END {
		printf "| rate kbit/s | proto | path | on rl0 kbit/s | / rate | / tbf | stalled ms | goodput kbit/s | retransmits or lost |\n"
		printf "|---|---|---|---|---|---|---|---|---|\n"
		n = 0; for (r in rate) rs[++n] = r + 0
		for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (rs[j] < rs[i]) { t = rs[i]; rs[i] = rs[j]; rs[j] = t }
		for (i = 1; i <= n; i++) {
			r = rs[i]
			for (pi = 1; pi <= 2; pi++) {
				proto = pi == 1 ? "tcp" : "udp"
				np = split("wifi tbf-wifi qdma tbf-qdma", paths, " ")
				for (q = 1; q <= np; q++) {
					k = r " " proto " " paths[q]
					if (v[k " win"] == "") continue
					w = median(k " win"); wl = lo[k " win"]; wh = hi[k " win"]
					tb = paths[q] ~ /^tbf/ ? "" : r " " proto " tbf-" paths[q]
					tr = tb != "" && v[tb " win"] != "" ? sprintf("%.4f", w / median(tb " win")) : "-"
					g = median(k " good")
					if (proto == "tcp") extra = sprintf("%g retransmits (%g-%g)", median(k " retr"), lo[k " retr"], hi[k " retr"])
					else {
						extra = sprintf("%g lost (%g-%g)", median(k " lost"), lo[k " lost"], hi[k " lost"])
						if (sent[k] != "") extra = extra (bad[k] ? ", NOT all accounted" : sprintf(", all %d freed by the module of %d sent, %d elsewhere", freed[k], sent[k], other[k]))
					}
					st = median(k " stall")
					printf "| %d | %s | %s | %.1f (%.1f-%.1f) | %.4f | %s | %.1f | %.0f | %s |\n", r, proto, paths[q], w, wl, wh, w / r, tr, st, g, extra
				}
			}
		}
		printf "\nPing under one TCP stream (the client'"'"'s segmentation offloads off, so that tbf queues the frames the module does), 50 pings 0.2 s apart from the shaper'"'"'s first drop, when the queue has reached its limit: average round trip in ms over the replies (median, min-max over the runs); replies of pings sent over all runs:\n\n"
		printf "| rate kbit/s | Wi-Fi queue | replies | tbf | replies |\n|---|---|---|---|---|\n"
		for (i = 1; i <= n; i++) {
			r = rs[i]
			if (v[r " ping wifi"] == "") continue
			a = median(r " ping wifi"); al = lo[r " ping wifi"]; ah = hi[r " ping wifi"]
			b = median(r " ping tbf-wifi")
			printf "| %d | %.3f (%.3f-%.3f) | %d of %d | %.3f (%.3f-%.3f) | %d of %d |\n", r, a, al, ah, pgot[r " wifi"], psent[r " wifi"], b, lo[r " ping tbf-wifi"], hi[r " ping tbf-wifi"], pgot[r " tbf-wifi"], psent[r " tbf-wifi"]
		}
		if (skipped != "") printf "\nNot run:\n%s", skipped
		if (failed != "") printf "\nFailed runs:\n%s", failed
	}' "$2"
}

rm -f "$out.new"
{
	echo "# The module in the test kernels, beside tbf"
	echo
	echo "Made by \`make kernel-realbench\` (kmod/test/realbench.sh); QEMU (TCG) guests with 2 CPUs, each run's start and the host CPUs it was allowed under its kernel's heading."
	echo "Each run: one iperf3 client; the rate is rl0's frames over 3 s of the guest's clock, from when the bucket has run dry (its tokens bounded by burst plus rate times the time since each sample, less the bytes sent) or, for a bucket under a hundredth of that window (QDMA's), from 1 s after the sender started. TCP unpaced; UDP offered at twice the rate, 1514-byte frames."
	echo "Cells: median of the runs (min-max over the runs); / tbf is the median against tbf's with the same burst and limit; stalled ms is the median of the time each run's guest stood still beyond what the path's bucket or FIFO absorbs (a 1 ms hrtimer's lateness), time in which no shaper sends."
	for a in "${arches[@]}"; do
		f=$base/$a/results/kmod_realbench.figures
		echo
		echo "## $a"
		echo
		echo "Run $(cat "$work/$a.run" 2>/dev/null || echo 'at an unrecorded time')."
		echo
		if [ ! -s "$f" ] && ls "$base/$a"/serial1.stalled.* > /dev/null 2>&1; then
			# No boot finished: the runs each stalled boot finished
			# before it stopped, from its serial output.
			f=$work/$a.stalled.figures
			for b in "$base/$a"/serial1.stalled.*; do
				tr -d '\r' < "$b" | sed -n 's/^velmar: net figure: //p'
			done > "$f"
			echo "No boot of this run finished: of its $(($(grep -c 'booting again' "$work/$a.log") + 1)) boots, $(grep -c 'every CPU of the guest halted\|a CPU of the guest stood still' "$work/$a.log") stopped with the guest's CPUs halted by the emulated MT core (kmod/README.md), $(grep -c 'the boots took' "$work/$a.log") at the run's time limit (VELMAR_KERNEL_TIMEOUT). The figures below are those of the runs each boot finished before it stopped, every boot starting again from the lowest rate, taken together."
			echo
		fi
		if [ ! -s "$f" ]; then
			echo "No figures: see the run's log ($(tail -1 "$work/$a.log" 2>/dev/null))."
			continue
		fi
		echo "Runs of each case (those of the Wi-Fi queue): $(awk '$1 == "row" && ($3 == "tcp" || $3 == "udp") && $4 == "wifi" && $5 != "failed" { n[$2 " " $3]++ } END { for (k in n) print k, n[k] }' "$f" |
			sort -k1n -k2 | awk '{ printf "%s%s at %s kbit/s %d", (NR > 1 ? ", " : ""), $2, $1, $3 }'); what each run measured:"
		echo
		grep -v '^row\|^unload\|^rate ' "$f" | sed 's/^/    /'
		echo
		table "$a" "$f"
		echo
		echo "Unloads under iperf3 (one TCP stream through a Wi-Fi queue at $(awk '$1 == "rate" { print $2; exit }' "$f") kbit/s, rmmod while the module holds its packets, client and rmmod on different CPUs, ten rounds in a row in the same boot):"
		echo
		if grep -q '^unload' "$f"; then
			grep '^unload' "$f" | sed 's/^/    /'
		else
			echo "    none ran (see the run's log)"
		fi
	done
} > "$out.new"
mv "$out.new" "$out"
echo "realbench: wrote $out"
exit $status
