#!/usr/bin/env bash
# What another local process can do to the Tarnel IO device's shared memory, done from outside
# while the test audio server runs IO and tarnel-host --virtual plays through it: truncate or grow
# the object, overwrite its header, its mutex, its sample times and frame counts, its rings. Both
# processes must live to the end of their run and exit 0, each action may leave at most one log
# line per end, and the host's output must be back at the reported delay within a second of the
# last action (a later loss is skipped only when the witness saw the machine stall).
# Usage: host_virtual_hostile_check.sh SERVER DRIVER HOST BUNDLE
set -uo pipefail
server="$1" driver="$2" host="$3" bundle="$4"
seconds=14
work="$(mktemp -d)"
export TARNEL_IO_INSTANCE="hh$$"
export TARNEL_SYSLOG_FILE="$work/syslog"
shm="/dev/shm/tarnel_io.shrd_data.$TARNEL_IO_INSTANCE"
srv_pid="" host_pid=""
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null
  [ -n "$srv_pid" ] && kill "$srv_pid" 2>/dev/null
  rm -rf "$work" "$shm" "/tmp/com.veltrona.tarnel.driver.client_socket.$TARNEL_IO_INSTANCE"
}
trap cleanup EXIT

"$server" --driver "$driver" --run-io --loop --rate 44100 --frames 512 --seconds $((seconds + 6)) >"$work/srv" 2>&1 &
srv_pid=$!
for _ in $(seq 100); do grep -q '^ready' "$work/srv" && break; sleep 0.05; done
grep -q '^ready' "$work/srv" || { echo "FAILED: the server did not start"; cat "$work/srv"; exit 1; }
TARNEL_HOST_ROAD_PIDS="$srv_pid" "$host" --bundle "$bundle" --out "$work/out.wav" --virtual --rate 44100 --block 256 \
  --device-buffer 512 --seconds "$seconds" >"$work/host" 2>"$work/stderr" &
host_pid=$!

# Bytes at an offset of the object, written through a descriptor of the stranger's own.
at() { dd of="$shm" bs=65536 seek="$(($1))" oflag=seek_bytes conv=notrunc status=none 2>/dev/null; }
# Keeps doing "$@" for 300 ms, as a stranger that writes while IO runs.
meanwhile() {
  local end=$((${EPOCHREALTIME/./} + 300000))
  while [ "${EPOCHREALTIME/./}" -lt "$end" ]; do "$@"; done
}
# 2^15 copies of one 4-byte sample: one ring of both channels (128 KiB).
ring_of() {
  printf "$1" >"$work/ring"
  for _ in $(seq 15); do cat "$work/ring" "$work/ring" >"$work/ring2" && mv "$work/ring2" "$work/ring"; done
  cat "$work/ring"
}
ring_of '\x00\x00\xc0\x7f' >"$work/nan"
ring_of '\x00\x00\x80\xff' >"$work/ninf"
put_times() { printf "$1" | at 0x40048; printf "$1" | at 0x40050; }
random_times() { head -c 24 /dev/urandom | at 0x40048; }
nan_out() { at 0x20000 <"$work/nan"; }
log_lines() { if [ -f "$work/syslog" ]; then wc -l <"$work/syslog"; else echo 0; fi; }

actions=(
  "truncate to 0|truncate -s 0 $shm"
  "truncate to half|truncate -s 262144 $shm"
  "grow to twice|truncate -s 1048576 $shm"
  "random bytes over the header|head -c 56 /dev/urandom | at 0x40040"
  "mutex word = a dead thread|printf '\xff\xff\xff\x3f' | at 0x40000"
  "random bytes in the mutex|head -c 64 /dev/urandom | at 0x40000"
  "ready magic cleared|printf '\0\0\0\0' | at 0x40070"
  "sample times = 2^63|meanwhile put_times '\0\0\0\0\0\0\0\x80'"
  "sample times = 2^63 - 1|meanwhile put_times '\xff\xff\xff\xff\xff\xff\xff\x7f'"
  "sample times = -2^63 + 1|meanwhile put_times '\x01\0\0\0\0\0\0\x80'"
  "random sample times and frame counts|meanwhile random_times"
  "NaN and -inf in the rings|at 0 <$work/nan; at 0x20000 <$work/ninf; meanwhile nan_out"
)
# The host's audio thread takes its real-time priority as its loop starts: the output's time 0.
# (Its stall witness and road watch run at SCHED_FIFO too, above every thread of the road.)
policy_of() { sed 's/.*) //' "/proc/$host_pid/task/$1/stat" 2>/dev/null | awk '{print $39 ":" $38}'; }
loop_started() {
  local t p
  for t in /proc/"$host_pid"/task/*; do
    t="${t##*/}"
    [ "$t" != "$host_pid" ] && [ "$(cat "/proc/$host_pid/task/$t/comm" 2>/dev/null)" = tarnel-host ] || continue
    p="$(policy_of "$t")"
    [ "${p%%:*}" = 1 ] && [ "${p#*:}" -lt 75 ] && return 0
  done
  return 1
}
for _ in $(seq 600); do loop_started && break; kill -0 "$host_pid" 2>/dev/null || break; sleep 0.05; done
loop_started || { echo "FAILED: the host's loop did not start"; cat "$work/stderr"; exit 1; }
started_us=${EPOCHREALTIME/./}
sleep 1
for a in "${actions[@]}"; do
  name="${a%%|*}"
  before=$(log_lines)
  eval "${a#*|}"
  sleep 0.45
  kill -0 "$host_pid" 2>/dev/null || { echo "FAILED: the host died at \"$name\""; break; }
  kill -0 "$srv_pid" 2>/dev/null || { echo "FAILED: the server died at \"$name\""; break; }
  after=$(log_lines)
  echo "$name: $((after - before)) log line(s)"
  sed -n "$((before + 1)),${after}p" "$work/syslog" 2>/dev/null | sed 's/^/  /'
  [ $((after - before)) -le 2 ] || { echo "FAILED: \"$name\" left more than one line per end"; exit 1; }
done

# Seconds into the output when the last action was done (the loop's start was seen a little late).
done_s=$(awk -v a="$started_us" -v b="${EPOCHREALTIME/./}" 'BEGIN { printf "%.3f", (b - a) / 1e6 + 0.1 }')
wait "$host_pid"
host_rc=$?
host_pid=""
wait "$srv_pid"
srv_rc=$?
srv_pid=""
out="$(cat "$work/host")"
echo "$out"
tail -n 3 "$work/srv"
echo "host exit $host_rc, server exit $srv_rc"
[ "$host_rc" = 0 ] || { cat "$work/stderr" >&2; echo "FAILED: the host exited $host_rc"; exit 1; }
[ "$srv_rc" = 0 ] || { echo "FAILED: the server exited $srv_rc"; exit 1; }
value() { sed -n "s/^$1=//p" <<<"$out"; }
reported="$(value reported_latency_frames)"
delays=($(value delays_between_losses)) losses=($(value losses_at_s)) witnessed=($(value losses_witnessed))
[ -n "$reported" ] && [ ${#delays[@]} -gt 0 ] || { echo "FAILED: no figures from the host"; exit 1; }
last_delay="${delays[-1]}"
echo "the actions ended ${done_s} s into the output"
awk -v d="$done_s" -v s="$seconds" 'BEGIN { exit !(d + 2 < s) }' ||
  { echo "FAILED: the actions took until ${done_s} s of the ${seconds} s run: nothing left to judge"; exit 1; }
# Audio is back within a second of the last action. A later loss fails unless the witness saw the
# machine stall there; a witnessed one is remembered, so that the delay is still judged.
stalled=""
for i in "${!losses[@]}"; do
  awk -v t="${losses[$i]}" -v d="$done_s" 'BEGIN { exit !(t > d + 1) }' || continue
  if [ "${witnessed[$i]:-0}" != 1 ]; then
    echo "FAILED: a loss at ${losses[$i]} s, after the actions had ended: $(value stall)"
    exit 1
  fi
  [ -n "$stalled" ] || stalled="${losses[$i]}"
done
# The output after the last loss is at the reported delay. After a witnessed loss the rest of the
# run can be too short to measure (-1): that stretch is not judged.
if [ "$last_delay" = -1 ] && [ -n "$stalled" ]; then
  echo "SKIPPED: a loss at ${stalled} s after the actions, in a stall of the machine, left too little to measure: $(value stall)"
  exit 77
fi
off=$((last_delay - reported))
[ "${off#-}" -le 2 ] || { echo "FAILED: the output came back at $last_delay frames, the report is $reported"; exit 1; }
if [ -n "$stalled" ]; then
  echo "SKIPPED: a loss at ${stalled} s after the actions, in a stall of the machine: $(value stall)"
  exit 77
fi
