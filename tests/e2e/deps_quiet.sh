#!/usr/bin/env bash
# scripts/deps.sh against a stand-in apt-get: what apt-get and the
# packages' scripts print stays out of sight when the install works, and
# is shown, with the failure named, when it does not.
# Usage: deps_quiet.sh SOURCE_DIR
set -euo pipefail
src=$1
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
# Every package missing; apt-get prints what a real first install prints.
cat >"$bin/dpkg-query" <<'X'
#!/bin/sh
exit 1
X
cat >"$bin/apt-get" <<'X'
#!/bin/sh
echo "invoke-rc.d: policy-rc.d denied execution of start."
echo "Processing triggers for man-db" >&2
[ "$1 $2" = "-o DPkg::Lock::Timeout=600" ] && [ "$3" = install ] && exit "${FAKE_APT_STATUS:-0}"
exit 0
X
printf '#!/bin/sh\nexec "$@"\n' >"$bin/sudo"
chmod +x "$bin"/*
fail=0
check() { # what, output, status, want_status, grep -q patterns that must (+) or must not (-) match
	local what=$1 out=$2 status=$3 want=$4
	shift 4
	[ "$status" = "$want" ] || { echo "$what: exit status $status, want $want"; fail=1; }
	for p in "$@"; do
		case $p in
		+*) grep -qF -- "${p#+}" <<<"$out" || { echo "$what: '${p#+}' missing from: $out"; fail=1; } ;;
		-*) ! grep -qF -- "${p#-}" <<<"$out" || { echo "$what: '${p#-}' shown: $out"; fail=1; } ;;
		esac
	done
}
set +e
out=$(PATH="$bin:$PATH" "$src/scripts/deps.sh" net 2>&1)
check "install that works" "$out" $? 0 "+deps: installing iproute2" "+deps: installed" \
	"-invoke-rc.d" "-Processing triggers"
out=$(PATH="$bin:$PATH" FAKE_APT_STATUS=100 "$src/scripts/deps.sh" net 2>&1)
check "install that fails" "$out" $? 1 "+invoke-rc.d: policy-rc.d denied" \
	"+Processing triggers for man-db" "+deps: apt-get install iproute2" "+failed" "-deps: installed"
set -e
[ $fail -eq 0 ] && echo "deps.sh: quiet when the install works, its output shown when it fails"
exit $fail
