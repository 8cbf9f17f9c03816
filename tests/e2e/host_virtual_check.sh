#!/usr/bin/env bash
# Runs the test audio server with the Tarnel IO driver, its device's input looped to its output,
# and tarnel-host --virtual through it; checks no dropout and a true delay of at least one device
# buffer. A run in which the server or the host fell behind (their own late counts) proves nothing
# about continuity: it is repeated, up to three runs, and the test is skipped (77) when none was
# clean.
# With FRAMES (the server's buffer, 512 by default) the report must also equal the true delay
# within 2 frames; with CHANGE (S:N) the server's buffer becomes N frames S seconds into its IO,
# before the stretch that the host measures its delay in, and the report must follow it (the
# blocks before the change are played at the old delay: dropouts are not counted then).
# Usage: host_virtual_check.sh SERVER DRIVER HOST BUNDLE [FRAMES [CHANGE]]
set -uo pipefail
server="$1" driver="$2" host="$3" bundle="$4" frames="${5:-512}" change="${6:-}"
change_args=()
[ -n "$change" ] && change_args=(--frames-change "$change")
work="$(mktemp -d)"
export TARNEL_IO_INSTANCE="hv$$"
srv_pid=""
cleanup() {
  [ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null
  rm -rf "$work" "/dev/shm/tarnel_io.shrd_data.$TARNEL_IO_INSTANCE" "/tmp/com.veltrona.tarnel.driver.client_socket.$TARNEL_IO_INSTANCE"
}
trap cleanup EXIT
for attempt in 1 2 3; do
  "$server" --driver "$driver" --run-io --loop --rate 44100 --frames "$frames" "${change_args[@]}" --stats --seconds 14 >"$work/srv" 2>&1 &
  srv_pid=$!
  for _ in $(seq 100); do grep -q '^ready' "$work/srv" && break; sleep 0.05; done
  grep -q '^ready' "$work/srv" || { echo "FAILED: the server did not start"; cat "$work/srv"; exit 1; }
  out="$("$host" --bundle "$bundle" --out "$work/out.wav" --virtual --rate 44100 --block 256 --seconds 10 2>"$work/stderr")" || {
    cat "$work/stderr" >&2
    exit 1
  }
  wait "$srv_pid"
  srv_pid=""
  echo "$out"
  cat "$work/srv"
  value() { sed -n "s/^$1=//p" <<<"$out"; }
  true_delay="$(value true_delay_frames)" dropouts="$(value dropouts)"
  srv_late="$(sed -n 's/.*late_cycles=\([0-9]*\).*/\1/p' "$work/srv")"
  host_late="$(sed -n 's/.*, \([0-9]*\) late block.*/\1/p' <<<"$out")"
  if [ "${srv_late:-1}" != 0 ] || [ "${host_late:-1}" != 0 ]; then
    echo "run $attempt: server late cycles ${srv_late:-?}, host late blocks ${host_late:-?}: repeated"
    continue
  fi
  [ -n "$change" ] || [ "$dropouts" = 0 ] || { echo "FAILED: $dropouts dropouts" >&2; exit 1; }
  [ "$true_delay" -ge "$frames" ] || { echo "FAILED: true delay $true_delay" >&2; exit 1; }
  reported="$(value reported_latency_frames)"
  off=$((true_delay - reported))
  [ "${off#-}" -le 2 ] || { echo "FAILED: reported $reported, true delay $true_delay" >&2; exit 1; }
  exit 0
done
echo "SKIPPED: the server or the host fell behind in every run"
exit 77
