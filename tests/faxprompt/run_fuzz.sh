#!/usr/bin/env bash
# Builds the address book row fuzzer with clang's libFuzzer on the host and runs it for a bounded
# time (KESTROVA_FUZZ_SECONDS, default 30). A crash, a hang or a failed check fails the test.
#   run_fuzz.sh FAXPROMPT_SOURCE_DIR THIS_DIR OUTPUT_DIR
set -euo pipefail
src=$1 here=$2 out=$3
seconds=${KESTROVA_FUZZ_SECONDS:-30}
mkdir -p "$out/corpus" "$out/artifacts"
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I"$src" \
  "$here/csv_row_fuzz.cpp" "$src/csv_row.cpp" -o "$out/csv_row_fuzz"
# A few seeds in the shapes the book takes.
printf '\x05Ann,12345678901\r\n"Smith, John",1\r\n' >"$out/corpus/seed-plain"
printf '\x02"say ""hi""",1\n,2\n\n"ab"X1,2\r\n"open' >"$out/corpus/seed-quotes"
printf '\x07a\x1fb\x1e"x\x1f,\x1f\x1e\x1f' >"$out/corpus/seed-rows"
cd "$out"
exec ./csv_row_fuzz -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus
