#!/usr/bin/env bash
# KestrovaInstall's registration dialog from the keyboard alone, with real key presses through the X
# server: Tab from OK reaches the address field, then the fax-number field; Enter runs OK (here with
# a number one digit short, so that it stops after storing the address and installs nothing); Enter
# answers the message; Esc closes the dialog.
# usage: keyboard_test.sh BIN
set -uo pipefail
. "$(dirname "$0")/../support/keyboard.sh" "$1"

fixture create || { echo "cannot set up the settings key"; exit 1; }
start_dialog KestrovaInstall 'Kestrova - Version' || finish
press Tab
typed 'fax@example.com'
press Tab
typed '4930123456'
press Return
if box=$(wait_window KestrovaInstall); then
  keyboard_to "$box"
  press Return
else
  fail "no message after OK with a short number"
fi
expect_eq "OK from the keyboard stores the typed address and stops at the short number" \
  "sender REG_SZ 30 fax@example.com
user REG_SZ 30 fax@example.com
fax missing" "$(stored sender user fax)"

keyboard_to "$(wait_window 'Kestrova - Version')"
press Escape
ended || fail "Esc did not close the dialog"
expect_eq "Esc stores nothing more" \
  "sender REG_SZ 30 fax@example.com
user REG_SZ 30 fax@example.com
fax missing" "$(stored sender user fax)"
fixture delete
finish
