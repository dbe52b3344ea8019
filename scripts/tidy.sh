#!/usr/bin/env bash
# clang-tidy, with the checks of .clang-tidy, over the userspace host's, the
# simulator's and the tool's sources (host/, sim/, tools/) as a build
# compiles them: any finding fails. The module (module/) is not held to it.
#
# Usage: scripts/tidy.sh [--ctest] [BUILD]   BUILD: a configured build tree
#        (default build/asan) with compile_commands.json
#   --ctest  exit 77 (skipped) with the reason when clang-tidy is missing
# Environment: CLANG_TIDY (default clang-tidy), TIDY_JOBS (default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
ctest=0
if [ "${1:-}" = --ctest ]; then
	ctest=1
	shift
fi
build=${1:-$root/build/asan}
tidy=${CLANG_TIDY:-clang-tidy}
jobs=${TIDY_JOBS:-4}

if ! command -v "$tidy" >/dev/null; then
	echo "tidy: SKIPPED: no $tidy (scripts/deps.sh lint)" >&2
	[ $ctest -eq 1 ] && exit 77
	exit 2
fi
db=$build/compile_commands.json
[ -f "$db" ] || { echo "tidy: no $db: configure the build first" >&2; exit 2; }

# The host's, the simulator's and the tool's translation units in the build,
# once each.
mapfile -t files < <(python3 - "$db" "$root" <<'PY'
import json, sys
db, root = sys.argv[1], sys.argv[2].rstrip('/') + '/'
seen = set()
for e in json.load(open(db)):
    f = e['file']
    if f.startswith(tuple(root + d for d in ('host/', 'sim/', 'tools/'))):
        seen.add(f)
print('\n'.join(sorted(seen)))
PY
)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no host/, sim/ or tools/ sources in $db" >&2; exit 2; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
printf '%s\0' "${files[@]}" |
	xargs -0 -n 4 -P "$jobs" "$tidy" -p "$build" --quiet > "$out" 2>&1 || status=$?
if [ $status -ne 0 ] || grep -qE '(warning|error):' "$out"; then
	grep -E '(warning|error):' -A3 "$out" >&2 || cat "$out" >&2
	echo "tidy: findings in ${#files[@]} files (see above)" >&2
	exit 1
fi
echo "tidy: ${#files[@]} files, no findings"
