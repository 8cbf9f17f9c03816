#!/usr/bin/env bash
# Writes the seeds of config.json too large to commit into the folder $1: nesting 100000 deep, as a
# value and at the top.
set -euo pipefail
out="$1"
mkdir -p "$out"
{ printf '{"lgr_file": "stderr", "x": '; head -c 100000 /dev/zero | tr '\0' '['; head -c 100000 /dev/zero | tr '\0' ']'; printf '}'; } >"$out/deep_value_100000"
head -c 100000 /dev/zero | tr '\0' '{' >"$out/deep_objects_100000"
