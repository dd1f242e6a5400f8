# Shared by the scripts: where things are, building both architectures, a Wine prefix, a display.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${KESTROVA_BUILD:-$ROOT/build}
WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
[ -x "$WINESERVER" ] || WINESERVER=/usr/lib/wine/wineserver

log() { printf '[%s] %s\n' "$(basename "$0")" "$*"; }

# Configure and build one architecture into $BUILD_ROOT/<arch>.
build_arch() {
  local arch=$1; shift
  local dir="$BUILD_ROOT/$arch"
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake" -DKESTROVA_WERROR=ON "$@" >/dev/null
  fi
  cmake --build "$dir" -- -j"$(nproc)" | grep -v '^\[' || true
  [ "${PIPESTATUS[0]}" = 0 ]
}

# Both builds: i686 is what ships (compiled, never run here), x86_64 is what the tests run.
build_all() {
  build_arch i686 || return 1
  build_arch x86_64 -DKESTROVA_OTHER_BUILD="$BUILD_ROOT/i686" || return 1
}

# A fresh Wine prefix for this run; Wine's own chatter silenced, no Mono/Gecko prompts.
wine_prefix() {
  export WINEPREFIX="$BUILD_ROOT/wineprefix"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
  "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
  "$WINE64" wineboot -i >/dev/null 2>&1
  "$WINESERVER" -w
  # Keep one server and its helper processes for the whole run: every program start is then cheap.
  "$WINESERVER" -p >/dev/null 2>&1
  "$WINE64" "$BUILD_ROOT/x86_64/bin/keepalive.exe" >/dev/null 2>&1 </dev/null &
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
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" >/dev/null 2>&1
  return 0
}

# Runs a program of the x86_64 build under Wine: wine_run regfixture dump
wine_run() {
  local name=$1; shift
  "$WINE64" "$BUILD_ROOT/x86_64/bin/$name.exe" "$@"
}
