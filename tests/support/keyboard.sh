# For the keyboard tests: a dialog driven with real key presses sent through the X server (xdotool),
# never with a message to a control. Sourced by a test script that ctest runs with the argument BIN
# (build/<arch>/bin), in the Wine prefix and on the display of its test slot (tests/support/in_slot.sh):
#   . "$(dirname "$0")/../support/keyboard.sh" "$1"
#   fresh_key; start_dialog KestrovaErrorDlg KestrovaErrorDlg; press Tab Return; ended
#   expect_eq "Cancel from the keyboard" "print_code REG_SZ 8 1001" "$(stored print_code)"
#   finish
bin=$(cd "$1" && pwd)
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
export RUN_ARCH=$(basename "$(dirname "$bin")")
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

: "${WINEPREFIX:?run by ctest in a test slot (a Wine prefix)}" "${DISPLAY:?run by ctest in a test slot (an X display)}"
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/setup installs it)"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect_eq() { # WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then echo "ok: $1"; else fail "$1"$'\n'"  expected: $2"$'\n'"  actual:   $3"; fi
}
# expect_soon WHAT EXPECTED COMMAND...: as expect_eq, with the command's output given up to 60 s to
# become EXPECTED (the program works through the keys in its own time).
expect_soon() {
  local what=$1 expected=$2 actual
  shift 2
  for _ in $(seq 120); do
    actual=$("$@")
    [ "$actual" == "$expected" ] && break
    sleep 0.5
  done
  expect_eq "$what" "$expected" "$actual"
}
# The exit status of the test.
finish() {
  [ $failures = 0 ] && echo "all passed" && exit 0
  echo "$failures failed"
  exit 1
}

# stored NAME...: the values' lines as regfixture dump prints them (name, type, bytes, text).
stored() { wine_run regfixture dump "$@" | tr -d '\r'; }

# wait_window CAPTION: the id of a visible X window with exactly this caption, within 60 s.
wait_window() {
  local found
  for _ in $(seq 600); do
    found=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$found" ] && { echo "$found"; return 0; }
    sleep 0.1
  done
  return 1
}

# keyboard_to WINDOW: gives the window the keyboard (no window manager runs on Xvfb: xdotool hands
# the X input focus to Wine's window, and Wine makes it the active window), and waits until it has
# it: the window is the foreground window and the keyboard focus of its program is in it, so that
# the keys pressed next reach it (tests/tools/windowstate.cpp).
keyboard_to() {
  local caption answer
  caption=$(xdotool getwindowname "$1" 2>/dev/null)
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  answer=$(wine_run windowstate ready "$caption") || { fail "no keyboard for '$caption': ${answer%$'\r'}"; return 1; }
}

# control_text CAPTION ID: the text of the control ID in the window with this caption, as it shows
# now; control_dropped CAPTION ID: 1 while the drop-down list of that combo box is open, else 0.
control_text() { wine_run windowstate text "$1" "$2" | tr -d '\r'; }
control_dropped() { wine_run windowstate dropped "$1" "$2" | tr -d '\r'; }

program_pid=
# start_dialog PROGRAM CAPTION: starts BIN/PROGRAM.exe and gives its dialog the keyboard.
start_dialog() {
  "$WINE64" "$bin/$1.exe" >/dev/null 2>&1 </dev/null &
  program_pid=$!
  local window
  window=$(wait_window "$2") || { fail "no dialog '$2'"; return 1; }
  keyboard_to "$window"
}

# press KEY...: one key (or chord, as xdotool names them) after the other, each given time.
press() {
  local key
  for key in "$@"; do
    xdotool key --clearmodifiers "$key"
    sleep 0.15
  done
}
typed() { xdotool type --delay 40 "$1"; sleep 0.15; }

# ended: the program has ended (its dialog closed) within 60 s; otherwise it is ended from outside.
ended() {
  for _ in $(seq 600); do
    kill -0 "$program_pid" 2>/dev/null || { wait "$program_pid" 2>/dev/null; return 0; }
    sleep 0.1
  done
  # What was still shown, and where the keys went, for the failure's report.
  local shown
  shown=$(xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | tr '\n' '|')
  echo "  the program still runs; shown: ${shown:-nothing}; the X focus on '$(xdotool getwindowfocus getwindowname 2>/dev/null)';" \
    "keys held: $(wine_run windowstate keys | tr -d '\r')"
  kill "$program_pid" 2>/dev/null
  return 1
}
