#!/usr/bin/env bash
# The README's table of settings values and the definitions in common/settings_values.cpp name the
# same values with the same writers, window fields, reading rules and traits (secret, policy,
# export), so that neither drifts from the other.
set -u
root=$1
code=$(mktemp) doc=$(mktemp)
trap 'rm -f "$code" "$doc"' EXIT

# name<TAB>writers<TAB>field<TAB>kind, from the code: the constants' names, then each entry's first
# five fields (name, writers, rule, traits, label).
declare -A names
while read -r constant name; do names[$constant]=$name; done < <(
  sed -n 's/^inline constexpr const wchar_t\* \(k[A-Za-z0-9]*\) = L"\([^"]*\)";/\1 \2/p' "$root/common/settings_values.h")
tr '\n' ' ' <"$root/common/settings_values.cpp" | tr -s ' ' |
  grep -o '{k[A-Za-z0-9]*, L"[^"]*", ValueRule::[A-Za-z]*, [^,]*, \(nullptr\|L"[^"]*"\)' |
  sed 's/^{\(k[A-Za-z0-9]*\), L"\([^"]*\)", ValueRule::\([A-Za-z]*\), \([^,]*\), \(nullptr\|L"\([^"]*\)"\)$/\1|\2|\6|\3|\4/' |
  while IFS='|' read -r constant writers label rule traits; do
    kind=${rule,,}
    [[ $traits == *kSecret* ]] && kind+=", secret"
    [[ $traits == *kPolicy* ]] && kind+=", policy"
    [[ $traits == *kExported* ]] && kind+=", export"
    printf '%s\t%s\t%s\t%s\n' "${names[$constant]:-?$constant}" "$writers" "$label" "$kind"
  done | sort >"$code"

# The same from the README: each row's backticked names, its writers without backticks, its field
# without the asterisks, and its kind; a row's columns hold for every name in it.
sed -n '/^| Value | Written by | In the window | Read as | Meaning |/,/^$/p' "$root/README.md" | grep '^| `' |
  while IFS='|' read -r _ values writers field kind _; do
    trim() { sed 's/[`*]//g; s/^ *//; s/ *$//' <<<"$1"; }
    writers=$(trim "$writers") field=$(trim "$field") kind=$(trim "$kind")
    grep -o '`[^`]*`' <<<"$values" | tr -d '`' | while read -r name; do
      printf '%s\t%s\t%s\t%s\n' "$name" "$writers" "$field" "$kind"
    done
  done | sort >"$doc"

if [[ ! -s $code ]] || ! diff -u --label README.md --label common/settings_values.cpp "$doc" "$code"; then
  echo "FAIL the README's table of settings values and common/settings_values.cpp differ (above)"
  exit 1
fi
echo "checked: $(wc -l <"$code") settings values, the same in the README and the code"
