# Shared by the scripts: where things are, building both architectures, a Wine prefix, a display.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${KESTROVA_BUILD:-$ROOT/build}
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

log() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }

# build_arch ARCH [-DOPTION...]: configures and builds one architecture into $BUILD_ROOT/<arch>.
# The folder is configured again (from a fresh cache, so a dropped option is gone too) whenever its
# options differ from the last configuration's. The x86_64 build also checks the i686 build's
# programs (binaries_are_static_pe).
build_arch() {
  local arch=$1; shift
  local dir="$BUILD_ROOT/$arch"
  local options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake"
                 -DKESTROVA_WERROR=ON)
  [ "$arch" = x86_64 ] && options+=(-DKESTROVA_OTHER_BUILD="$BUILD_ROOT/i686")
  options+=("$@")
  local stamp="$dir/kestrova-options.txt"
  if [ ! -f "$dir/build.ninja" ] || [ "$(printf '%s\n' "${options[@]}")" != "$(cat "$stamp" 2>/dev/null)" ]; then
    local fresh=()
    [ -f "$dir/CMakeCache.txt" ] && fresh=(--fresh)
    rm -f "$stamp"
    cmake "${fresh[@]}" -S "$ROOT" -B "$dir" "${options[@]}" >/dev/null || return 1
    printf '%s\n' "${options[@]}" >"$stamp"
  fi
  cmake --build "$dir" -- -j"$(nproc)" | grep -v '^\[' || true
  [ "${PIPESTATUS[0]}" = 0 ]
}

# Both builds: i686 is what ships (compiled, never run here), x86_64 is what the tests run.
build_all() {
  build_arch i686 || return 1
  build_arch x86_64 || return 1
}

# wine_prefix [--pictures] [NAME]: a fresh 64-bit Wine prefix, $BUILD_ROOT/wineprefix or
# $BUILD_ROOT/wineprefix-NAME, for this run; Wine's own chatter silenced, no Mono/Gecko prompts.
# --pictures: for looking at windows, with Wine
# drawing the title bars itself, as no window manager runs on Xvfb.
wine_prefix() {
  local pictures=0
  if [ "${1:-}" = --pictures ]; then pictures=1; shift; fi
  export WINEPREFIX="$BUILD_ROOT/wineprefix${1:+-$1}"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  "$WINE64" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  if [ $pictures = 1 ]; then
    "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  fi
  # Keep one server and its helper processes for the whole run: every program start is then cheap.
  "$WINESERVER" -p >/dev/null 2>&1
  local keepalive
  for keepalive in "$BUILD_ROOT"/{x86_64,i686}/bin/keepalive.exe; do
    if [ -f "$keepalive" ]; then
      "$WINE64" "$keepalive" >/dev/null 2>&1 </dev/null &
      break
    fi
  done
}

# Ends the current prefix's server and every program still running in it.
end_prefix() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1
  return 0
}

# An X display (start it before the prefix, so Wine's desktop comes up on it) for programs with windows: Xvfb on the first free display number from 90.
start_display() {
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do
    xdpyinfo >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on $DISPLAY" >&2
  return 1
}

stop_services() {
  end_prefix
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" >/dev/null 2>&1
  return 0
}

# Runs a program of the x86_64 build under Wine: wine_run regfixture dump
wine_run() {
  local name=$1; shift
  "$WINE64" "$BUILD_ROOT/x86_64/bin/$name.exe" "$@"
}

# The window driver as a command tool (tests/frame/windowdriver_tool.cpp lists its commands).
start_driver() {
  coproc DRIVER { "$WINE64" "$BUILD_ROOT/x86_64/bin/windowdriver.exe" 2>/dev/null; }
  driver_failed=0
}
stop_driver() {
  exec {DRIVER[1]}>&-
  wait "$DRIVER_PID" 2>/dev/null
}

# drive COMMAND...: one command to the driver; its answer in $ANSWER. A failed command sets
# driver_failed and returns 1.
drive() {
  printf '%s\n' "$*" >&"${DRIVER[1]}"
  # Programs started by the driver share its output (the installer lists the printers there):
  # only lines in the driver's own form are answers.
  while :; do
    IFS= read -r -t 60 ANSWER <&"${DRIVER[0]}" || { ANSWER="error no answer"; break; }
    ANSWER=${ANSWER%$'\r'}
    [[ $ANSWER == ok* || $ANSWER == error* || $ANSWER == rect\ * ]] && break
  done
  if [[ $ANSWER == error* ]]; then
    echo "  '$*': $ANSWER" >&2
    driver_failed=1
    return 1
  fi
}

# shot NAME: the driver's current window, frame included, as $OUT/NAME.png.
shot() {
  drive sleep 400 || return 1   # let it finish painting
  drive rect || return 1
  local x y w h
  read -r _ x y w h <<<"$ANSWER"
  import -window root -crop "${w}x${h}+${x}+${y}" +repage "$OUT/$1.png" && log "  $OUT/$1.png (${w}x${h})"
}
