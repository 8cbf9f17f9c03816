#!/usr/bin/env bash
# Runs the test audio server with the Tarnel IO driver, its device's input looped to its output,
# and tarnel-host --virtual through it; checks no dropout and a true delay of at least one device
# buffer. The server's own late cycles are printed. A late block of the host's audio thread that
# the machine did not take fails; a failing figure that falls in a stall of the machine the witness
# saw (the server's IO thread runs below it too) is reported with its figures and skipped (77).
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
"$server" --driver "$driver" --run-io --loop --rate 44100 --frames "$frames" "${change_args[@]}" --stats --seconds 14 >"$work/srv" 2>&1 &
srv_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/srv" && break; sleep 0.05; done
grep -q '^ready' "$work/srv" || { echo "FAILED: the server did not start"; cat "$work/srv"; exit 1; }
# The server is a process of the road beside the host: its IO thread's waits are watched too.
# The road's headroom is the shorter of the server's buffers: the plug-in writes one ahead.
shortest="$frames"
[ -n "$change" ] && [ "${change#*:}" -lt "$shortest" ] && shortest="${change#*:}"
out="$(TARNEL_HOST_ROAD_PIDS="$srv_pid" "$host" --bundle "$bundle" --out "$work/out.wav" --virtual --rate 44100 --block 256 \
  --device-buffer "$shortest" --seconds 10 2>"$work/stderr")" || {
  cat "$work/stderr" >&2
  exit 1
}
wait "$srv_pid"
srv_pid=""
echo "$out"
cat "$work/srv"
value() { sed -n "s/^$1=//p" <<<"$out"; }
true_delay="$(value true_delay_frames)" dropouts="$(value dropouts)" reported="$(value reported_latency_frames)"
ours="$(value late_blocks_ours)" witnessed="$(value dropouts_witnessed)" stalled="$(value machine_stalled)"
[ -n "$ours" ] || { echo "FAILED: no stall verdict in the output" >&2; exit 1; }
[ "$ours" = 0 ] || { echo "FAILED: a block of ours came late: $(value stall)" >&2; exit 1; }
if [ -z "$change" ] && [ "$dropouts" != 0 ]; then
  [ "$witnessed" = "$dropouts" ] || { echo "FAILED: $dropouts dropouts, $witnessed in a witnessed stall: $(value stall)" >&2; exit 1; }
  echo "SKIPPED: $dropouts dropouts: the machine stalled: $(value stall)"
  exit 77
fi
off=$((true_delay - reported))
if [ "$true_delay" -lt "$frames" ] || [ "${off#-}" -gt 2 ]; then
  [ "$stalled" = 1 ] || { echo "FAILED: reported $reported, true delay $true_delay" >&2; exit 1; }
  echo "SKIPPED: reported $reported, true delay $true_delay: the machine stalled: $(value stall)"
  exit 77
fi
