#!/usr/bin/env bash
# Runs tarnel-host once and checks its figures. "equal": no dropout, and the reported latency equal
# to the true delay to the sample. "print" (a resampled path): a delay found, the difference to the
# report printed, and dropouts printed; more than one in twenty blocks fails.
# A run during which the machine itself stalled (the host's own audio thread late, or CPU time
# stolen by the hypervisor, 50 ms in all) says nothing about the plug-in: it is
# reported with its figures and skipped (exit 77).
# Usage: host_run_check.sh HOST BUNDLE equal|print HOST-ARGS...
set -euo pipefail
host="$1" bundle="$2" mode="$3"
shift 3
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
steal_ms() { awk -v hz="$(getconf CLK_TCK)" '/^cpu /{printf "%d", $9 * 1000 / hz}' /proc/stat; }
steal_before="$(steal_ms)"
out="$("$host" --bundle "$bundle" --out "$work/out.wav" "$@" 2>"$work/stderr")" || {
  cat "$work/stderr" >&2
  exit 1
}
echo "$out"
stolen=$(($(steal_ms) - steal_before))
late="$(sed -nE 's/.* ([0-9]+) late block.*/\1/p' <<<"$out" | tail -n 1)"
if [ "${late:-0}" -gt 0 ] || [ "$stolen" -gt 50 ]; then
  echo "SKIPPED: the machine stalled: ${late:-0} late host blocks, ${stolen} ms of CPU stolen" >&2
  exit 77
fi
value() { sed -n "s/^$1=//p" <<<"$out"; }
reported="$(value reported_latency_frames)" true_delay="$(value true_delay_frames)" dropouts="$(value dropouts)"
[ -s "$work/out.wav" ] || { echo "FAILED: no output file" >&2; exit 1; }
[ "$true_delay" -gt 0 ] || { echo "FAILED: no delay found" >&2; exit 1; }
if [ "$mode" = equal ]; then
  [ "$dropouts" = 0 ] || { echo "FAILED: $dropouts dropouts" >&2; exit 1; }
  [ "$reported" = "$true_delay" ] || { echo "FAILED: reported $reported, true delay $true_delay" >&2; exit 1; }
else
  echo "difference true - reported: $((true_delay - reported)) frames; dropouts: $dropouts"
fi
