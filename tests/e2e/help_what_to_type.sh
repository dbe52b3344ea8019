#!/usr/bin/env bash
# The help as a new user reads it: the top-level --help names the bridge,
# and every option's argument is written as what to type (NAME NAME,
# ADDRESS=QUEUE, KBPS), never as the parser's types or counts (TEXT,
# UINT, "x 2", "in [...]"). The manual page says the same.
# Usage: help_what_to_type.sh RATELIMIT_SIM
set -euo pipefail
sim=$1
fail=0
bad() { echo "help: $*"; fail=1; }

top=$("$sim" --help)
bridge=$("$sim" bridge --help)
man=$("$sim" --man | sed 's/\\-/-/g; s/\\f[BIR]//g')

grep -qF "ratelimit-sim bridge PORT_A PORT_B" <<<"$top" || bad "--help does not name the bridge"
for text in "$top" "$bridge" "$man"; do
	# The option and positional lines only: a command may well take TEXT.
	if grep -E '^ *(-|SCRIPT|PORT_)' <<<"$text" |
		grep -E '\b(TEXT|UINT|INT|FLOAT|NUMBER)\b| x [0-9]| in \['; then
		bad "parser words in the option lines above"
	fi
done
while read -r want; do
	grep -qF -- "$want" <<<"$bridge" || bad "bridge --help lacks '$want'"
	grep -qF -- "$want" <<<"$man" || bad "the manual page lacks '$want'"
done <<'X'
--netns NAME NAME
-r,--rate KBPS
-c,--class ADDRESS=QUEUE
--reverse QUEUE
-t,--duration SECONDS
--stats-json FILE
PORT_A NAME
X
grep -qF -- "--seed N" <<<"$top" || bad "--help lacks '--seed N'"
grep -qF -- "--seed N" <<<"$man" || bad "the manual page lacks '--seed N'"
[ $fail -eq 0 ] && echo "help: says what to type"
exit $fail
