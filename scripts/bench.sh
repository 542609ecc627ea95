#!/usr/bin/env bash
# Runs every benchmark program; extra arguments go to each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
for b in $(find "$BUILD_DIR/bench" -maxdepth 1 -type f -name '*_bench' -executable | sort); do
  echo "== $(basename "$b")"
  "$b" "$@"
done
# End to end through the loopback bridge on workspace L, when a generated one is at hand
# (KITHWARD_BENCH_DATA=DIR with DIR/L from `kithward_generate DIR/L L`).
if [[ -n "${KITHWARD_BENCH_DATA:-}" && -f "$KITHWARD_BENCH_DATA/L/kithward.workspace.json" ]]; then
  echo "== bridge_bench (L)"
  node bench/bridge_bench.mjs "$BUILD_DIR/kithward" "$KITHWARD_BENCH_DATA/L"
fi
# The page in Chromium, route by route, on S and L (generated into KITHWARD_BENCH_DATA, or a
# temporary folder, when missing).
echo "== page_bench"
node bench/page_bench.mjs "$BUILD_DIR/kithward" --sizes S,L
