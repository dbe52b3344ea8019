#!/usr/bin/env bash
# make test: every stage runs whatever an earlier one gave, and the end is
# one summary, each stage passed, failed or skipped with its reason (and
# what a passing stage skipped inside). The exit status is 1 if any stage
# failed, 0 otherwise.
#
# Stages: the packages; the ASan+UBSan build and, in one CTest run (so the
# slow tests overlap), the unit and transcript tests, lint, the spin model,
# the QEMU kernels and real traffic, each reported on its own by label; the
# TSan build and the stress tests; the fuzz build and the fuzz targets.
#
# Usage: scripts/test.sh   (make test calls it)
# Environment:
#   JOBS                 tests and build steps at once (default: nproc)
#   TIME_SCALE           every test timeout times this, 1 to 100 (default 1),
#                        for a slow or busy machine; exported to the tests
#                        as VELMAR_TIME_SCALE for their own watchdogs
#   TEST_STRESS_SECONDS  how long the randomized stress test runs (40)
#   MAKE                 the make that builds (make)
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
make=${MAKE:-make}

number() { # NAME VALUE MIN MAX
	case $2 in
	'' | *[!0-9]*) ;;
	*) [ "$2" -ge "$3" ] && [ "$2" -le "$4" ] && return 0 ;;
	esac
	echo "test: $1 must be a whole number from $3 to $4, not '$2'" >&2
	exit 2
}
jobs=${JOBS:-$(nproc)}
scale=${TIME_SCALE:-1}
stress_s=${TEST_STRESS_SECONDS:-40}
number JOBS "$jobs" 1 256
number TIME_SCALE "$scale" 1 100
number TEST_STRESS_SECONDS "$stress_s" 1 86400
export VELMAR_TIME_SCALE=$scale

logs=$root/build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.xml "$logs"/*.tsv

summary=()   # one line per stage: "name<TAB>status<TAB>detail"
failed=0
record() { # NAME STATUS DETAIL
	summary+=("$1"$'\t'"$2"$'\t'"$3")
	[ "$2" != failed ] || failed=$((failed + 1))
}
banner() { printf '\n==== test: %s ====\n' "$*"; }

# make TARGET: a build stage. Its output goes to the terminal as it comes.
build() { # STAGE TARGET
	banner "$1"
	if "$make" --no-print-directory "$2" JOBS="$jobs" TIME_SCALE="$scale"; then
		record "$1" passed ""
		return 0
	fi
	record "$1" failed "make $2 failed (its output is above)"
	return 1
}

# Configures PRESET again with this run's jobs and time scale (cheap when
# nothing changed; the tests' timeouts and processor counts come from it).
configure() { # PRESET
	cmake --preset "$1" -DVELMAR_JOBS="$jobs" -DVELMAR_TIME_SCALE="$scale" >/dev/null
}

# The tests of a CTest JUnit file as "name<TAB>status<TAB>note<TAB>cases":
# status passed, failed or skipped; the note of a skipped test is each line
# that says why (or its last line), of a passing one each line in which it
# reports something skipped inside it (a GoogleTest case prints "Suite.Case
# skipped: why"), joined by " | "; cases, for a group of GoogleTest cases,
# how many passed, failed and were skipped ("12 0 1"), else empty.
cases() { # XML
	awk '
	function unxml(s) {
		gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
		gsub(/&apos;/, "\x27", s); gsub(/&amp;/, "\\&", s); return s
	}
	function attr(s, a,   r) {
		if (!match(s, a "=\"[^\"]*\"")) return ""
		r = substr(s, RSTART + length(a) + 2, RLENGTH - length(a) - 3)
		return unxml(r)
	}
	function flush() {
		if (name == "") return
		st = status == "fail" ? "failed" : (status == "notrun" || status == "disabled") ? "skipped" : "passed"
		note = st == "skipped" ? (inner != "" ? inner : last) : inner
		gsub(/\t/, " ", note)
		printf "%s\t%s\t%s\t%s\n", name, st, note, counted ? passed " " failed " " skipped : ""
		name = ""
	}
	/<testcase / {
		flush(); name = attr($0, "name"); status = attr($0, "status")
		last = ""; inner = ""; out = 0; counted = 0; passed = 0; failed = 0; skipped = 0
	}
	/<system-out>/ { out = 1; sub(/.*<system-out>/, "") }
	out {
		line = $0; end = sub(/<\/system-out>.*/, "", line); line = unxml(line)
		if (line ~ /[^ ]/) {
			last = line
			if (line ~ /SKIPPED: |[Ss]kipped: /)
				inner = inner == "" ? line : inner " | " line
			# GoogleTest'"'"'s closing counts
			if (match(line, /^\[  PASSED  \] [0-9]+ tests?\./)) {
				counted = 1; passed = substr(line, 14) + 0
			}
			if (match(line, /^\[  FAILED  \] [0-9]+ tests?, listed below:/)) {
				counted = 1; failed = substr(line, 14) + 0
			}
			if (match(line, /^\[  SKIPPED \] [0-9]+ tests?, listed below:/)) {
				counted = 1; skipped = substr(line, 14) + 0
			}
		}
		if (end) out = 0
	}
	/<\/testcase>/ { flush() }
	END { flush() }' "$1"
}

# The names of PRESET's tests whose label matches REGEX, one a line.
names() { # PRESET REGEX
	ctest --preset "$1" -N -L "$2" | sed -n 's/^ *Test *#[0-9]*: //p'
}

# One stage's verdict from the cases of its tests (TSV) and their names,
# with the GoogleTest cases its tests ran, passed and skipped.
verdict() { # STAGE TSV NAMESFILE
	local stage=$1 line
	line=$(awk -F'\t' '
		NR == FNR { st[$1] = $2; note[$1] = $3; gt[$1] = $4; next }
		{ n++
		  if (!($0 in st)) { missing++; next }
		  if (gt[$0] != "") { split(gt[$0], c, " "); cp += c[1]; cf += c[2]; cs += c[3]; counted = 1 }
		  if (st[$0] == "failed") { f++; fl = fl (fl == "" ? "" : ", ") $0 }
		  else if (st[$0] == "skipped") { s++; sl = sl (sl == "" ? "" : "; ") $0 ": " note[$0] }
		  else if (note[$0] != "") { il = il (il == "" ? "" : "; ") $0 ": " note[$0] }
		}
		END {
			if (n == 0) { print "skipped\tno such tests in this build"; exit }
			if (f > 0) status = "failed"; else if (s + missing == n) status = "skipped"; else status = "passed"
			d = (n - s - f - missing) " of " n " passed"
			if (counted) d = d " (GoogleTest cases: " cp " passed, " cf " failed, " cs " skipped)"
			if (f > 0) d = d "; failed: " fl
			if (missing > 0) d = d "; " missing " did not run"
			if (s > 0) d = d "; skipped: " sl
			if (il != "") d = d "; skipped inside: " il
			if (status == "skipped" && s > 0) d = "skipped: " sl
			printf "%s\t%s\n", status, d
		}' "$2" "$3")
	record "$stage" "${line%%$'\t'*}" "${line#*$'\t'}"
}

# PRESET's tests in one CTest run, then a verdict for each of STAGES, given
# as "stage name=label regex" pairs.
run_tests() { # PRESET TIMEOUT EXTRA-ARGS STAGE=REGEX...
	local preset=$1 timeout=$2 extra=$3 xml=$logs/$1.xml tsv=$logs/$1.tsv s
	shift 3
	# shellcheck disable=SC2086 # EXTRA-ARGS are words
	ctest --preset "$preset" -j "$jobs" --timeout $((timeout * scale)) \
		--output-junit "$xml" $extra
	if [ ! -s "$xml" ]; then
		for s in "$@"; do record "${s%%=*}" failed "CTest wrote no results ($xml)"; done
		return
	fi
	cases "$xml" > "$tsv"
	for s in "$@"; do
		names "$preset" "${s#*=}" > "$logs/names"
		verdict "${s%%=*}" "$tsv" "$logs/names"
	done
}

banner "packages"
if scripts/deps.sh build; then
	if "$make" --no-print-directory deps-test deps-kernel; then
		record "packages" passed ""
	else
		record "packages" skipped "the test tools' packages are not to be had here; their tests say so"
	fi
else
	record "packages" failed "scripts/deps.sh build failed (its output is above)"
fi

# The MIPS guest's emulator, before the tests that boot it; without it
# they run the installed QEMU and say so.
banner "MIPS emulator"
if "$make" --no-print-directory kernel-emulator; then
	record "MIPS emulator" passed ""
else
	record "MIPS emulator" skipped "the patched QEMU could not be built here (its reason is above); the MIPS test runs the installed one"
fi

if build "asan build" build-asan && configure asan; then
	banner "ASan+UBSan tests, lint, spin model, QEMU kernels, real traffic"
	run_tests asan 600 "" \
		"ASan+UBSan tests=^(module|host|sim|e2e|production_lock|stress|tests)$" \
		"lint=^lint$" \
		"spin model=^verify$" \
		"QEMU kernels=^kernel" \
		"real traffic=^realnet$"
else
	for s in "ASan+UBSan tests" lint "spin model" "QEMU kernels" "real traffic"; do
		record "$s" skipped "the asan build failed"
	done
fi

if build "tsan build" build-tsan && configure tsan; then
	banner "TSan stress ($stress_s s)"
	STRESS_SECONDS=$stress_s run_tests tsan 900 "-L stress" "TSan stress=^stress$"
else
	record "TSan stress" skipped "the tsan build failed"
fi

if build "fuzz build" build-fuzz && configure fuzz; then
	banner "fuzz"
	run_tests fuzz 300 "" "fuzz=^fuzz$"
else
	record "fuzz" skipped "the fuzz build failed"
fi

banner "summary"
{
	for l in "${summary[@]}"; do
		IFS=$'\t' read -r name status detail <<< "$l"
		printf '  %-18s %-8s %s\n' "$name" "$status" "$detail"
	done
	if [ $failed -eq 0 ]; then
		echo "test: every stage passed or was skipped for the reason given"
	else
		echo "test: $failed stage(s) failed"
	fi
} | tee "$logs/summary.txt"
[ $failed -eq 0 ]
