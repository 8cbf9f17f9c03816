#!/usr/bin/env bash
# Runs tarnel-host once and judges its figures. "equal": no dropout, and the reported latency equal
# to the true delay (the host's cross-correlation of what it played and what came back) to the
# sample. "print" (a resampled path): no dropout, and the report within 2 frames of the true delay.
# A late block of the host's own audio thread that the machine did not take (it slept or spent its
# CPU in our code) fails the run. A run whose figures fail only where the stall witness saw the
# machine stall (tarnel-host prints its verdict) is reported with the witness's figures and skipped
# (exit 77); without a witness nothing is excused.
# Usage: host_run_check.sh HOST BUNDLE equal|print HOST-ARGS...
set -euo pipefail
host="$1" bundle="$2" mode="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
code=0
out="$("$host" --bundle "$bundle" --out "$work/out.wav" "$@" 2>"$work/stderr")" || code=$?
echo "$out"
if [ "$code" != 0 ]; then
  cat "$work/stderr" >&2
  echo "FAILED: tarnel-host exited with $code" >&2
  exit 1
fi
value() { sed -n "s/^$1=//p" <<<"$out"; }
reported="$(value reported_latency_frames)" true_delay="$(value true_delay_frames)" dropouts="$(value dropouts)"
ours="$(value late_blocks_ours)" witnessed="$(value dropouts_witnessed)" stalled="$(value machine_stalled)"
stall="$(value stall)"
[ -n "$ours" ] && [ -n "$witnessed" ] && [ -n "$stalled" ] || { echo "FAILED: no stall verdict in the output" >&2; exit 1; }
[ "$ours" = 0 ] || { echo "FAILED: a block of ours came late: $stall" >&2; exit 1; }
[ -s "$work/out.wav" ] || { echo "FAILED: no output file" >&2; exit 1; }
# Each failing figure: excused (the machine's) or not.
excused=()
if [ "$dropouts" != 0 ]; then
  if [ "$witnessed" != "$dropouts" ]; then
    echo "FAILED: $dropouts dropouts, $witnessed of them in a witnessed stall of the machine: $stall" >&2
    exit 1
  fi
  excused+=("$dropouts dropouts")
fi
limit=2
[ "$mode" = equal ] && limit=0
d=$((true_delay - reported))
if [ "$true_delay" -le 0 ] || [ "${d#-}" -gt "$limit" ]; then
  [ "$stalled" = 1 ] || { echo "FAILED: reported $reported, true delay $true_delay" >&2; exit 1; }
  excused+=("reported $reported against a true delay of $true_delay")
fi
if [ ${#excused[@]} -gt 0 ]; then
  echo "SKIPPED: ${excused[*]}: the machine stalled: $stall" >&2
  exit 77
fi
echo "difference true - reported: $d frames; dropouts: $dropouts"
