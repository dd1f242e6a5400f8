#!/usr/bin/env bash
# KestrovaPopupDlg from the keyboard alone: real key presses sent through the X server (xdotool), no
# message to any control. Run by ctest in the Wine prefix and on the display of its test slot, for the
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
. "$(dirname "$0")/../support/keyboard.sh" "$1"

book_unix="$WINEPREFIX/drive_c/keyboard-book.csv"
book_bytes=$'Ann Example,12345678901\r\n"Smith, John",49301234567\r\nOffice Berlin,+4930123456\r\n'
fresh_job() {
  printf '%s' "$book_bytes" >"$book_unix"
  fixture create &&
    fixture set csv 'C:\keyboard-book.csv' &&
    fixture set subject 'Old subject' &&
    fixture set text 'Kept body'
}
job_values() { stored recipient subject text print_code; }

# --- 1. The same job through the controls, then from the keyboard --------------------------------
fresh_job || { echo "cannot set up the settings key"; exit 1; }
start_driver
drive start KestrovaPopupDlg && drive dialog Kestrova Fax && drive text 1001 'Jane Roe' &&
  drive text 1002 '49301234567' && drive tab 1000 1 && drive text 1010 'Quarterly report' &&
  drive click 1 && drive exit-wait 30000 || fail "the job through the controls"
stop_driver
by_controls=$(job_values)

fresh_job || fail "cannot set up the job"
start_dialog KestrovaPopupDlg 'Kestrova Fax' || finish
# The focus starts on OK; Cancel, the tab control, then the name field.
press Tab Tab Tab
typed 'Jane Roe'
press Tab
typed '49301234567'
press ctrl+Tab
typed 'Quarterly report'
press Return
ended || fail "the dialog did not close after Enter in the subject"
by_keys=$(job_values)
expect_eq "the typed job stores what the job through the controls stores" "$by_controls" "$by_keys"
expect_eq "the job's values, exactly" \
  "recipient REG_SZ 56 49301234567@fax.kestrova.net
subject REG_SZ 32 Quarterly report
text REG_SZ 18 Kept body
print_code REG_SZ 8 1000" "$by_keys"

# --- 2. An entry picked with the arrow keys, deleted with the keyboard -----------------------------
fresh_job || fail "cannot set up the job"
start_dialog KestrovaPopupDlg 'Kestrova Fax' || finish
# Shift+Tab from OK: Delete, then the list. The list shows the book last entry first; Down picks
# the first row, Down again the second ("Smith, John"), and the pick fills both fields.
press shift+Tab shift+Tab Down Down
press Tab Return
book_dump() { od -c <"$book_unix"; }
expect_soon "Enter on Delete removes the picked entry from the book" \
  "$(printf 'Ann Example,12345678901\r\nOffice Berlin,+4930123456\r\n' | od -c)" book_dump
press Tab Return
ended || fail "the dialog did not close after Enter on OK"
expect_eq "OK stores the number the arrow keys picked" \
  "recipient REG_SZ 56 49301234567@fax.kestrova.net
subject REG_SZ 22 Old subject
text REG_SZ 18 Kept body
print_code REG_SZ 8 1000" "$(job_values)"

# --- 3. Backwards, the page keys, Esc -------------------------------------------------------------
fresh_job || fail "cannot set up the job"
start_dialog KestrovaPopupDlg 'Kestrova Fax' || finish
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
expect_soon "Save from the keyboard stores the typed cover" \
  "subject REG_SZ 28 Typed\\r\\nsubject
text REG_SZ 18 Line\\r\\ntwo" stored subject text
press shift+Tab Escape
ended || fail "the dialog did not close after Esc in the body"
expect_soon "Esc in the body runs the cancel sequence" "print_code REG_SZ 8 1001" stored print_code

rm -f "$book_unix"
fixture delete
finish
