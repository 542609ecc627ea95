#!/usr/bin/env bash
# Runs every benchmark program; extra arguments go to each of them.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
for b in $(find "$BUILD_DIR/bench" -maxdepth 1 -type f -name '*_bench' -executable | sort); do
  echo "== $(basename "$b")"
  "$b" "$@"
done
