#!/usr/bin/env bash
# Builds a libFuzzer target of portable code (no windows.h) with clang on the host and runs it for a
# bounded time, from the seeds already in OUT/corpus. A crash, a hang or a failed check fails the test.
#   fuzz.sh OUT SECONDS MAX_LEN INCLUDE_DIRS TARGET.cpp SOURCE.cpp...   (INCLUDE_DIRS: folders joined by ":")
# KESTROVA_FUZZ_SECONDS overrides SECONDS.
set -euo pipefail
out=$1 seconds=${KESTROVA_FUZZ_SECONDS:-$2} max_len=$3 include=$4 target=$5
shift 5
name=$(basename "$target" .cpp)
mkdir -p "$out/corpus" "$out/artifacts"
includes=()
IFS=: read -ra dirs <<<"$include"
for dir in "${dirs[@]}"; do includes+=(-I"$dir"); done
clang++ -std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all "${includes[@]}" \
  "$target" "$@" -o "$out/$name"
cd "$out"
exec "./$name" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -max_len="$max_len" \
  -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus
