#!/usr/bin/env bash
# The settings made on one desktop and rolled out to others that share nothing with it: desktop A is
# the test slot's prefix; B and C are prefixes of their own, fresh from the suite's template (or
# from one booted for this run outside scripts/test), each with a Wine server of its own, so they
# have none of A's registry, files or token locks. They see one folder, where A's files go.
#   A  sends its test mail with each sign-in and exports it, plain and with /secrets;
#   B  imports each file, sends with the same settings, asks the user to sign in, and keeps
#      everything when a file has a broken line;
#   C  installs the package with SETTINGS=FILE and sends.
# Each desktop runs its part of desktops_test.exe (desktops_test.cpp says which part does what).
# usage: desktops_test.sh BIN (build/<arch>/bin), run inside smtp_with_server.sh in a test slot
set -uo pipefail
bin=$(cd "$1" && pwd)
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
. "$(dirname "$0")/../../scripts/lib.sh"
: "${WINEPREFIX:?run by ctest in a test slot (a Wine prefix)}"
wine_environment
desktop_a=$WINEPREFIX

root=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-desktops.XXXXXX")
trap 'drop_slots "$root"' EXIT
if [ -n "${KESTROVA_SLOTS:-}" ] && [ -d "$KESTROVA_SLOTS/template" ]; then
  ln -s "$(cd "$KESTROVA_SLOTS/template" && pwd -P)" "$root/template"
else
  boot_prefix "$root/template"
fi
mkdir "$root/files"
export KESTROVA_DESKTOPS_FILES="Z:${root//\//\\}\\files"

failed=0
# on_desktop NAME PREFIX FILTER: the part of the test program that FILTER names, on that desktop.
on_desktop() {
  echo "== desktop $1"
  WINEPREFIX=$2 start_prefix_server "$bin/keepalive.exe"
  WINEPREFIX=$2 bash "$ROOT/scripts/wine-run" "$bin/desktops_test.exe" --gtest_filter="$3" || failed=1
}
# new_desktop N: a prefix of its own, the template's as the slots have it; its path on stdout.
new_desktop() {
  slot_reset "$root/$1" || { echo "FAILED: no prefix for desktop $1" >&2; return 1; }
  echo "$root/$1/prefix"
}

on_desktop A "$desktop_a" 'Desktops.Exporting*'
if [ $failed = 0 ]; then
  desktop_b=$(new_desktop 1) && on_desktop B "$desktop_b" 'Desktops.Importing*' || failed=1
  desktop_c=$(new_desktop 2) && on_desktop C "$desktop_c" 'Desktops.Installed*' || failed=1
else
  echo "FAILED: desktop A exported nothing to import"
fi
[ $failed = 0 ] && echo "all passed"
exit $failed
