#!/usr/bin/env bash
# Builds the mail header fuzzer with clang's libFuzzer on the host and runs it for a bounded time
# (KESTROVA_FUZZ_SECONDS, default 20). A crash, a hang or a failed check fails the test.
#   run_fuzz.sh MAILSENDER_SOURCE_DIR THIS_DIR OUTPUT_DIR
set -euo pipefail
src=$1 here=$2 out=$3
seconds=${KESTROVA_FUZZ_SECONDS:-20}
mkdir -p "$out/corpus" "$out/artifacts"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$src" \
  "$here/mail_header_fuzz.cpp" "$src/mail_format.cpp" -o "$out/mail_header_fuzz"
printf 'Fax to Berlin' >"$out/corpus/seed-plain"
printf 'Line one\r\nBcc: x@y' >"$out/corpus/seed-break"
printf 'F\xc3\xbcr J\xc3\xbcrgen \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac =?UTF-8?B?SGk=?=' >"$out/corpus/seed-utf8"
printf '[::1]' >"$out/corpus/seed-v6"
cd "$out"
exec ./mail_header_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=2048 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus
