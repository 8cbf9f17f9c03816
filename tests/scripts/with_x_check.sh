#!/usr/bin/env bash
# Four runs of scripts/with-x at once: each gets a display of its own, none of them :0 (where a
# program without DISPLAY looks, and would reach another test's server and die when it ends).
# Usage: with_x_check.sh WITH_X
set -uo pipefail
with_x="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
pids=()
for i in 1 2 3 4; do
  "$with_x" sh -c "echo \"\$DISPLAY\" >'$work/$i'; sleep 1" 2>"$work/err$i" &
  pids+=($!)
done
failed=0
for i in 1 2 3 4; do
  wait "${pids[$((i - 1))]}" || { echo "FAILED: run $i: $(cat "$work/err$i")"; failed=1; }
done
[ "$failed" = 0 ] || exit 1
displays="$(cat "$work"/[1-4] | sort)"
echo "displays:" $displays
[ "$(sort -u <<<"$displays" | wc -l)" = 4 ] || { echo "FAILED: two runs shared a display"; exit 1; }
grep -qx ':0' <<<"$displays" && { echo "FAILED: a run took :0"; exit 1; }
exit 0
