#!/usr/bin/env bash
# KestrovaPopupDlg from the keyboard alone: real key presses sent through the X server (xdotool), no
# message to any control. Run by ctest in the Wine prefix and on the display of scripts/test, for the
# build whose programs are in BIN (build/<arch>/bin).
#   1. The job typed: Tab into the name field, the name, Tab, the number, Ctrl+Tab to the cover page,
#      the subject, Enter. The settings store then holds exactly what the same job leaves when it is
#      done through the controls (the window driver: a text set into each field, a click on the
#      "Cover" header and on OK), as the mouse does it.
#   2. An entry picked in the address list with the arrow keys fills both fields; Enter on Delete
#      removes it from the book; Tab to OK and Enter store the picked number.
#   3. Shift+Tab walks the same stops backwards, Ctrl+PgDn/Ctrl+PgUp and the arrows on the tab control
#      switch pages, Enter in the body and Ctrl+Enter in the subject start new lines, Tab leaves both,
#      Save takes Space, and Esc in the body runs the cancel sequence.
# usage: keyboard_test.sh BIN
set -uo pipefail
bin=$(cd "$1" && pwd)
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
export RUN_ARCH=$(basename "$(dirname "$bin")")
. "$(dirname "$0")/../../scripts/lib.sh"

: "${WINEPREFIX:?run by scripts/test (a Wine prefix)}" "${DISPLAY:?run by scripts/test (an X display)}"
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/setup installs it)"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect_eq() { # WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1"$'\n'"  expected: $2"$'\n'"  actual:   $3"; fi
}

book_unix="$WINEPREFIX/drive_c/keyboard-book.csv"
book_bytes=$'Ann Example,12345678901\r\n"Smith, John",49301234567\r\nOffice Berlin,+4930123456\r\n'
fresh_job() {
  printf '%s' "$book_bytes" >"$book_unix"
  wine_run regfixture create >/dev/null &&
    wine_run regfixture set csv 'C:\keyboard-book.csv' >/dev/null &&
    wine_run regfixture set subject 'Old subject' >/dev/null &&
    wine_run regfixture set text 'Kept body' >/dev/null
}
stored() { wine_run regfixture dump recipient subject text print_code | tr -d '\r'; }

program_pid=
window=
# Starts the dialog and gives it the keyboard (no window manager runs on Xvfb: xdotool hands the X
# input focus to Wine's window).
start_dialog() {
  "$WINE64" "$bin/KestrovaPopupDlg.exe" >/dev/null 2>&1 </dev/null &
  program_pid=$!
  window=
  for _ in $(seq 600); do
    window=$(xdotool search --onlyvisible --name '^Kestrova Fax$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { fail "no dialog"; return 1; }
  sleep 0.5
  xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  sleep 0.3
}
# press KEY...: one key (or chord) after the other, each given time to be handled.
press() {
  local key
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
    sleep 0.15
  done
}
typed() { xdotool type --delay 40 "$1"; sleep 0.15; }
# Waits for the program to end (the dialog closed); false after 30 s.
ended() {
  for _ in $(seq 300); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  kill "$program_pid" 2>/dev/null
  return 1
}

# --- 1. The same job through the controls, then from the keyboard --------------------------------
fresh_job || { echo "cannot set up the settings key"; exit 1; }
start_driver
drive start KestrovaPopupDlg && drive dialog Kestrova Fax && drive text 1001 'Jane Roe' &&
  drive text 1002 '49301234567' && drive tab 1000 1 && drive text 1010 'Quarterly report' &&
  drive click 1 && drive exit-wait 30000 || fail "the job through the controls"
stop_driver
by_controls=$(stored)

fresh_job
start_dialog || exit 1
# The focus starts on OK; Cancel, the tab control, then the name field.
press Tab Tab Tab
typed 'Jane Roe'
press Tab
typed '49301234567'
press ctrl+Tab
typed 'Quarterly report'
press Return
ended || fail "the dialog did not close after Enter in the subject"
by_keys=$(stored)
expect_eq "the typed job stores what the job through the controls stores" "$by_controls" "$by_keys"
expect_eq "the job's values, exactly" \
  "recipient REG_SZ 56 49301234567@fax.kestrova.net
subject REG_SZ 32 Quarterly report
text REG_SZ 18 Kept body
print_code REG_SZ 8 1000" "$by_keys"

# --- 2. An entry picked with the arrow keys, deleted with the keyboard -----------------------------
fresh_job
start_dialog || exit 1
# Shift+Tab from OK: Delete, then the list. The list shows the book last entry first; Down picks
# the first row, Down again the second ("Smith, John"), and the pick fills both fields.
press shift+Tab shift+Tab Down Down
press Tab Return
sleep 0.5
expect_eq "Enter on Delete removes the picked entry from the book" \
  "$(printf 'Ann Example,12345678901\r\nOffice Berlin,+4930123456\r\n' | od -c)" "$(od -c <"$book_unix")"
press Tab Return
ended || fail "the dialog did not close after Enter on OK"
expect_eq "OK stores the number the arrow keys picked" \
  "recipient REG_SZ 56 49301234567@fax.kestrova.net
subject REG_SZ 22 Old subject
text REG_SZ 18 Kept body
print_code REG_SZ 8 1000" "$(stored)"

# --- 3. Backwards, the page keys, Esc -------------------------------------------------------------
fresh_job
start_dialog || exit 1
# Shift+Tab from OK walks the page backwards to its first field: Delete, list, box, number, name.
press shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab
# Shift+Tab once more reaches the tab control; Right shows the cover page, Left the recipient page
# again, Ctrl+PgDn the cover page, Ctrl+PgUp the recipient page, Ctrl+Shift+Tab the cover page
# (round the end), with the focus on the tab control all along.
press shift+Tab Right Left ctrl+Next ctrl+Prior ctrl+shift+Tab
# Tab into the cover page: the subject, then the body (its text selected as the focus comes in, as
# in every field), where Enter starts a new line.
press Tab Tab
typed 'Line'
press Return
typed 'two'
press shift+Tab
typed 'Typed'
press ctrl+Return
typed 'subject'
# Ctrl+Enter starts a new line in the subject. Tab from it is Tab, not a character: on to the body,
# then to Save, which stores both.
press Tab Tab space
sleep 0.5
expect_eq "Save from the keyboard stores the typed cover" \
  "subject REG_SZ 28 Typed\\r\\nsubject
text REG_SZ 18 Line\\r\\ntwo" "$(wine_run regfixture dump subject text | tr -d '\r')"
press shift+Tab Escape
ended || fail "the dialog did not close after Esc in the body"
expect_eq "Esc in the body runs the cancel sequence" "print_code REG_SZ 8 1001" \
  "$(wine_run regfixture dump print_code | tr -d '\r')"

rm -f "$book_unix"
wine_run regfixture delete >/dev/null
[ $failures = 0 ] && echo "all passed" && exit 0
echo "$failures failed"
exit 1
