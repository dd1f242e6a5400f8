# Shared by the scripts: where things are, building both architectures, a Wine prefix, a display.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_ROOT=${KESTROVA_BUILD:-$ROOT/build}
# What scripts/setup builds once per machine (libcurl for both architectures), outside the clone.
CACHE=${KESTROVA_CACHE:-/var/cache/kestrova}
# Wine's 64-bit loader starts 64-bit programs and hands 32-bit ones to the 32-bit loader (wine32),
# which runs them as WOW64 processes in a 64-bit prefix. The server is the 64-bit one for both.
WINE64=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine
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
                 -DKESTROVA_WERROR=ON -DKESTROVA_CURL_DIR="$CACHE/curl-$arch")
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
  # The build's own status, whatever the filter of its progress lines answers.
  cmake --build "$dir" -- -j"$(nproc)" | { grep -v '^\[' || true; }
  [ "${PIPESTATUS[0]}" = 0 ]
}

# Both builds: i686 is what ships, x86_64 its 64-bit twin. Both are tested (scripts/test).
build_all() {
  build_arch i686 || return 1
  build_arch x86_64 || return 1
}

# wine_prefix [--pictures] [NAME]: a fresh 64-bit Wine prefix, $BUILD_ROOT/wineprefix or
# $BUILD_ROOT/wineprefix-NAME, for this run; Wine's own chatter silenced, no Mono/Gecko prompts.
# 32-bit programs run in it as WOW64 processes. --pictures: for looking at windows, with Wine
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

# A tiny static 32-bit x86 Linux program that exits with 0 at once (exit through int 0x80).
# EI_ABIVERSION (byte 8) is set to 1: the kernel's own ELF loader ignores it, but an emulator's
# binfmt_misc entry (qemu-user's asks for 0 there) does not match, so this program runs only where
# the kernel itself runs 32-bit code. The same program with 0 there runs wherever an emulator does.
I386_PROBE_HEX=7f454c46010101000100000000000000020003000100000054800408340000000000000000000000\
340020000100000000000000010000000000000000800408008004085d0000005d0000000500000000100000b8010000\
0031dbcd80

# runs_i386 native|any: whether the probe runs by the kernel alone, or by whatever is registered.
runs_i386() {
  local hex=$I386_PROBE_HEX file rc
  [ "$1" = any ] && hex=${hex:0:16}00${hex:18}
  file=$(mktemp "${TMPDIR:-/tmp}/kestrova-i386.XXXXXX") || return 1
  printf "$(sed 's/../\\x&/g' <<<"$hex")" >"$file"
  chmod +x "$file"
  "$file" 2>/dev/null
  rc=$?
  rm -f "$file"
  return $rc
}

# How this machine runs the i686 build: sets I686_RUN to native, emulated (a CPU emulator such as
# qemu-user, registered through binfmt_misc) or no, and I686_WHY to the reason in a few words.
# KESTROVA_I686=native|emulated|no forces the answer; auto (or unset) probes.
probe_i686() {
  I686_WHY=
  case "${KESTROVA_I686:-auto}" in
    native | emulated | no)
      I686_RUN=$KESTROVA_I686
      I686_WHY="forced by KESTROVA_I686=$KESTROVA_I686"
      return ;;
    auto) ;;
    *)
      I686_RUN=no
      I686_WHY="KESTROVA_I686=$KESTROVA_I686 is not one of auto, native, emulated, no"
      return ;;
  esac
  if [ ! -x "$WINE32" ]; then
    I686_RUN=no
    I686_WHY="Wine's 32-bit loader $WINE32 is missing (package wine32:i386, installed by scripts/setup)"
    return
  fi
  if runs_i386 native; then
    I686_RUN=native
    # An emulator registered for 32-bit programs takes them before the kernel does.
    if [ "$(head -1 /proc/sys/fs/binfmt_misc/qemu-i386 2>/dev/null)" = enabled ]; then
      I686_RUN=emulated
      I686_WHY="qemu-i386 is registered in binfmt_misc although this kernel runs 32-bit code itself"
    fi
  elif runs_i386 any; then
    I686_RUN=emulated
    I686_WHY="this kernel cannot run 32-bit programs; an emulator registered in binfmt_misc does"
  else
    I686_RUN=no
    I686_WHY="this kernel cannot run 32-bit programs (Exec format error) and no emulator is registered for them"
    return
  fi
  local out
  if ! out=$(timeout 300 "$WINE32" --version 2>&1); then
    I686_RUN=no
    I686_WHY="Wine's 32-bit loader does not start: $(head -1 <<<"$out")"
  fi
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

# The build whose programs wine_run and the window driver run (x86_64 unless a script says i686).
RUN_ARCH=${RUN_ARCH:-x86_64}

# Runs a program of the $RUN_ARCH build under Wine: wine_run regfixture dump
wine_run() {
  local name=$1; shift
  "$WINE64" "$BUILD_ROOT/$RUN_ARCH/bin/$name.exe" "$@"
}

# The window driver as a command tool (tests/frame/windowdriver_tool.cpp lists its commands).
start_driver() {
  coproc DRIVER { "$WINE64" "$BUILD_ROOT/$RUN_ARCH/bin/windowdriver.exe" 2>/dev/null; }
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
