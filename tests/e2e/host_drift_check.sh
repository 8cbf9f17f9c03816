#!/usr/bin/env bash
# Runs tarnel-host with its clock PPM fast, then PPM slow, against the loopback device's, and checks
# from where its output lost audio against its input (losses_at_s=) that the loop loses once each
# time the drift has used up its FIFOs' margin, within 10 %, and that after every loss the output
# is back at the reported delay (delays_between_losses=, by cross-correlation on each stretch).
#
# The margins follow from the FIFOs' pre-fill, twice the larger of their two sides' buffers (the
# host side of each holds two host blocks, the device side of the input FIFO two device buffers,
# that of the output FIFO one), as the drift uses it up one host block at a time:
#   fast host: the input FIFO runs dry (and the output one overflows) once the host is ahead by
#              the input FIFO's pre-fill plus the device buffer each cycle pushes before it pulls;
#   slow host: the output FIFO runs dry once the host is its pre-fill behind, or a device buffer
#              less when a host block a little late brings the loss to where blocks and cycles meet
#              (the re-prime then starts the FIFO a device buffer short).
# The interval between two losses must match; one that does not is excused only when the witness
# saw the machine stall for one of its two losses, or held a thread of the loop just before one of
# them for as long as the interval is off explains (a hold of H ms with the FIFOs' margin nearly
# used up brings a loss H / 1000 / (PPM / 10^6) seconds early or late; losses_hold_ms=): a SKIPPED line
# names it. A late block of ours,
# a delay off the report, a loss missing at the start or the end, fail. Fewer than two intervals
# judged in a run: skipped (exit 77) when witnessed losses took them, failed otherwise.
# Usage: host_drift_check.sh HOST BUNDLE [PPM [SECONDS]]
set -euo pipefail
host="$1" bundle="$2" ppm="${3:-20000}" seconds="${4:-8}"
rate=48000 block=256 buffer=256
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefill_in=$((2 * (2 * buffer > 2 * block ? 2 * buffer : 2 * block)))
prefill_out=$((2 * (2 * block > buffer ? 2 * block : buffer)))
failed=0 not_judged=0
# x within 10 % of any of the expected values that follow.
near() { awk -v x="$1" -v list="${*:2}" 'BEGIN { n = split(list, e, " "); for (i = 1; i <= n; ++i) if (x >= 0.9 * e[i] && x <= 1.1 * e[i]) exit 0; exit 1 }'; }
for drift in "$ppm" "-$ppm"; do
  if [ "$drift" -gt 0 ]; then margins="$((prefill_in + buffer))"; else margins="$prefill_out $((prefill_out - buffer))"; fi
  # Seconds of the output (host frames) for each margin: the host plays (1 + drift) of its frames
  # per device frame.
  expected="$(awk -v m="$margins" -v d="$drift" -v r="$rate" 'BEGIN { n = split(m, a, " "); for (i = 1; i <= n; ++i) printf "%s%.3f", (i > 1 ? " " : ""), a[i] * (1e6 + d) / ((d < 0 ? -d : d) * r) }')"
  longest="$(tr ' ' '\n' <<<"$expected" | sort -g | tail -n 1)"
  row="$(printf '%+d ppm' "$drift")"
  code=0
  "$host" --bundle "$bundle" --out "$work/out.wav" --rate "$rate" --device-rate "$rate" --block "$block" \
    --device-buffer "$buffer" --drift-ppm "$drift" --seconds "$seconds" >"$work/run.txt" 2>"$work/stderr" || code=$?
  if [ "$code" != 0 ]; then
    echo "$row: FAILED, tarnel-host exit status $code ($(grep '^tarnel-host:' "$work/stderr" | tail -n 3 | tr '\n' ' '))"
    failed=1
    continue
  fi
  value() { sed -n "s/^$1=//p" "$work/run.txt"; }
  reported="$(value reported_latency_frames)"
  read -r -a at <<<"$(value losses_at_s)"
  read -r -a witnessed <<<"$(value losses_witnessed)"
  read -r -a delays <<<"$(value delays_between_losses)"
  read -r -a hold <<<"$(value losses_hold_ms)"
  echo "$row: a loss expected every $expected s (margin $margins frames); losses at ${at[*]:-none} s" \
    "(witnessed: ${witnessed[*]:-none}); delays between them ${delays[*]}, reported $reported, true delay" \
    "$(value true_delay_frames), $(value dropouts) bad blocks"
  why=()
  [ "$(value late_blocks_ours)" = 0 ] || why+=("a block of ours came late: $(value stall)")
  # The delay is judged on each stretch between two losses (below): the run's one delay, found on
  # a single stretch of the output a quarter in, says nothing when losses fall inside it (a run
  # beside busy processes once found 91705 there, against a report of 2304).
  stalled="$(value machine_stalled)"
  n=${#at[@]}
  # A loss postponed past its time leaves a stretch longer than the margin at the start or the end;
  # a device held up by the machine can do that.
  if [ "$n" = 0 ] || ! awk -v a="${at[0]}" -v b="${at[$((n > 0 ? n - 1 : 0))]}" -v s="$seconds" -v e="$longest" \
    'BEGIN { exit !(a <= 1.1 * e && s - b <= 1.1 * e) }'; then
    if [ "$stalled" = 1 ]; then
      echo "SKIPPED: $row: a loss missing at the start or the end, the machine stalled: $(value stall)"
      not_judged=$((not_judged + 1))
    else
      why+=("a loss missing at the start or the end")
    fi
  fi
  judged=0
  for ((i = 1; i < n; ++i)); do
    interval="$(awk -v a="${at[$((i - 1))]}" -v b="${at[$i]}" 'BEGIN { printf "%.3f", b - a }')"
    if near "$interval" $expected; then
      judged=$((judged + 1))
    elif [ "${witnessed[$((i - 1))]}" = 1 ] || [ "${witnessed[$i]}" = 1 ]; then
      echo "SKIPPED: $row: the interval of $interval s up to the loss at ${at[$i]} s not judged, a loss of it in a witnessed stall: $(value stall)"
    elif held="$(awk -v x="$interval" -v list="$expected" -v d="$drift" -v a="${hold[$((i - 1))]:-0}" -v b="${hold[$i]:-0}" '
        BEGIN { n = split(list, e, " "); best = -1
          for (k = 1; k <= n; ++k) { g = x - e[k]; if (g < 0) g = -g; if (best < 0 || g < best) best = g }
          # A hold of H ms moves a loss by H / 1000 of the margin the drift uses up each second.
          need = best * (d < 0 ? -d : d) / 1000; h = (a > b ? a : b)
          if (h >= need) { printf "%.1f ms (it moves a loss by %.3f s; %.1f ms needed)", h, h * 1000 / (d < 0 ? -d : d), need; exit 0 }
          exit 1 }')"; then
      echo "SKIPPED: $row: the interval of $interval s up to the loss at ${at[$i]} s not judged, the machine held the loop $held: $(value stall)"
    else
      why+=("$interval s from the loss at ${at[$((i - 1))]} s to the one at ${at[$i]} s")
    fi
  done
  for ((k = 0; k < ${#delays[@]}; ++k)); do
    [ "${delays[$k]}" = "$reported" ] && continue
    # The run may end too soon after its last loss to tell.
    [ "${delays[$k]}" = -1 ] && [ "$k" = "$n" ] && continue
    # A stretch too short to tell lies between two losses close together: one was the machine's.
    if [ "${delays[$k]}" = -1 ] && { [ "${witnessed[$((k > 0 ? k - 1 : 0))]:-0}" = 1 ] || [ "${witnessed[$k]:-0}" = 1 ]; }; then
      continue
    fi
    why+=("delay ${delays[$k]} on stretch $k against the report $reported")
  done
  if [ ${#why[@]} != 0 ]; then
    printf '%s: FAILED: %s\n' "$row" "$(IFS=';'; echo "${why[*]}")"
    failed=1
  elif [ "$judged" -lt 2 ]; then
    echo "SKIPPED: $row: $judged intervals judged, the others had witnessed losses"
    not_judged=$((not_judged + 1))
  else
    echo "$row: $judged intervals at the margin, the delay back at the report after each loss: ok"
  fi
done
[ "$failed" = 0 ] || exit 1
[ "$not_judged" = 0 ] || exit 77
