#!/usr/bin/env bash
# Writes the seeds of fuzz_audio_file into the folder $1: plain WAV and AIFF files of each depth and
# kind the readers convert, and the files that once crashed, hung or filled memory behind the
# player's checks (at a size the fuzzer reads whole: a text sub-chunk of 0 bytes before 32 kB
# instead of 1 GB).
set -euo pipefail
out="$1"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

hex() { printf "\\x$(printf %02x "$1")"; }
le16() { hex $(($1 & 255)); hex $(($1 >> 8 & 255)); }
le32() { le16 $(($1 & 65535)); le16 $(($1 >> 16 & 65535)); }
be16() { hex $(($1 >> 8 & 255)); hex $(($1 & 255)); }
be32() { be16 $(($1 >> 16 & 65535)); be16 $(($1 & 65535)); }
bytes() { head -c "$1" /dev/zero | tr '\0' "${2:-\000}"; }

# chunk ID [CLAIMED] < BODY: a little-endian chunk of standard input, claiming CLAIMED bytes when given.
chunk() {
  cat >"$tmp/body"
  local n; n=$(stat -c %s "$tmp/body")
  printf %s "$1"; le32 "${2:-$n}"; cat "$tmp/body"
  if [ $((n % 2)) = 1 ]; then printf '\0'; fi
}
# riff NAME < CHUNKS
riff() {
  cat >"$tmp/chunks"
  { printf RIFF; le32 $(($(stat -c %s "$tmp/chunks") + 4)); printf WAVE; cat "$tmp/chunks"; } >"$out/$1"
}
# fmt TAG CHANNELS RATE BITS
fmt() { { le16 "$1"; le16 "$2"; le32 "$3"; le32 $(($3 * $2 * $4 / 8)); le16 $(($2 * $4 / 8)); le16 "$4"; } | chunk "fmt "; }
data() { bytes "$1" "${2:-\021}" | chunk data; }
# aiff NAME CHANNELS FRAMES BITS EXTRA_FILE DATA_BYTES [COMPRESSION]
aiff() {
  {
    if [ -n "${7:-}" ]; then printf COMM; be32 22; else printf COMM; be32 18; fi
    be16 "$2"; be32 "$3"; be16 "$4"; printf '\x40\x0e\xbb\x80\0\0\0\0\0\0'
    if [ -n "${7:-}" ]; then printf %s "$7"; fi
    cat "$5"
    printf SSND; be32 $(($6 + 8)); be32 0; be32 0; bytes "$6" '\001'
  } >"$tmp/form"
  local kind=AIFF; [ -n "${7:-}" ] && kind=AIFC
  { printf FORM; be32 $(($(stat -c %s "$tmp/form") + 4)); printf %s "$kind"; cat "$tmp/form"; } >"$out/$1"
}

# Files that play.
{ fmt 1 2 48000 16; data 19200; } | riff pcm16_stereo.wav
{ fmt 1 1 44100 24; data 13230; } | riff pcm24_mono.wav
{ fmt 1 1 8000 8; data 800; } | riff pcm8_8000.wav
{ fmt 1 2 384000 32; data 38400; } | riff pcm32_384000.wav
{ fmt 3 2 48000 32; data 38400 '\000'; } | riff float_stereo.wav
{ fmt 1 1 48000 16; { printf INFO; printf INAM; le32 4; printf name; } | chunk LIST;
  { printf adtl; printf labl; le32 8; le32 1; printf 'abc\0'; printf ltxt; le32 20; bytes 20; } | chunk LIST;
  printf '<a><b>x</b></a>' | chunk iXML; data 9600; } | riff markers.wav
: >"$tmp/none"; aiff pcm16.aiff 1 4800 16 "$tmp/none" 9600
aiff sowt.aiff 2 2400 16 "$tmp/none" 9600 sowt
aiff fl32.aiff 1 2400 32 "$tmp/none" 9600 fl32
{ printf MARK; be32 10; be16 1; be16 1; be32 0; printf '\x02ab'; } >"$tmp/mark"
aiff marked.aiff 1 4800 16 "$tmp/mark" 9600

# Files that once got past the player's checks or reached the readers unchecked.
{ fmt 1 1 48000 16; { printf adtl; printf labl; le32 0; } | chunk LIST; data 32768 '\000'; } | riff labl_0_bytes.wav
{ fmt 1 1 48000 16; { printf adtl; for _ in $(seq 4000); do printf 'labl\0\0\0\0'; done; } | chunk LIST; data 9600; } | riff labl_0_bytes_4000.wav
{ fmt 1 1 48000 16; { printf adtl; printf ltxt; le32 8; bytes 8; } | chunk LIST; data 9600; } | riff ltxt_8_bytes.wav
{ fmt 1 1 48000 16; { printf adtl; printf labl; le32 60000; printf abcd; } | chunk LIST; data 9600; } | riff labl_past_list.wav
{ fmt 1 1 48000 7; data 9600; } | riff pcm7.wav
{ fmt 1 2881 48000 16; data 11524; } | riff channels_2881.wav
{ fmt 1 1921 48000 24; data 11526; } | riff channels_1921_24bit.wav
{ fmt 1 2 48000 16; printf data; le32 4294967295; bytes 19200 '\020'; } | riff data_0xffffffff.wav
{ fmt 1 1 1 16; data 9600; } | riff rate_1.wav
{ fmt 1 1 2000000000 16; data 9600; } | riff rate_2e9.wav
{ fmt 1 1 7999 16; data 9600; } | riff rate_7999.wav
{ fmt 1 1 384001 16; data 9600; } | riff rate_384001.wav
{ fmt 1 1 48000 16; for _ in $(seq 5000); do printf 'LIST\0\0\0\0'; done; data 9600; } | riff lists_5000.wav
{ fmt 1 1 48000 16; { for _ in $(seq 10000); do printf '<a>'; done; } | chunk iXML; data 96; } | riff ixml_nested.wav
{ fmt 1 1 48000 16; printf '<a><b>x</b\xc2\xc8/a>' | chunk iXML; data 96; } | riff ixml_not_utf8.wav
{ fmt 1 1 48000 16; printf '<!DOCTYPE a [<!ENTITY e $&e;">]><a>&e;</a>' | chunk iXML; data 96; } | riff ixml_entity_names_itself.wav
{ printf MARK; be32 2; be16 65535; } >"$tmp/mark"
aiff mark_past_its_end.aiff 1 4800 16 "$tmp/mark" 9600
{ printf cate; be32 5; printf '\0\0\0\0A\0'; } >"$tmp/cate"
aiff cate_inside_a_tag.aiff 1 4800 16 "$tmp/cate" 9600
{ printf cate; be32 2; printf '\0\0'; } >"$tmp/cate"
aiff cate_2_bytes.aiff 1 4800 16 "$tmp/cate" 9600
aiff pcm7.aiff 1 4800 7 "$tmp/none" 9600
aiff channels_2881.aiff 2881 2 16 "$tmp/none" 11524
