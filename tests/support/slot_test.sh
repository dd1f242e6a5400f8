#!/usr/bin/env bash
# The test slots themselves (tests/support/in_slot.sh): in one slot, a test that writes the settings
# key, a file and leaves a program running, and one that expects none of that, pass in either
# order; a second test given a slot that is in use fails before it starts; the record check finds
# two tests that shared a prefix or a display. The slot is one of this test's own, over the suite's
# template (or a prefix booted for it when it runs outside scripts/test).
# usage: slot_test.sh BIN (build/<arch>/bin)
set -uo pipefail
bin=$(cd "$1" && pwd)
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/lib.sh"

root=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-slot-test.XXXXXX")
template=
if [ -n "${KESTROVA_SLOTS:-}" ] && [ -d "$KESTROVA_SLOTS/template" ]; then
  template=$(cd "$KESTROVA_SLOTS/template" && pwd -P)
else
  template="$root/own-template"
  boot_prefix "$template"
fi
trap 'drop_slots "$root/slots"; WINEPREFIX="$root/own-template" "$WINESERVER" -k >/dev/null 2>&1; rm -rf "$root"' EXIT
make_slots "$root/slots" 1 "$template" || { echo "FAILED: no slot"; exit 1; }

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# in_slot NAME COMMAND...: COMMAND as ctest runs a test in slot 0.
in_slot() {
  env -u WINEPREFIX -u DISPLAY CTEST_RESOURCE_GROUP_COUNT=1 CTEST_RESOURCE_GROUP_0=slots \
    CTEST_RESOURCE_GROUP_0_SLOTS=id:0,slots:1 KESTROVA_SLOTS="$root/slots" \
    KESTROVA_KEEPALIVE="$bin/keepalive.exe" bash "$here/in_slot.sh" "$@"
}

# The test that leaves its slot dirty: the settings key, a file on drive C:, and a program still
# running when it ends (its host pid in $root/left.pid).
writer() {
  in_slot writer bash -c '
    "$0" "$1/regfixture.exe" create >/dev/null && "$0" "$1/regfixture.exe" set server_address smtp.left.example ||
      { echo "regfixture could not store the value"; exit 1; }
    echo left >"$WINEPREFIX/drive_c/left-behind.txt"
    "$0" "$1/keepalive.exe" >/dev/null 2>&1 </dev/null &
    echo $! >"$2/left.pid"' "$WINE64" "$bin" "$root"
}
# The test that expects a slot as the template has it: no key (regfixture dump exits 1), no file.
reader() {
  in_slot reader bash -c '
    if "$0" "$1/regfixture.exe" dump server_address >/dev/null; then echo "the settings key is there"; exit 1; fi
    [ ! -e "$WINEPREFIX/drive_c/left-behind.txt" ] || { echo "the file is there"; exit 1; }' "$WINE64" "$bin"
}

for order in "writer reader" "reader writer reader"; do
  for step in $order; do
    out=$($step 2>&1) || fail "$step, in the order $order: $out"
  done
  if [ -f "$root/left.pid" ]; then
    pid=$(cat "$root/left.pid")
    # Ended is gone or a zombie (an orphan waits there for whoever reaps it); a killed process may
    # take a moment to get there.
    for _ in $(seq 50); do
      state=$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)
      [ -z "$state" ] || [ "$state" = Z ] && break
      sleep 0.1
    done
    [ -n "$state" ] && [ "$state" != Z ] && fail "the program the writer left (pid $pid, state $state) still runs after its test"
    rm -f "$root/left.pid"
  fi
done
[ $failures = 0 ] && echo "ok: writer and reader pass in either order in one slot"

# A slot in use: the second test fails at once and says which test has it.
in_slot holder sleep 8 >/dev/null 2>&1 &
holder=$!
sleep 3
started=$SECONDS
out=$(in_slot intruder true 2>&1)
rc=$?
if [ $rc = 0 ] || [[ $out != *"slot 0 is in use by holder"* ]]; then
  fail "a second test in a slot in use: exit $rc, '$out'"
elif [ $((SECONDS - started)) -gt 2 ]; then
  fail "a second test in a slot in use waited for it"
else
  echo "ok: $out"
fi
wait "$holder" || fail "the test holding the slot failed"

# The record of a run: two tests of the slot one after the other are no overlap; a test that starts
# while another runs on its display (or in its prefix) is.
grep -c ' start ' "$root/slots/record" | grep -qx 6 || fail "the record holds $(grep -c ' start ' "$root/slots/record") starts, not 6"
[ -z "$(slot_overlaps "$root/slots/record")" ] || fail "overlaps in a record without any: $(slot_overlaps "$root/slots/record")"
printf '%s\n' "1.0 start 0 /s/0/prefix :5 x/a" "2.0 start 1 /s/1/prefix :5 x/b" "3.0 end 0 /s/0/prefix :5 x/a" \
  "4.0 end 1 /s/1/prefix :5 x/b" "5.0 start 2 /s/0/prefix :6 y/c" "5.5 start 3 /s/3/prefix :7 y/d" \
  "6.0 end 2 /s/0/prefix :6 y/c" "6.5 end 3 /s/3/prefix :7 y/d" >"$root/shared.record"
overlaps=$(slot_overlaps "$root/shared.record")
[ "$(wc -l <<<"$overlaps")" = 1 ] && [[ $overlaps == *"x/b started in /s/1/prefix on :5 while x/a"* ]] ||
  fail "the shared display is not the one overlap found: '$overlaps'"
[ $failures = 0 ] && echo "ok: the record check finds the shared display and nothing else"

[ $failures = 0 ] && echo "all passed" && exit 0
echo "$failures failed"
exit 1
