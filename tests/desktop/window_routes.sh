#!/usr/bin/env bash
# The page in the engine it ships in: the program's own window (WebKitGTK) on a virtual
# display opens a generated S workspace, and the window's probe walks every route, the
# quick record and the settings dialogs, and leaves the graph right after opening it
# (tests/desktop/route_walk.js). It fails on a script error, an unhandled rejection, a
# route that does not draw its own content, a dialog that does not open or close, a dialog
# that blurs the page behind it on a machine without a render node (where the engine
# composites in software and the program tells the page so), a move away from the graph that waits for the graph's layout (the walk withholds the layout's
# answers; how long the move took is printed, and bench/page/graph.mjs holds its target),
# or a walk over KITHWARD_SMOKE_WALK_SECONDS.
# Leaves the walk's lines and a screenshot of the last view in BUILD_DIR/desktop-routes/.
# With a workspace folder as second argument (the page benchmark's L), the walk opens that
# one instead; each line gives the route's time in WebKitGTK.
# Another walk runs in the same frame with KITHWARD_WALK_SCRIPT (its file) and
# KITHWARD_WALK_OUT (its folder's name in BUILD_DIR); each "picture NAME" line it says
# leaves a screenshot NAME.png there, taken while the walk waits.
#   tests/desktop/window_routes.sh [BUILD_DIR] [WORKSPACE]
set -uo pipefail

if [[ "${1:-}" != "--inner" ]]; then
  root=$(cd "$(dirname "$0")/../.." && pwd)
  build=${1:-${BUILD_DIR:-build}}
  [[ "$build" = /* ]] || build="$root/$build"
  program="$build/kithward_window_smoke"
  generate="$build/bench/kithward_generate"
  out="$build/${KITHWARD_WALK_OUT:-desktop-routes}"
  workspace=${2:-}
  [[ -z "$workspace" || "$workspace" = /* ]] || workspace="$PWD/$workspace"
  for file in "$program" "$generate"; do
    [[ -x "$file" ]] || { echo "window routes: $file is missing (build first)" >&2; exit 1; }
  done
  for tool in xvfb-run dbus-run-session /usr/bin/import; do
    command -v "$tool" >/dev/null || { echo "window routes: $tool is missing (run scripts/setup.sh)" >&2; exit 1; }
  done
  rm -rf "$out"
  mkdir -p "$out"
  exec 3>&1
  dbus-run-session -- xvfb-run -a -s "-screen 0 1280x900x24" "$0" --inner "$program" "$generate" \
    "${KITHWARD_WALK_SCRIPT:-$root/tests/desktop/route_walk.js}" "$out" "$workspace" >"$out/session.log" 2>&1
  status=$?
  if ((status != 0)); then
    echo "--- $out/session.log" >&2
    tail -n 20 "$out/session.log" >&2
  fi
  exit $status
fi

program=$2
generate=$3
walk=$4
out=$5
workspace=${6:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/config/com.kithward.desktop" "$home/cache" "$home/data"
mkdir -m 700 "$home/runtime"
export XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_DATA_HOME="$home/data"
export XDG_RUNTIME_DIR="$home/runtime" TZ=Asia/Shanghai
unset WAYLAND_DISPLAY
# The engine draws as it does for a user of this machine (the program chooses its settings).
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

say() { echo "window routes: $*" >&3; }

if [[ -z "$workspace" ]]; then
  workspace="$home/S"
  "$generate" "$workspace" S >"$out/generate.log" 2>&1 || { say "FAILED: cannot generate the S workspace"; exit 1; }
fi
# The program reopens the remembered workspace at start, as after any earlier run.
printf '{"path":"%s"}' "$workspace" >"$home/config/com.kithward.desktop/workspace-selection.json"

started=$(date +%s)
KITHWARD_SMOKE_WALK="$walk" timeout $((${KITHWARD_SMOKE_WALK_SECONDS:-150} + 50)) "$program" >"$out/walk.out" 2>"$out/walk.err" &
pid=$!
# A picture of the window near the end of the walk, for a person to look at, and one for
# each "picture NAME" line of the walk.
(
  taken=" "
  while kill -0 "$pid" 2>/dev/null; do
    if [[ "$taken" != *" window "* ]] && grep -q "leaving the graph" "$out/walk.out" 2>/dev/null; then
      /usr/bin/import -window root "$out/window.png" 2>/dev/null
      taken+="window "
    fi
    for name in $(grep -o "picture [a-z-]*" "$out/walk.out" 2>/dev/null | cut -d' ' -f2); do
      [[ "$taken" == *" $name "* ]] && continue
      sleep 0.8
      /usr/bin/import -window root "$out/$name.png" 2>/dev/null
      taken+="$name "
    done
    sleep 0.2
  done
) &
wait "$pid"
status=$?
wait
grep "kithward-smoke: " "$out/walk.out" | sed 's/^kithward-smoke: /  /' >&3
if ((status != 0)) || ! grep -q "walk done: 0 failure" "$out/walk.out"; then
  say "FAILED (exit status $status); the program's errors:"
  tail -n 20 "$out/walk.err" >&3
  exit 1
fi
# Without a render node the engine composites in software: the program tells the page so,
# and the walk checks its dialogs draw no blur.
if [[ "$(basename "$walk")" == route_walk.js ]] && ! compgen -G "/dev/dri/renderD*" >/dev/null &&
  ! grep -q "painting in software without a blur" "$out/walk.out"; then
  say "FAILED: no render node here, yet the page was not told it paints in software"
  exit 1
fi
say "passed in $(($(date +%s) - started)) s; screenshot in $out/window.png"
