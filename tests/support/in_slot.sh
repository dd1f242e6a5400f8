#!/usr/bin/env bash
# in_slot.sh NAME COMMAND...: runs the Wine test NAME in the slot that ctest gave it (scripts/lib.sh,
# "Test slots"): the slot's prefix back to the template's first, then COMMAND with WINEPREFIX and
# DISPLAY naming the slot's, then every program left in the prefix ended. The test's start and end go
# to the suite's record, which scripts/test checks for two tests that shared a prefix or a display.
# ctest names the slot through its resource groups (CTEST_RESOURCE_GROUP_0_SLOTS="id:N,slots:1");
# scripts/test names the suite's slots folder (KESTROVA_SLOTS) and its keepalive program
# (KESTROVA_KEEPALIVE). A test run by ctest without slots runs in the caller's WINEPREFIX and DISPLAY.
set -u
name=$1; shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../scripts/lib.sh"

if [ -z "${CTEST_RESOURCE_GROUP_0_SLOTS:-}" ] || [ -z "${KESTROVA_SLOTS:-}" ]; then
  : "${WINEPREFIX:?no slot from ctest (run through scripts/test) and no WINEPREFIX}"
  exec "$@"
fi
id=${CTEST_RESOURCE_GROUP_0_SLOTS#id:}
id=${id%%,*}
slot="$KESTROVA_SLOTS/$id"
[ -d "$slot" ] || { echo "in_slot: there is no slot $id in $KESTROVA_SLOTS"; exit 1; }

# The slot is this test's alone: a second test given the same slot fails here, before it starts.
exec 9>>"$slot/lock"
if ! flock -n 9; then
  echo "in_slot: slot $id is in use by $(cat "$slot/owner" 2>/dev/null), so $name cannot run in it"
  exit 1
fi
echo "$name" >"$slot/owner"

record() { # EVENT
  printf '%s %s %s %s %s %s\n' "$(date +%s.%N)" "$1" "$id" "$slot/prefix" "$DISPLAY" \
    "$(basename "$KESTROVA_SLOTS")/$name" >>"$KESTROVA_SLOTS/record"
}

# Every process the test starts carries this mark in its environment, the prefix's server and its
# helpers too, so that whatever is still running when the test ends is found, even a program that
# was only starting then and had not yet reached the server (which would start a new server).
mark="KESTROVA_SLOT_RUN=$id.$$.$(date +%s%N)"
end_marked() {
  local pids pid
  for _ in $(seq 50); do
    pids=$(grep -l -a -F -- "$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
    # A zombie is ended already; it waits for whoever reaps it.
    pids=$(for pid in $pids; do [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] || echo "$pid"; done)
    [ -z "$pids" ] && return 0
    # shellcheck disable=SC2086
    kill -9 $pids 2>/dev/null
    sleep 0.1
  done
  echo "in_slot: processes of $name still run after they were killed: $pids"
}

slot_reset "$slot" || { echo "in_slot: slot $id could not be reset to the template"; exit 1; }
wine_environment
export WINEPREFIX="$slot/prefix"
export DISPLAY
DISPLAY=$(cat "$slot/display")
env "$mark" bash -c '. "$0"; start_prefix_server "$1"' "$here/../../scripts/lib.sh" "${KESTROVA_KEEPALIVE:-}" 9>&-
# The prefix's helper processes are up before the test starts its first program.
env "$mark" "$WINE64" cmd.exe /c exit >/dev/null 2>&1 </dev/null 9>&-

record start
env "$mark" "$@" 9>&-
rc=$?
"$WINESERVER" -k >/dev/null 2>&1
end_marked
"$WINESERVER" -w >/dev/null 2>&1
record end
exit $rc
