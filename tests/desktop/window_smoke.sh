#!/usr/bin/env bash
# Window smoke test: starts the program's window mode on a virtual display (Xvfb) inside
# its own D-Bus session, with fresh XDG folders, and checks that
#   - the page, served from the program's own scheme, reaches the back end through the web
#     view's bridge, and the answer reaches the page again;
#   - the window "Kithward" is 1280 x 820, at least 1024 x 720, and carries the icon;
#   - the tray's "退出" ends the program with exit status 0;
#   - the page's storage survives a restart (a second launch sees the first one's count);
#   - a file the page offers for saving (a card image) lands in the download folder, and a
#     second one of the same name beside it instead of over it.
# It runs the program built with the test's probe (BUILD_DIR/kithward_window_smoke,
# tests/desktop/window_smoke_main.cpp), which opens its window through the desktop module
# beside it as the program does, reports these steps on standard output and takes SIGUSR1
# as a click on the tray's "退出".
# Leaves a screenshot of the first launch (window.png) and the logs in
# BUILD_DIR/desktop-smoke/.
#   tests/desktop/window_smoke.sh [BUILD_DIR]
set -uo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  root=$(cd "$(dirname "$0")/../.." && pwd)
  build=${1:-${BUILD_DIR:-build}}
  [[ "$build" = /* ]] || build="$root/$build"
  program="$build/kithward_window_smoke"
  out="$build/desktop-smoke"
  if [[ ! -x "$program" ]]; then
    echo "window smoke: $program is missing (build first)" >&2
    exit 1
  fi
  for tool in xvfb-run dbus-run-session xprop xwininfo /usr/bin/import; do
    command -v "$tool" >/dev/null || { echo "window smoke: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
  done
  rm -rf "$out"
  mkdir -p "$out"
  # The session's own chatter (D-Bus activations, Xvfb) goes to a log; the test's lines
  # come out on descriptor 3.
  exec 3>&1
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inner "$program" "$out" \
    >"$out/session.log" 2>&1
  status=$?
  if ((status != 0)); then
    echo "--- $out/session.log" >&2
    tail -n 20 "$out/session.log" >&2
  fi
  exit $status
fi

program=$2
out=$3
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config" "$home/cache" "$home/data"
mkdir -m 700 "$home/runtime"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/runtime"
mkdir -p "$home/downloads"
echo "XDG_DOWNLOAD_DIR=\"$home/downloads\"" >"$home/config/user-dirs.dirs"
# The window goes on the virtual display even when the caller sits at a Wayland desktop.
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11
# No accessibility bus is needed under Xvfb.
export NO_AT_BRIDGE=1

say() { echo "window smoke: $*" >&3; }

fail() {
  say "FAILED: $*"
  for log in "$out"/launch*.out "$out"/launch*.err; do
    [[ -f "$log" ]] || continue
    echo "--- $log" >&3
    tail -n 40 "$log" >&3
  done
  [[ -n "${pid:-}" ]] && kill -KILL "$pid" 2>/dev/null
  exit 1
}

# Waits up to $2 seconds for the line $1 in the launch's output while the program runs.
wait_for_line() {
  local line=$1 seconds=$2 waited=0
  while ! grep -qF -- "$line" "$log_out"; do
    kill -0 "$pid" 2>/dev/null || fail "the program ended before printing \"$line\""
    ((waited >= seconds * 10)) && fail "no \"$line\" within ${seconds}s"
    sleep 0.1
    ((waited += 1))
  done
}

check_window() {
  local id
  id=$(xwininfo -root -tree | awk '$2 == "\"Kithward\":" { print $1; exit }')
  [[ -n "$id" ]] || fail "no window titled \"Kithward\""
  local size hints
  size=$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
  [[ "$size" == "1280x820" ]] || fail "the window is $size, not 1280x820"
  hints=$(xprop -id "$id" WM_NORMAL_HINTS WM_HINTS _NET_WM_ICON)
  grep -q "minimum size: 1024 by 720" <<<"$hints" || fail "no minimum size of 1024 x 720: $hints"
  # Without a window manager the toolkit hands the icon over as a pixmap in WM_HINTS;
  # with one, as _NET_WM_ICON.
  grep -Eq "bitmap id # to use for icon|_NET_WM_ICON\(CARDINAL\)" <<<"$hints" ||
    fail "the window carries no icon: $hints"
}

launch() {
  local n=$1
  log_out="$out/launch$n.out"
  "$program" >"$log_out" 2>"$out/launch$n.err" &
  pid=$!
  wait_for_line "kithward-smoke: first call " 60
  wait_for_line "kithward-smoke: reply delivered" 30
  wait_for_line "kithward-smoke: launches=" 30
  grep -qxF "kithward-smoke: launches=$n" "$log_out" ||
    fail "launch $n: the page's storage counted $(grep -o 'launches=.*' "$log_out")"
  wait_for_line "kithward-smoke: download asked" 30
  local saved="$home/downloads/smoke_card.svg"
  ((n > 1)) && saved="$home/downloads/smoke_card ($((n - 1))).svg"
  local waited=0
  while [[ ! -s "$saved" ]]; do
    ((waited >= 100)) && fail "launch $n: the offered file was not saved as $saved ($(ls "$home/downloads"))"
    sleep 0.1
    ((waited += 1))
  done
  grep -q '<svg' "$saved" || fail "launch $n: $saved does not hold the offered image"
  if ((n == 1)); then
    check_window
    # Let the page paint its answer before the picture is taken.
    sleep 4
    /usr/bin/import -window root "$out/window.png" || fail "no screenshot"
  fi
  kill -USR1 "$pid"
  local waited=0
  while kill -0 "$pid" 2>/dev/null; do
    ((waited >= 200)) && fail "launch $n: the program did not end within 20s of the tray's quit"
    sleep 0.1
    ((waited += 1))
  done
  wait "$pid"
  local status=$?
  ((status == 0)) || fail "launch $n: exit status $status after the tray's quit"
  say "launch $n: the offered image was saved as $(basename "$saved")"
  say "launch $n: the page called $(grep -o 'first call .*' "$log_out" | cut -d' ' -f3) through the bridge and got its answer; storage count $n; exit status 0 after the tray's quit"
}

launch 1
launch 2
say "passed; screenshot in $out/window.png"
