#!/usr/bin/env bash
# The tree's C and C++ against .clang-format (the kernel's style; module/
# and kmod/ at 80 columns). Lists each file clang-format would change and
# exits 1 if there is one; --fix formats them in place instead (make format).
#
# Usage: scripts/format-check.sh [--fix | --ctest] [FILE...]   (default:
#        every tracked .c, .h and .cpp file)
#   --ctest  exit 77 (skipped) with the reason when clang-format is missing
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fix=0 ctest=0
case ${1:-} in
--fix) fix=1; shift ;;
--ctest) ctest=1; shift ;;
esac
fmt=${CLANG_FORMAT:-clang-format}
if ! command -v "$fmt" >/dev/null; then
	echo "format-check: SKIPPED: no $fmt (scripts/deps.sh lint)" >&2
	[ $ctest -eq 1 ] && exit 77
	exit 2
fi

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
