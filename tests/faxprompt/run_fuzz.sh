#!/usr/bin/env bash
# The address book row fuzzer, 30 s by default (see tests/support/fuzz.sh).
#   run_fuzz.sh FAXPROMPT_SOURCE_DIR THIS_DIR OUTPUT_DIR
set -euo pipefail
src=$1 here=$2 out=$3
mkdir -p "$out/corpus"
# A few seeds in the shapes the book takes.
printf '\x05Ann,12345678901\r\n"Smith, John",1\r\n' >"$out/corpus/seed-plain"
printf '\x02"say ""hi""",1\n,2\n\n"ab"X1,2\r\n"open' >"$out/corpus/seed-quotes"
printf '\x07a\x1fb\x1e"x\x1f,\x1f\x1e\x1f' >"$out/corpus/seed-rows"
printf '\x03Alice,1\rBob,2\r\r\n"Al"ice,3\nDave,""\r"Eve,5' >"$out/corpus/seed-line-ends"
exec bash "$here/../support/fuzz.sh" "$out" 30 4096 "$src" "$here/csv_row_fuzz.cpp" "$src/csv_row.cpp"
