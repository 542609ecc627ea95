#!/usr/bin/env bash
# Runs every benchmark program (extra arguments go to each of them), then the end-to-end
# bridge benchmark on workspaces S, L and 5L (five times L): generated once into
# KITHWARD_BENCH_DATA (default BUILD_DIR/bench-data) and reused, as each size's folder
# holds its manifest. KITHWARD_BENCH_SIZES picks the sizes ("S L 5L" by default).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
for b in $(find "$BUILD_DIR/bench" -maxdepth 1 -type f -name '*_bench' -executable | sort); do
  echo "== $(basename "$b")"
  "$b" "$@"
done
DATA=${KITHWARD_BENCH_DATA:-$BUILD_DIR/bench-data}
for size in ${KITHWARD_BENCH_SIZES:-S L 5L}; do
  if [[ ! -f "$DATA/$size/kithward.workspace.json" ]]; then
    rm -rf "$DATA/$size"
    mkdir -p "$DATA"
    "$BUILD_DIR/bench/kithward_generate" "$DATA/$size" "$size"
  fi
  echo "== bridge_bench ($size)"
  node bench/bridge_bench.mjs "$BUILD_DIR/kithward" "$DATA/$size"
done
# The page in Chromium, route by route, on S and L (generated into KITHWARD_BENCH_DATA, or a
# temporary folder, when missing).
echo "== page_bench"
node bench/page_bench.mjs "$BUILD_DIR/kithward" --sizes S,L
# The same routes in the engine the window ships (WebKitGTK), on L when it was generated:
# a figure that holds only in Chromium shows here. Printed, not judged.
if [[ -f "$DATA/L/kithward.workspace.json" ]]; then
  echo "== window routes (WebKitGTK, L)"
  KITHWARD_SMOKE_WALK_SECONDS=400 tests/desktop/window_routes.sh "$BUILD_DIR" "$DATA/L" ||
    echo "window routes on L: see the FAIL lines above"
fi
# The same probe in the window and in Chromium, side by side on S and L: the figures the
# window's goals are judged by. This machine has no GPU: both engines paint in software.
echo "== the page in the window and in Chromium (S, L)"
KITHWARD_BENCH_DATA="$DATA" node bench/window_bench.mjs "$BUILD_DIR" --sizes S,L
# Today from the launch on L, in the window and in browser mode: launch after launch of one
# program with its cache file and page storage kept, as a user's start is.
if [[ -f "$DATA/L/kithward.workspace.json" ]]; then
  echo "== today from the launch (L)"
  KITHWARD_BENCH_DATA="$DATA" node bench/launch_bench.mjs "$BUILD_DIR" --size L
fi
