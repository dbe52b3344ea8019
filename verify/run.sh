#!/usr/bin/env bash
# Model-checks the lock protocol (verify/ratelimit.pml) with spin: each
# scenario must pass with its whole state space searched, and each model
# with a known fault must fail, on the property that guards against it,
# with a counterexample trail.
#
# Usage: verify/run.sh [--deep] [--wide] [OUTDIR]
#   --deep   also the scenarios with three timer interrupts instead of two,
#            one at a time: exhaustive (up to 132 M states, 274 s, 6.7 GB),
#            but car_recycle's 367 M states by bitstate hashing (1 GB)
#   --wide   also shaping, timer and load with four interrupts (shaping by
#            bitstate hashing)
#   OUTDIR   where each check's pan, output and trail go (build/verify)
# JOBS (default 3) checks run at once. Exit status: 0 all as expected,
# 1 a check went wrong, 2 bad usage, 77 spin or gcc missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
model=$here/ratelimit.pml
deep=0
wide=0
out=
for a in "$@"; do
	case $a in
	--deep) deep=1 ;;
	--wide) wide=1 ;;
	-*) echo "usage: $0 [--deep] [--wide] [OUTDIR]" >&2; exit 2 ;;
	*) out=$a ;;
	esac
done
out=${out:-build/verify}
jobs=${JOBS:-3}
case $jobs in
''|*[!0-9]*) echo "verify: JOBS must be a number of checks at once, 1 to 64" >&2; exit 2 ;;
esac
if [ "$jobs" -lt 1 ] || [ "$jobs" -gt 64 ]; then
	echo "verify: JOBS must be a number of checks at once, 1 to 64" >&2
	exit 2
fi

for t in spin gcc; do
	if ! command -v "$t" >/dev/null; then
		echo "verify: skipped: $t is not installed (scripts/deps.sh installs it)"
		exit 77
	fi
done

# name  scenario  defines  expected: pass, or the property that must fail
checks=(
	"shaping            1 -                                  pass"
	"timer              2 -                                  pass"
	"car_recycle        3 -                                  pass"
	"load               4 -                                  pass"
	"alloc              5 -                                  pass"
	"batch              6 -                                  pass"
	"split_clear_init   1 FAULT_SPLIT_CLEAR_INIT             balance"
	"no_grace_period    1 FAULT_NO_GRACE                     unmapped"
	"clear_before_grace 1 FAULT_CLEAR_BEFORE_GRACE           held"
	"no_tasklet_kill    1 FAULT_NO_TASKLET_KILL              unmapped"
	"ack_unlocked       2 FAULT_ACK_UNLOCKED                 timer"
	"stop_scan_unlocked 2 FAULT_STOP_SCAN_UNLOCKED           timer"
	"isr_dequeues       1 FAULT_ISR_DEQUEUES                 tasklet"
	"isr_dequeues_order 1 FAULT_ISR_DEQUEUES,NO_BODY_CHECK   order"
	"append_by_tail     1 FAULT_APPEND_BY_TAIL               qlen"
	"refill_unlocked    1 FAULT_REFILL_UNLOCKED              conserve"
	"dequeue_no_irqsave 1 FAULT_DEQUEUE_NO_IRQSAVE           deadlock"
	"recycle_lock_order 3 FAULT_RECYCLE_LOCK_ORDER           lockorder"
	"recycle_deadlock   5 FAULT_RECYCLE_LOCK_ORDER,NO_LOCKDEP deadlock"
	"irq_first          4 FAULT_IRQ_FIRST                    start"
	"car_unlocked       3 FAULT_CAR_UNLOCKED                 conserve"
	"uncounted_drop     1 FAULT_UNCOUNTED_DROP               balance"
	"alloc_unlocked     5 FAULT_ALLOC_UNLOCKED               once"
	"null_exit          3 FAULT_NULL_EXIT                    nullexit"
	"null_qdma_exit     4 FAULT_NULL_EXIT                    nullexit"
	"recycle_no_free    3 FAULT_RECYCLE_NO_FREE              lost"
	"kill_before_irq    1 FAULT_KILL_BEFORE_FREE_IRQ         unmapped"
	"stop_before_grace  3 FAULT_STOP_BEFORE_GRACE            unmapped"
	"batch_no_generation 6 FAULT_BATCH_NO_GENERATION         late"
)
deep_checks=()
if [ $deep = 1 ]; then
	deep_checks=(
		"shaping_3ticks     1 MAXTICKS=3                         pass"
		"timer_3ticks       2 MAXTICKS=3                         pass"
		"car_recycle_3ticks 3 MAXTICKS=3,BITSTATE                pass"
		"load_3ticks        4 MAXTICKS=3                         pass"
		"alloc_3ticks       5 MAXTICKS=3                         pass"
		"batch_3ticks       6 MAXTICKS=3                         pass"
	)
fi
if [ $wide = 1 ]; then
	deep_checks+=(
		"shaping_4ticks     1 MAXTICKS=4,BITSTATE                pass"
		"timer_4ticks       2 MAXTICKS=4                         pass"
		"load_4ticks        4 MAXTICKS=4                         pass"
		"alloc_4ticks       5 MAXTICKS=4                         pass"
	)
fi

# What pan reports when each property fails.
declare -A failure=(
	[lost]='pend\[p\]!=0'
	[held]='n!=p'
	[unmapped]='!\(unloaded\)|in_mod==0|!\(t2run\)'
	[order]='aseq\[(p|b[01])\]>last_out'
	[qlen]='n==q_len'
	[tokens]='q_token\[.*\]<=token_max'
	[timer]='rate_limit\[k\]==0'
	[tasklet]='tl_body==1'
	[lockorder]='held\[me\]'
	[deadlock]='invalid end state'
	[start]='tbl_ready|tl_ready'
	[conserve]='q_token\[.*\]==tb\['
	[balance]='tk\[.*\]==|q_in\[.*\]=='
	[once]='!\(owned\['
	[nullexit]='out!=0'
	[late]='late\[.*\]<=1'
)

# One check: model, compile, search; its verdict line goes to $dir/verdict.
run_check() {
	local name=$1 scen=$2 defs=$3 want=$4
	local dir=$out/$name d flags=() store=-DCOLLAPSE search="-w$hashbits"
	local kind="whole state space"
	mkdir -p "$dir"
	rm -f "$dir/verdict"
	cp "$model" "$dir/ratelimit.pml"
	flags+=("-DSCENARIO=$scen")
	if [ "$defs" != - ]; then
		for d in ${defs//,/ }; do
			if [ "$d" = BITSTATE ]; then
				store=-DBITSTATE search="-w33 -k3"
				kind="bitstate hashing, not exhaustive"
			else
				flags+=("-D$d")
			fi
		done
	fi
	(
		cd "$dir"
		rm -f ratelimit.pml.trail
		spin -a "${flags[@]}" ratelimit.pml >spin.txt 2>&1 || {
			echo "FAIL $name: spin could not read the model (see $dir/spin.txt)" >verdict
			exit 0
		}
		gcc -O2 -w -DSAFETY $store -o pan pan.c 2>gcc.txt || {
			echo "FAIL $name: pan did not compile (see $dir/gcc.txt)" >verdict
			exit 0
		}
		./pan -m600000 $search >pan.txt 2>&1 || true
		local states secs mem errs
		states=$(awk '/states, stored/ {print $1; exit}' pan.txt)
		secs=$(awk '/pan: elapsed time/ {print $4; exit}' pan.txt)
		mem=$(awk '/total actual memory usage/ {print $1; exit}' pan.txt)
		errs=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' pan.txt | head -1)
		local size="${states:-?} states, ${secs:-?} s, ${mem:-?} MB"
		if [ "$store" = -DBITSTATE ]; then
			size="$size, hash factor $(awk '/hash factor/ {print $3; exit}' pan.txt)"
		fi
		if [ -z "$errs" ]; then
			echo "FAIL $name: pan gave no verdict (see $dir/pan.txt)" >verdict
		elif [ "$want" = pass ]; then
			if grep -q 'max search depth too small' pan.txt; then
				echo "FAIL $name: the search was cut at its depth limit ($size)" >verdict
			elif [ "$errs" = 0 ]; then
				echo "ok   $name: every property holds, $kind: $size" >verdict
			else
				spin -t -p "${flags[@]}" ratelimit.pml >trail.txt 2>&1 || true
				echo "FAIL $name: $(grep -m1 -E 'assertion violated|invalid end state' pan.txt) (trail: $dir/trail.txt)" >verdict
			fi
		else
			if [ "$errs" = 0 ]; then
				echo "FAIL $name: the fault went unnoticed ($size)" >verdict
			elif grep -m1 -E 'assertion violated|invalid end state' pan.txt | grep -qE "${failure[$want]}"; then
				spin -t -p "${flags[@]}" ratelimit.pml >trail.txt 2>&1 || true
				echo "ok   $name: caught ($want): $(grep -m1 -E 'assertion violated|invalid end state' pan.txt | sed 's/^pan:1: //'); trail $dir/trail.txt" >verdict
			else
				echo "FAIL $name: failed on another property than $want: $(grep -m1 -E 'assertion violated|invalid end state' pan.txt)" >verdict
			fi
		fi
	)
}

# run_batch N CHECK...: the checks, N at a time.
run_batch() {
	local n=$1 c name scen defs want
	shift
	for c in "$@"; do
		read -r name scen defs want <<<"$c"
		while [ "$(jobs -rp | wc -l)" -ge "$n" ]; do wait -n || true; done
		run_check "$name" "$scen" "$defs" "$want" &
	done
	wait
}

mkdir -p "$out"
echo "verify: ${#checks[@]} checks of $model, $jobs at a time"
start=$SECONDS
hashbits=25
run_batch "$jobs" "${checks[@]}"
if [ ${#deep_checks[@]} -gt 0 ]; then
	echo "verify: ${#deep_checks[@]} deeper checks, one at a time"
	hashbits=26
	run_batch 1 "${deep_checks[@]}"
	checks+=("${deep_checks[@]}")
fi

status=0
for c in "${checks[@]}"; do
	read -r name _ <<<"$c"
	if [ -f "$out/$name/verdict" ]; then
		cat "$out/$name/verdict"
		grep -q '^ok' "$out/$name/verdict" || status=1
	else
		echo "FAIL $name: no verdict"
		status=1
	fi
done
bounds="two timer interrupts per run, exhaustive"
[ $deep = 1 ] && bounds="$bounds; three, exhaustive but car_recycle by bitstate hashing"
[ $wide = 1 ] && bounds="$bounds; four for shaping (bitstate hashing), timer and load"
echo "verify: $([ $status = 0 ] && echo all as expected || echo FAILED) in $((SECONDS - start)) s ($bounds)"
exit $status
