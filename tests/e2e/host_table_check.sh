#!/usr/bin/env bash
# Runs tarnel-host once per row of host rate, device rate and block size, each for a short time,
# and checks that the reported latency equals the true delay within 2 frames (to the frame at
# equal rates). Prints one line per row.
# Usage: host_table_check.sh HOST BUNDLE SECONDS
set -euo pipefail
host="$1" bundle="$2" seconds="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
for pair in "44100 48000" "48000 44100" "44100 96000" "48000 192000" "96000 48000" "48000 48000"; do
  set -- $pair
  for block in 64 256 512; do
    if ! "$host" --bundle "$bundle" --out "$work/out.wav" --rate "$1" --device-rate "$2" --block "$block" \
        --delay 300 --seconds "$seconds" >"$work/run.txt" 2>"$work/stderr"; then
      echo "host $1 device $2 block $block: FAILED, tarnel-host: $(tail -n 1 "$work/stderr")"
      failed=1
      continue
    fi
    reported="$(sed -n 's/^reported_latency_frames=//p' "$work/run.txt")"
    true_delay="$(sed -n 's/^true_delay_frames=//p' "$work/run.txt")"
    dropouts="$(sed -n 's/^dropouts=//p' "$work/run.txt")"
    d=$((true_delay - reported))
    limit=2
    [ "$1" = "$2" ] && limit=0
    verdict=ok
    if [ "$true_delay" -le 0 ] || [ "${d#-}" -gt "$limit" ]; then verdict=FAILED; failed=1; fi
    echo "host $1 device $2 block $block: reported $reported, true $true_delay ($d), dropouts $dropouts: $verdict"
  done
done
exit "$failed"
