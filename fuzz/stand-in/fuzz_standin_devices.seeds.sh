#!/usr/bin/env bash
# The devices file is JSON: it starts from the JSON parser's seeds (texts nested far beyond the
# parser's bound, a NUL byte followed by junk).
exec "$(dirname "$0")/../shared/ipc/fuzz_cmd_json_parse.seeds.sh" "$@"
