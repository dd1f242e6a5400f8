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
# options differ from the last configuration's; the options name the libcurl that scripts/setup chose
# for this checkout by its versioned folder, so another libcurl builds everything again. The x86_64 build also checks the i686 build's
# programs (binaries_are_static_pe).
build_arch() {
  local arch=$1; shift
  local dir="$BUILD_ROOT/$arch"
  local options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/toolchain-$arch.cmake"
                 -DKESTROVA_WERROR=ON -DKESTROVA_CURL_DIR="$(readlink -f "$BUILD_ROOT/curl-$arch")")
  [ "$arch" = x86_64 ] && options+=(-DKESTROVA_OTHER_BUILD="$BUILD_ROOT/i686")
  # The publisher's app registrations for the presets, from the environment where it sets them (a
  # build without them configures as before; one that drops them starts from a fresh cache).
  local publisher
  for publisher in KESTROVA_MICROSOFT_CLIENT_ID KESTROVA_GOOGLE_CLIENT_ID KESTROVA_GOOGLE_CLIENT_SECRET; do
    if [ -n "${!publisher:-}" ]; then options+=("-D$publisher=${!publisher}"); fi
  done
  options+=("$@")
  local stamp="$dir/kestrova-options.txt"
  # The stamp names the client secret by its hash only: it is a secret.
  local stamped="" option secret=-DKESTROVA_GOOGLE_CLIENT_SECRET=
  for option in "${options[@]}"; do
    if [[ $option == "$secret"?* ]]; then
      option=$secret$(printf %s "${option#"$secret"}" | sha256sum | cut -c1-16)
    fi
    stamped+=$option$'\n'
  done
  if [ ! -f "$dir/build.ninja" ] || [ "$stamped" != "$(cat "$stamp" 2>/dev/null)"$'\n' ]; then
    local fresh=()
    [ -f "$dir/CMakeCache.txt" ] && fresh=(--fresh)
    rm -f "$stamp"
    cmake "${fresh[@]}" -S "$ROOT" -B "$dir" "${options[@]}" >/dev/null || return 1
    printf '%s' "$stamped" >"$stamp"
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

# Wine's own chatter silenced, no Mono/Gecko prompts.
wine_environment() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree=;mshtml="
}

# boot_prefix DIR [--pictures]: a fresh 64-bit Wine prefix in DIR (32-bit programs run in it as
# WOW64 processes), its server ended and its registry written out, ready to be used or copied.
# --pictures: for looking at windows, with Wine drawing the title bars itself, as no window manager
# runs on Xvfb.
boot_prefix() {
  local dir=$1
  wine_environment
  WINEPREFIX=$dir "$WINESERVER" -k >/dev/null 2>&1 || true
  rm -rf "$dir"
  WINEPREFIX=$dir "$WINE64" wineboot -i >/dev/null 2>&1
  if [ "${2:-}" = --pictures ]; then
    WINEPREFIX=$dir "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1
  fi
  WINEPREFIX=$dir "$WINESERVER" -w
}

# start_prefix_server [KEEPALIVE.exe]: one server for $WINEPREFIX and its helper processes, kept for
# the whole run: every program start is then cheap. Without KEEPALIVE, the first one built.
start_prefix_server() {
  local keepalive=${1:-}
  "$WINESERVER" -p >/dev/null 2>&1
  if [ -z "$keepalive" ]; then
    for keepalive in "$BUILD_ROOT"/{x86_64,i686}/bin/keepalive.exe ""; do [ -f "$keepalive" ] && break; done
  fi
  [ -n "$keepalive" ] && { "$WINE64" "$keepalive" >/dev/null 2>&1 </dev/null & }
  return 0
}

# wine_prefix [--pictures] [NAME]: a fresh prefix, $BUILD_ROOT/wineprefix or
# $BUILD_ROOT/wineprefix-NAME, as $WINEPREFIX for this run, with its server started.
wine_prefix() {
  local pictures=
  if [ "${1:-}" = --pictures ]; then pictures=--pictures; shift; fi
  export WINEPREFIX="$BUILD_ROOT/wineprefix${1:+-$1}"
  boot_prefix "$WINEPREFIX" $pictures
  start_prefix_server
}

# Ends the current prefix's server and every program still running in it.
end_prefix() {
  [ -n "${WINEPREFIX:-}" ] && "$WINESERVER" -k >/dev/null 2>&1
  return 0
}

# Test slots (scripts/test runs the tests of a suite side by side in them). A slot is one Wine
# prefix and one X display that one test at a time has to itself; tests/support/in_slot.sh runs a
# test in the slot ctest gave it. A suite's slots all start from one template prefix, booted once:
#   SLOTS/template      the booted prefix; nothing writes to it once the slots use it
#   SLOTS/N/prefix      slot N's prefix: the template laid under an overlay whose writes go to
#                       SLOTS/N/upper (or, where this machine cannot mount one, a copy of it)
#   SLOTS/N/display     slot N's X display, ":M", an Xvfb of its own (pid in SLOTS/N/xvfb.pid)
#   SLOTS/N/lock        held by the test running in the slot
#   SLOTS/record        one line per test start and end: time, event, slot, prefix, display, test

# make_slots SLOTS COUNT [TEMPLATE]: COUNT slots over a template booted for them (or over the
# booted prefix TEMPLATE, which stays as it is); fails when a display or the template does not come
# up.
make_slots() {
  local root=$1 count=$2 template=${3:-} id
  drop_slots "$root"
  mkdir -p "$root"
  : >"$root/record"
  for ((id = 0; id < count; id++)); do
    mkdir -p "$root/$id/prefix"
    new_display 1280x1024 || return 1
    echo "$NEW_DISPLAY" >"$root/$id/display"
    echo "$NEW_DISPLAY_PID" >"$root/$id/xvfb.pid"
  done
  if [ -n "$template" ]; then
    ln -s "$template" "$root/template"
  else
    # The prefix's desktop comes up on a display, as it will in the slots.
    DISPLAY=$(cat "$root/0/display") boot_prefix "$root/template" || return 1
  fi
  for ((id = 0; id < count; id++)); do slot_reset "$root/$id" || return 1; done
}

# slot_reset SLOTS/N: the slot's prefix back to the template's: its server and every program in it
# ended, and whatever they wrote gone.
slot_reset() {
  local slot=$1 template
  template="$(dirname "$slot")/template"
  WINEPREFIX="$slot/prefix" "$WINESERVER" -k >/dev/null 2>&1
  WINEPREFIX="$slot/prefix" "$WINESERVER" -w >/dev/null 2>&1
  if mountpoint -q "$slot/prefix"; then
    umount "$slot/prefix" 2>/dev/null || umount -l "$slot/prefix" || return 1
  fi
  rm -rf "$slot/upper" "$slot/work" "$slot/prefix"
  mkdir -p "$slot/upper" "$slot/work" "$slot/prefix"
  if ! mount -t overlay overlay -o "lowerdir=$template,upperdir=$slot/upper,workdir=$slot/work" \
         "$slot/prefix" 2>/dev/null; then
    rm -rf "$slot/prefix"
    cp -a "$template" "$slot/prefix" || return 1
  fi
}

# drop_slots SLOTS: every slot's programs, server, overlay and display ended, and the folder gone.
drop_slots() {
  local root=$1 slot
  [ -d "$root" ] || return 0
  for slot in "$root"/[0-9]*; do
    [ -d "$slot" ] || continue
    WINEPREFIX="$slot/prefix" "$WINESERVER" -k >/dev/null 2>&1
    WINEPREFIX="$slot/prefix" "$WINESERVER" -w >/dev/null 2>&1
    mountpoint -q "$slot/prefix" && { umount "$slot/prefix" 2>/dev/null || umount -l "$slot/prefix"; }
    [ -f "$slot/xvfb.pid" ] && kill "$(cat "$slot/xvfb.pid")" 2>/dev/null
  done
  [ -L "$root/template" ] || WINEPREFIX="$root/template" "$WINESERVER" -k >/dev/null 2>&1
  rm -rf "$root"
}

# slot_overlaps RECORD...: the lines of the records where a test started while another test that
# shares its prefix or its display was still running; nothing when no two ever shared one.
slot_overlaps() {
  sort -n "$@" | awk '
    $2 == "start" {
      for (t in running) if (prefix[t] == $4 || display[t] == $5)
        print "overlap: " $6 " started in " $4 " on " $5 " while " t " ran in " prefix[t] " on " display[t]
      running[$6] = 1; prefix[$6] = $4; display[$6] = $5
    }
    $2 == "end" { delete running[$6] }'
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

# new_display WIDTHxHEIGHT [XVFB-OPTION...]: an Xvfb server of its own; the X server picks a free
# display number and names it when it is ready (-displayfd), so no number is guessed. Sets
# NEW_DISPLAY (":N") and NEW_DISPLAY_PID.
new_display() {
  local size=$1; shift
  local fifo
  fifo=$(mktemp -u "${TMPDIR:-/tmp}/kestrova-display.XXXXXX")
  mkfifo "$fifo" || return 1
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp "$@" 3>"$fifo" >/dev/null 2>&1 &
  NEW_DISPLAY_PID=$!
  local n=
  read -r -t 30 n <"$fifo"
  rm -f "$fifo"
  if [ -z "$n" ]; then
    kill "$NEW_DISPLAY_PID" 2>/dev/null
    echo "Xvfb did not start" >&2
    return 1
  fi
  NEW_DISPLAY=":$n"
}

# An X display (start it before the prefix, so Wine's desktop comes up on it) for programs with
# windows, as $DISPLAY.
start_display() {
  new_display 1280x1024 || return 1
  XVFB_PID=$NEW_DISPLAY_PID
  export DISPLAY=$NEW_DISPLAY
}

stop_services() {
  end_prefix
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" >/dev/null 2>&1
  return 0
}

# The build whose programs wine_run and the window driver run (x86_64 unless a script says i686).
RUN_ARCH=${RUN_ARCH:-x86_64}

# Runs a program of the $RUN_ARCH build under Wine: wine_run regfixture dump
# Its standard error is shown once it has ended. When it failed and Wine's loader said that the
# program could not be started at all (a line "wine: could not ...", "wine: failed to ...", "wine:
# cannot ..." or "wine client error"), none of its code ran, so it is started once more, up to three
# times in all, with a line that says so; any other failure (the program's own exit status, a crash
# while it ran) is its answer and is never repeated.
wine_run() {
  local name=$1; shift
  local err rc attempt
  err=$(mktemp "${TMPDIR:-/tmp}/kestrova-wine-run.XXXXXX") || return 1
  for attempt in 1 2 3; do
    "$WINE64" "$BUILD_ROOT/$RUN_ARCH/bin/$name.exe" "$@" 2>"$err"
    rc=$?
    cat "$err" >&2
    [ $rc != 0 ] && [ $attempt != 3 ] &&
      grep -q -E '^(wine: (could not|failed to|cannot) |wine client error)' "$err" || break
    echo "wine_run: $name did not start ($(grep -m1 -E '^wine' "$err")); starting it again" >&2
  done
  rm -f "$err"
  return $rc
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
