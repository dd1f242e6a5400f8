#!/usr/bin/env bash
# The README's table of settings values and the table in common/settings_values.cpp name the same
# values with the same writers, so that neither drifts from the other.
set -u
root=$1
code=$(mktemp) doc=$(mktemp)
trap 'rm -f "$code" "$doc"' EXIT

# name<TAB>writers, from the code: the constants' names, then each entry's first two fields.
declare -A names
while read -r constant name; do names[$constant]=$name; done < <(
  sed -n 's/^inline constexpr const wchar_t\* \(k[A-Za-z0-9]*\) = L"\([^"]*\)";/\1 \2/p' "$root/common/settings_values.h")
tr '\n' ' ' <"$root/common/settings_values.cpp" | grep -o '{k[A-Za-z0-9]*, L"[^"]*"' |
  sed 's/^{\(k[A-Za-z0-9]*\), L"\([^"]*\)"/\1\t\2/' | while IFS=$'\t' read -r constant writers; do
    printf '%s\t%s\n' "${names[$constant]:-?$constant}" "$writers"
  done | sort >"$code"

# The same from the README: each row's backticked names, and its writers without backticks.
sed -n '/^| Value | Written by | Meaning |/,/^$/p' "$root/README.md" | grep '^| `' | while IFS='|' read -r _ values writers _; do
  writers=$(sed 's/`//g; s/^ *//; s/ *$//' <<<"$writers")
  grep -o '`[^`]*`' <<<"$values" | tr -d '`' | while read -r name; do printf '%s\t%s\n' "$name" "$writers"; done
done | sort >"$doc"

if ! diff -u --label README.md --label common/settings_values.cpp "$doc" "$code"; then
  echo "FAIL the README's table of settings values and common/settings_values.cpp differ (above)"
  exit 1
fi
echo "checked: $(wc -l <"$code") settings values, the same in the README and the code"
