#!/usr/bin/env bash
# KestrovaErrorDlg from the keyboard alone, with real key presses through the X server: the focus
# starts on "Try again", Tab reaches Cancel and comes round again, Enter and Space press the focused
# button, Esc cancels.
# usage: keyboard_test.sh BIN
set -uo pipefail
. "$(dirname "$0")/../support/keyboard.sh" "$1"

# KEYS... -> the decision they store.
cases=(
  "Return|1000"
  "Tab Return|1001"
  "Tab Tab space|1000"
  "shift+Tab space|1001"
  "Escape|1001"
)
for c in "${cases[@]}"; do
  keys=${c%|*} code=${c#*|}
  fixture create || { echo "cannot set up the settings key"; exit 1; }
  start_dialog KestrovaErrorDlg KestrovaErrorDlg || continue
  # shellcheck disable=SC2086
  press $keys
  ended || fail "'$keys' did not close the prompt"
  expect_eq "'$keys' stores $code" "print_code REG_SZ 8 $code" "$(stored print_code)"
done
fixture delete
finish
