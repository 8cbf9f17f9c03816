#!/usr/bin/env bash
# Writes the seeds of fuzz_state_chunk into the folder $1: chunks as a host hands them over (8
# bytes of little-endian length, then the text), among them every kind of chunk that once got past
# the restore's checks.
set -euo pipefail
out="$1"
mkdir -p "$out"

# chunk NAME TEXT [LENGTH]: the text behind its length field (LENGTH, when given, instead).
chunk() {
  local name=$1 text=$2 length=${3:-${#2}}
  {
    printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x\\x%02x' \
      $((length & 255)) $((length >> 8 & 255)) $((length >> 16 & 255)) $((length >> 24 & 255)) \
      $((length >> 32 & 255)) $((length >> 40 & 255)) $((length >> 48 & 255)) $((length >> 56 & 255)))"
    printf '%s' "$text"
  } >"$out/$name"
}

chunk saved_instance '{"daw_input_mute":false,"ext_input_api_name":"","ext_input_dev_buff_size":0,"ext_input_dev_ch_type":"Mono","ext_input_dev_channels":"Channel 1","ext_input_dev_name":"None","ext_output_api_name":"","ext_output_dev_buff_size":0,"ext_output_dev_ch_type":"Mono","ext_output_dev_channels":"Channel 1","ext_output_dev_name":"None","external_input_mute":false,"external_output_mute":false,"input_delay":0,"local_path_thru":false,"midi_clock":120.0,"midi_output_device":"None","midi_sync_to_host":false,"output_delay":0,"user_latency":0,"user_latency_used":false}'
chunk loop_paths '{"ext_input_dev_name":"Loop","ext_input_dev_ch_type":"Stereo","ext_input_dev_channels":"Input 1-2","ext_output_dev_name":"Other","ext_output_dev_ch_type":"Stereo","ext_output_dev_channels":"Output 3-4"}'
chunk channel_int_max '{"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 2147483647"}'
chunk channel_int_min '{"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 1--2147483648"}'
chunk channel_beyond_device '{"ext_input_dev_name":"Loop","ext_input_dev_channels":"Input 3"}'
chunk channel_hex '{"ext_output_dev_channels":"Output 0x2"}'
chunk user_latency_int_max '{"user_latency":2147483647,"user_latency_used":true}'
chunk delays_far '{"input_delay":1e300,"output_delay":-1e300,"user_latency":-2147483648}'
chunk length_refused '{"local_path_thru":true}' 2147483649
chunk length_beyond_bytes '{"local_path_thru":true}' 2147483648
chunk cut_text '{"local_path_thru":tr'
chunk nul_then_junk "$(printf '{"user_latency":5}')" 40
printf '\0GARBAGE{{{' >>"$out/nul_then_junk"
chunk midi_clock_types '{"midi_clock":"x","midi_output_device":7,"midi_sync_to_host":1}'
# The wrapper's trailer behind a chunk, claiming 2^32 + 10 bytes (the wrapper strips it first; here
# it is what follows the text).
chunk trailer_claims_too_much '{"user_latency":5}'
printf '\0\0\0\0\0\0\0\0xxxxxxxxxx\x0a\0\0\0\x01\0\0\0JUCEPrivateData' >>"$out/trailer_claims_too_much"
{ printf '\xa0\x86\x01\0\0\0\0\0'; head -c 100000 /dev/zero | tr '\0' '['; } >"$out/deep_arrays_100000"
