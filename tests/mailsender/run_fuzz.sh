#!/usr/bin/env bash
# The mail text fuzzer, 20 s by default (see tests/support/fuzz.sh).
#   run_fuzz.sh SOURCE_ROOT THIS_DIR OUTPUT_DIR
set -euo pipefail
src=$1 here=$2 out=$3
mkdir -p "$out/corpus"
printf 'Fax to Berlin' >"$out/corpus/seed-plain"
printf 'Line one\r\nBcc: x@y' >"$out/corpus/seed-break"
printf 'F\xc3\xbcr J\xc3\xbcrgen \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac =?UTF-8?B?SGk=?=' >"$out/corpus/seed-utf8"
printf '[::1]' >"$out/corpus/seed-v6"
printf 'From here =3D\r\n.' >"$out/corpus/seed-from"
exec bash "$here/../support/fuzz.sh" "$out" 20 2048 "$src/mailsender:$src/common" "$here/mail_header_fuzz.cpp" \
  "$src/mailsender/mail_format.cpp" "$src/common/base64.cpp"
