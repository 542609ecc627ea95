#!/usr/bin/env bash
# Browser mode maps no toolkit: starts the real program in each way that ends in browser
# mode, waits for the page's address, and reads the running process's /proc/PID/maps.
#   - --headless, although a display is named;
#   - no display named at all;
#   - a display named, but the desktop module is missing beside the program's file: the
#     program says why on standard error and serves the page instead;
#   - a display named that cannot be opened: the program loads the module (every symbol
#     it needs bound against the program itself) and then serves the page.
# In the first three WebKitGTK, JavaScriptCore, GTK 3, the AppIndicator library, libnotify
# and the module itself must not be mapped.
#   tests/desktop/browser_mode.sh BUILD_DIR/kithward
set -uo pipefail

program=$1
[[ -x "$program" ]] || { echo "browser mode: $program is missing (build first)" >&2; exit 1; }
work=$(mktemp -d)
pid=
trap '[[ -n "$pid" ]] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

toolkits='libwebkit2gtk|libjavascriptcoregtk|libgtk-3|libayatana-appindicator|libnotify|kithward_desktop\.so'
failures=0
module_missing="the window cannot be opened, serving the page to a browser instead"

fail() {
  echo "browser mode: FAILED ($case_name): $*"
  for log in "$work/$case_name".{out,err}; do
    echo "--- $log"
    tail -n 20 "$log"
  done
  failures=$((failures + 1))
}

# start NAME BINARY ENV... : runs BINARY with fresh user folders and the given environment
# (no display unless it names one) until it prints the page's address; 1 when it does not.
start() {
  case_name=$1 binary=$2
  shift 2
  local home="$work/$case_name.home"
  mkdir -p "$home"
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data" "$@" \
    "$binary" "${args[@]}" >"$work/$case_name.out" 2>"$work/$case_name.err" &
  pid=$!
  local waited=0
  until grep -sq '^Kithward: http://127\.0\.0\.1:[0-9]*/#token=' "$work/$case_name.out"; do
    kill -0 "$pid" 2>/dev/null || { fail "the program ended before printing the address"; pid=; return 1; }
    ((waited >= 300)) && { fail "no address within 30 s"; return 1; }
    sleep 0.1
    ((waited += 1))
  done
}

# stop: ends the program as a user's Ctrl+C would; it must exit with status 0.
stop() {
  kill -TERM "$pid"
  wait "$pid"
  local status=$?
  pid=
  ((status == 0)) || fail "exit status $status after SIGTERM"
}

mapped_toolkits() {
  grep -Eo "[^/]*($toolkits)[^ ]*" "/proc/$pid/maps" | sort -u | tr '\n' ' '
}

expect_no_toolkit() {
  local mapped
  mapped=$(mapped_toolkits)
  [[ -z "$mapped" ]] || fail "browser mode maps $mapped"
}

# The program alone in a folder: no module beside it.
alone="$work/alone"
mkdir -p "$alone"
cp "$program" "$alone/kithward"

args=(--headless)
if start headless "$program" DISPLAY=:0; then
  expect_no_toolkit
  stop
fi

args=()
if start no_display "$program"; then
  expect_no_toolkit
  stop
fi

if start module_missing "$alone/kithward" DISPLAY=:0; then
  expect_no_toolkit
  grep -qF "$module_missing" "$work/$case_name.err" || fail "no word on standard error of the missing module"
  grep -qF "kithward_desktop.so" "$work/$case_name.err" || fail "standard error does not name the module"
  stop
fi

# A display name no server answers to.
if start display_unreachable "$program" DISPLAY=kithward-no-such-host:97; then
  grep -q 'kithward_desktop\.so' "/proc/$pid/maps" || fail "the module was not loaded"
  ! grep -qF "$module_missing" "$work/$case_name.err" || fail "the module could not be loaded: $(cat "$work/$case_name.err")"
  stop
fi

if ((failures > 0)); then
  echo "browser mode: $failures case(s) failed"
  exit 1
fi
echo "browser mode: 4 cases passed: no toolkit mapped without a window; a missing module falls back to the browser"
