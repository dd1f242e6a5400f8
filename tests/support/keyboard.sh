# For the keyboard tests: a dialog driven with real key presses sent through the X server (xdotool),
# never with a message to a control. Sourced by a test script that ctest runs with the argument BIN
# (build/<arch>/bin), in the Wine prefix and on the display of its test slot (tests/support/in_slot.sh):
#   . "$(dirname "$0")/../support/keyboard.sh" "$@"
#   fresh_key; start_dialog KestrovaErrorDlg KestrovaErrorDlg; press Tab Return; ended
#   expect_eq "Cancel from the keyboard" "print_code REG_SZ 8 1001" "$(stored print_code)"
#   finish
# A second argument picks the script's sections to run (tests/support/sections.sh).
bin=$(cd "$1" && pwd)
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
export RUN_ARCH=$(basename "$(dirname "$bin")")
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

: "${WINEPREFIX:?run by ctest in a test slot (a Wine prefix)}" "${DISPLAY:?run by ctest in a test slot (an X display)}"
command -v xdotool >/dev/null || { echo "xdotool is missing (scripts/setup installs it)"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/sections.sh" "${2:-}"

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
  if [ $failures = 0 ]; then
    local unknown
    unknown=$(sections_unknown)
    [ -z "$unknown" ] || fail "the sections asked for are not in the script: $(echo $unknown)"
  fi
  state_stop
  [ $failures = 0 ] && echo "all passed" && exit 0
  echo "$failures failed"
  exit 1
}

# stored NAME...: the values' lines as regfixture dump prints them (name, type, bytes, text); when it
# printed nothing at all (it did not run), a line that says so and with which exit status.
# A dump that printed nothing did not get to the store (it prints a line for every name, "missing"
# too): it is asked once more, and the first answer is said on standard error, which ctest keeps.
stored() {
  local out rc
  out=$(wine_run regfixture dump "$@")
  rc=$?
  if [ -z "$out" ]; then
    echo "stored: regfixture dump $* printed nothing (exit status $rc); asked once more" >&2
    out=$(wine_run regfixture dump "$@")
    rc=$?
  fi
  [ -n "$out" ] || { echo "(regfixture dump printed nothing, exit status $rc)"; return 1; }
  printf '%s\n' "$out" | tr -d '\r'
}
# fixture ARGUMENT...: regfixture with these arguments (create, set NAME VALUE, delete...); when it
# fails, one line that names the step, its exit status and what it printed (regfixture names the
# registry call and its error). Every step is one that can be taken again (create starts the key
# afresh, set stores the same value): a failed one is tried once more, and the first failure is
# said either way, on standard output, which ctest keeps for a test that passed too.
fixture() {
  local out rc attempt
  for attempt in 1 2; do
    out=$(wine_run regfixture "$@" 2>&1)
    rc=$?
    [ $rc = 0 ] && { [ $attempt = 1 ] || echo "regfixture $*: passed the second time"; return 0; }
    echo "regfixture $* failed (exit status $rc): $(tr -d '\r' <<<"$out" | tr '\n' ' ')"
  done
  return 1
}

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

# The window state server (tests/tools/windowstate.cpp, "serve"): one program for the whole script,
# asked over two pipes, so that a question after every key costs no program start. Started here,
# before any subshell, so that every $(...) asks the same one.
state_dir=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-state.XXXXXX")
mkfifo "$state_dir/in" "$state_dir/out"
"$WINE64" "$bin/windowstate.exe" serve <"$state_dir/in" >"$state_dir/out" 2>/dev/null &
state_pid=$!
exec {state_in}>"$state_dir/in" {state_out}<"$state_dir/out"
rm -rf "$state_dir"
state_stop() {
  [ -n "$state_pid" ] || return 0
  exec {state_in}>&- {state_out}<&-
  kill "$state_pid" 2>/dev/null
  wait "$state_pid" 2>/dev/null
  state_pid=
}
trap state_stop EXIT
# ask FIELD...: one question to the server (its fields parted by tabs); the answer's text in $STATE,
# and the status 0 when the answer is "ok".
ask() {
  (IFS=$'\t'; printf '%s\n' "$*") >&"$state_in"
  IFS= read -r -t 120 STATE <&"$state_out" || { STATE="no answer from windowstate"; return 1; }
  STATE=${STATE%$'\r'}
  [[ $STATE == ok* ]] || { STATE=${STATE#error }; return 1; }
  STATE=${STATE#ok}
  STATE=${STATE# }
}

# keyboard_to WINDOW: gives the window the keyboard (no window manager runs on Xvfb: xdotool hands
# the X input focus to Wine's window, and Wine makes it the active window), and waits until it has
# it: the window is the foreground window and the keyboard focus of its program is in it, so that
# the keys pressed next reach it (tests/tools/windowstate.cpp).
keyboard_to() {
  local caption answer
  caption=$(xdotool getwindowname "$1" 2>/dev/null)
  xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
  ask ready "$caption" || { fail "no keyboard for '$caption': $STATE"; return 1; }
}

# control_text CAPTION ID: the text of the control ID in the window with this caption, as it shows
# now (line ends as \r\n); control_dropped CAPTION ID: 1 while the drop-down list of that combo box
# is open, else 0.
control_text() { ask text "$1" "$2" && echo "$STATE"; }
control_dropped() { ask dropped "$1" "$2" && echo "$STATE"; }

program_pid=
# start_dialog PROGRAM CAPTION: starts BIN/PROGRAM.exe and gives its dialog the keyboard.
start_dialog() {
  "$WINE64" "$bin/$1.exe" >/dev/null 2>&1 </dev/null {state_in}>&- {state_out}<&- &
  program_pid=$!
  local window
  window=$(wait_window "$2") || { fail "no dialog '$2'"; return 1; }
  keyboard_to "$window"
}

# press KEY...: one key (or chord, as xdotool names them) after the other, each sent once the one
# before it has landed: the system has taken it and the program that has the foreground has dealt
# with it and waits for input again (windowstate's mark and settle). What a key starts in the
# background (a sign-in, a test mail) is waited for by the test itself (expect_soon).
press() {
  local key
  for key in "$@"; do
    ask mark
    xdotool key --clearmodifiers "$key"
    ask settle 30000 || fail "the key '$key' did not land: $STATE"
  done
}
# typed TEXT: the text typed, landed as press's keys do, and then in the field that has the focus.
typed() {
  ask mark
  xdotool type --delay 40 "$1"
  ask settle 30000 || { fail "'$1' typed did not land: $STATE"; return; }
  ask focus_text
  [[ $STATE == *"$1"* ]] || fail "'$1' typed, but the field with the focus holds '$STATE'"
}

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
    "keys held: $(ask keys; echo "$STATE")"
  kill "$program_pid" 2>/dev/null
  return 1
}
