#!/usr/bin/env bash
# host_run_check.sh against a stall of each kind, for a run of tarnel-host at equal rates:
#   blocked  the host's audio thread sleeps 100 ms in one block (TARNEL_HOST_HOLD_BLOCK): a block
#            of ours, so the run must fail, never skip;
#   machine  host and feeder pinned to one CPU, and a thread above the stall witness takes that
#            CPU for 100 ms (as a hypervisor would): the run must be skipped, naming the witness.
# Usage: host_stall_check.sh blocked|machine HOST BUNDLE
set -uo pipefail
mode="$1" host="$2" bundle="$3"
check="$(dirname "$0")/host_run_check.sh"
args=(--rate 48000 --device-rate 48000 --delay 300 --seconds 6)
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if [ "$mode" = blocked ]; then
  TARNEL_HOST_HOLD_BLOCK=400:100 bash "$check" "$host" "$bundle" equal "${args[@]}" >"$log" 2>&1
  code=$?
  cat "$log"
  [ "$code" = 1 ] && grep -q '^FAILED: a block of ours came late: .*block 400 .*: ours' "$log" && exit 0
  echo "FAILED: a block held 100 ms by our own thread did not fail the run (exit $code)"
  exit 1
fi
cpu=$(($(nproc) > 1 ? 1 : 0))
taskset -c "$cpu" bash "$check" "$host" "$bundle" equal "${args[@]}" >"$log" 2>&1 &
run=$!
# The loop plays from about 1.5 s after the start: the stall falls in its middle.
sleep 3.5
# The spin ends itself after 100 ms; the timeout above it is the safety net (a waker at the
# spinner's own priority would never run on its CPU).
chrt -f 95 timeout 1 chrt -f 90 taskset -c "$cpu" \
  bash -c 'end=$((${EPOCHREALTIME/./} + 100000)); while [ "${EPOCHREALTIME/./}" -lt "$end" ]; do :; done' ||
  { echo "FAILED: no thread could take CPU $cpu at SCHED_FIFO 90"; wait "$run"; exit 1; }
wait "$run"
code=$?
# The skip is what this check expects, not a figure left unjudged: it is not reported as one.
sed 's/^SKIPPED: /skipped as expected: /' "$log"
if [ "$code" = 77 ] && grep -q "the machine stalled: .*witness SCHED_FIFO 80 on [0-9]* CPUs*: CPU $cpu stopped" "$log"; then
  exit 0
fi
echo "FAILED: a 100 ms stall of CPU $cpu above the witness was not skipped with the witness named (exit $code)"
exit 1
