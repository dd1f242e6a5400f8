#!/usr/bin/env bash
# The settings window on the screens offices have, each at its display scale: for each case an X
# screen of that size of its own, a taskbar along its bottom as Windows 11 has it (48 pixels at 100 %,
# growing with the scale; Wine takes the work area from the screen's _NET_WORKAREA), the scale in
# the Wine prefix (HKCU\Control Panel\Desktop LogPixels, read when the prefix's server starts), and
# settings_fit_test.exe checking the windows there. The prefix is the test's slot's (reset after the
# test, so no other test meets its scale), or one of its own when it runs outside a slot.
#   1366 x 768 at 100 %, 125 % and 150 %, and 1920 x 1080 at 200 %: the whole window fits.
#   1366 x 768 at 175 % and 200 %: the work area is smaller than the window, which is limited to it.
# The fax prompt is checked on each screen too: placed inside the work area wherever it fits.
# Each screen is a section of its own (tests/support/sections.sh), named WIDTHxHEIGHT@DPI.
# usage: window_fits_test.sh BIN CHECKER [only:SCREEN,...|except:SCREEN,...] (build/<arch>/bin, the
#        checker program)
set -uo pipefail
bin=$(cd "$1" && pwd)
checker=$2
export KESTROVA_BUILD=$(dirname "$(dirname "$bin")")
export RUN_ARCH=$(basename "$(dirname "$bin")")
. "$(dirname "$0")/../../scripts/lib.sh"
. "$(dirname "$0")/../support/sections.sh" "${3:-}"
command -v Xvfb >/dev/null && command -v xprop >/dev/null || { echo "Xvfb and xprop are needed (scripts/setup)"; exit 1; }

own_prefix=
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix="$BUILD_ROOT/wineprefix-fits-$RUN_ARCH"
  export WINEPREFIX=$own_prefix
  boot_prefix "$WINEPREFIX"
fi
wine_environment
screen_pid=
cleanup() {
  "$WINESERVER" -k >/dev/null 2>&1
  [ -n "$screen_pid" ] && kill "$screen_pid" 2>/dev/null
  [ -n "$own_prefix" ] && rm -rf "$own_prefix"
}
trap cleanup EXIT

# screen WIDTH HEIGHT TASKBAR: an X screen of its own with the work area above the taskbar. The
# server keeps the work area when its last client goes (-noreset).
screen() {
  [ -n "$screen_pid" ] && kill "$screen_pid" 2>/dev/null && wait "$screen_pid" 2>/dev/null
  new_display "${1}x${2}" -noreset || return 1
  screen_pid=$NEW_DISPLAY_PID
  export DISPLAY=$NEW_DISPLAY
  xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, $1, $(($2 - $3))"
}

failed=0
for case in "1366 768 96 fits" "1366 768 120 fits" "1366 768 144 fits" "1366 768 168 limited" "1920 1080 192 fits" \
            "1366 768 192 limited"; do
  read -r width height dpi fit <<<"$case"
  section "${width}x${height}@$dpi" || continue
  echo "== ${width} x ${height} at $dpi DPI, taskbar $((48 * dpi / 96)) pixels: the window $fit"
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w
  screen "$width" "$height" $((48 * dpi / 96)) || { echo "FAILED: no X screen"; failed=1; continue; }
  "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$WINESERVER" -k >/dev/null 2>&1
  "$WINESERVER" -w
  "$WINESERVER" -p >/dev/null 2>&1
  KESTROVA_FIT=$fit "$WINE64" "$checker" || failed=1
done
unknown=$(sections_unknown)
[ -z "$unknown" ] || { echo "FAILED: the screens asked for are not among the cases: $(echo $unknown)"; failed=1; }
[ $failed = 0 ] && echo "all passed"
exit $failed
