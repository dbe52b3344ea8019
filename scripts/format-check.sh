#!/usr/bin/env bash
# The tree's C and C++ against .clang-format (the kernel's style; module/
# and kmod/ at 80 columns). Lists each file clang-format would change and
# exits 1 if there is one; --fix formats them in place instead (make format).
#
# Usage: scripts/format-check.sh [--fix] [FILE...]   (default: every tracked
#        .c, .h and .cpp file)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fix=0
if [ "${1:-}" = --fix ]; then
	fix=1
	shift
fi
fmt=${CLANG_FORMAT:-clang-format}
command -v "$fmt" >/dev/null || { echo "format-check: no $fmt (scripts/deps.sh lint)" >&2; exit 2; }

files=("$@")
[ ${#files[@]} -gt 0 ] || mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp')

if [ $fix -eq 1 ]; then
	printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P 8 "$fmt" -i --style=file
	exit 0
fi
bad=0
for f in "${files[@]}"; do
	if ! "$fmt" --style=file "$f" | cmp -s - "$f"; then
		echo "format-check: $f is not formatted (make format)"
		bad=$((bad + 1))
	fi
done
[ $bad -eq 0 ] || { echo "format-check: $bad of ${#files[@]} files not formatted" >&2; exit 1; }
echo "format-check: ${#files[@]} files formatted"
