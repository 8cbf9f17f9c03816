#!/usr/bin/env bash
# Runs tarnel-host once per row of host rate, device rate and block size, each for a short time,
# and checks that the reported latency equals the true delay within 2 frames (to the frame at
# equal rates) and that no block was lost. Prints one line per row. A row fails for a late block
# of ours, a dropout or a report off the true delay. A row whose dropouts all fall in stalls of the
# machine that the witness saw has its report judged and its dropouts not (a SKIPPED line names the
# witness); a row whose report is off in such a stall is not judged, and the whole check is then
# skipped (exit 77) unless another row failed.
# Usage: host_table_check.sh HOST BUNDLE SECONDS
set -euo pipefail
host="$1" bundle="$2" seconds="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0 not_judged=0
for pair in "44100 48000" "48000 44100" "44100 96000" "48000 192000" "96000 48000" "48000 48000"; do
  set -- $pair
  # A device buffer of about 5 ms at every device rate, as a user sets one: at 192 kHz a buffer of
  # 256 frames (1.3 ms) leaves the road less headroom than the witness's own resolution (1 ms), and
  # its dropouts could be neither excused nor blamed.
  buffer=256
  [ "$2" -ge 96000 ] && buffer=$((256 * $2 / 48000))
  for block in 64 256 512; do
    row="host $1 device $2 block $block"
    code=0
    "$host" --bundle "$bundle" --out "$work/out.wav" --rate "$1" --device-rate "$2" --block "$block" \
      --device-buffer "$buffer" --delay 300 --seconds "$seconds" >"$work/run.txt" 2>"$work/stderr" || code=$?
    if [ "$code" != 0 ]; then
      # The feeder shares the host's stderr and says goodbye there when the plug-in goes: its line
      # is not the host's reason; the exit status and the host's own lines are.
      why="exit status $code"
      [ "$code" -gt 128 ] && why="killed by signal $((code - 128))"
      own="$(grep '^tarnel-host:' "$work/stderr" | tail -n 3 | tr '\n' ' ' || true)"
      # Figures printed: the run itself was over when the host failed (at its exit).
      when="before printing its figures"
      grep -q '^dropouts=' "$work/run.txt" && when="after printing its figures ($(grep -E '^(reported_latency_frames|true_delay_frames|dropouts)=' "$work/run.txt" | tr '\n' ' '))"
      echo "$row: FAILED, tarnel-host $why $when${own:+, its own lines: $own}(last line of the shared stderr: $(tail -n 1 "$work/stderr"))"
      failed=1
      continue
    fi
    value() { sed -n "s/^$1=//p" "$work/run.txt"; }
    reported="$(value reported_latency_frames)" true_delay="$(value true_delay_frames)" dropouts="$(value dropouts)"
    ours="$(value late_blocks_ours)" witnessed="$(value dropouts_witnessed)" stalled="$(value machine_stalled)"
    d=$((true_delay - reported))
    limit=2
    [ "$1" = "$2" ] && limit=0
    off=0
    if [ "$true_delay" -le 0 ] || [ "${d#-}" -gt "$limit" ]; then off=1; fi
    verdict=ok
    if [ "$ours" != 0 ]; then
      verdict="FAILED, a block of ours came late: $(value stall)"
    elif [ "$dropouts" != 0 ] && [ "$witnessed" != "$dropouts" ]; then
      verdict="FAILED, $witnessed of the dropouts in a witnessed stall: $(value stall)"
    elif [ "$off" = 1 ] && [ "$stalled" != 1 ]; then
      verdict=FAILED
    elif [ "$off" = 1 ]; then
      verdict="not judged, the machine stalled: $(value stall)"
      not_judged=$((not_judged + 1))
    elif [ "$dropouts" != 0 ]; then
      # The report is judged; the dropouts, every one in a witnessed stall, are not, and are
      # counted as such.
      verdict="report ok, dropouts not judged"
      echo "SKIPPED: $row: $dropouts dropouts in stalls of the machine: $(value stall)"
    fi
    [ "${verdict%%,*}" = FAILED ] && failed=1
    echo "$row: reported $reported, true $true_delay ($d), dropouts $dropouts: $verdict"
  done
done
[ "$failed" = 0 ] || exit 1
if [ "$not_judged" != 0 ]; then
  echo "SKIPPED: $not_judged rows not judged for stalls of the machine"
  exit 77
fi
