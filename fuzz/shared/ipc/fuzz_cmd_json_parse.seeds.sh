#!/usr/bin/env bash
# Writes the seeds of the JSON parser targets into the folder $1: texts nested far beyond the
# parsers' bound (which must be refused, never recursed into), one just within it, and a value
# followed by a NUL byte and junk. Generated, not stored: the deep ones are 200 kB each.
set -euo pipefail
out="$1"
mkdir -p "$out"
deep() { # depth open close
  local n="$1"
  head -c "$n" /dev/zero | tr '\0' "$2"
  printf 1
  head -c "$n" /dev/zero | tr '\0' "$3"
}
deep 100000 '[' ']' >"$out/deep_arrays_100000"
{ printf '{"devices":'; deep 100000 '[' ']'; printf '}'; } >"$out/deep_devices_100000"
head -c 100000 /dev/zero | tr '\0' '{' >"$out/deep_objects_100000"
deep 64 '[' ']' >"$out/deep_arrays_64"
printf '{"input":true}\0GARBAGE{{{' >"$out/nul_then_junk"
