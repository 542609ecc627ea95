#!/usr/bin/env bash
# Runs every test suite of the project and fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
status=0

echo "== formatting (clang-format)"
# Every C++ file of the tree as .clang-format lays it out; a difference fails the run.
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror || status=1

echo "== C++ tests (ctest)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || status=1

echo "== page lint and formatting (ESLint, Prettier)"
(cd frontend && npx --no-install eslint --max-warnings 0 src && npx --no-install prettier --check --log-level warn src) || status=1

echo "== page unit tests (vitest)"
(cd frontend && npx --no-install vitest run --reporter=dot) || status=1

echo "== browser end to end (Chromium)"
for suite in tests/e2e/*.e2e.mjs; do
  node "$suite" "$BUILD_DIR/kithward" || status=1
done

echo "== reliability: kill and fault campaigns against the real program"
# Both at once, each with its own folders; each prints its counts.
node tests/reliability/fault_campaign.mjs --binary "$BUILD_DIR/kithward" --rounds 2 &
faults=$!
node tests/reliability/kill_campaign.mjs --binary "$BUILD_DIR/kithward" --kills "${RELIABILITY_KILLS:-100}" || status=1
wait "$faults" || status=1

echo "== desktop window smoke (Xvfb)"
tests/desktop/window_smoke.sh "$BUILD_DIR" || status=1

echo "== fuzz smoke"
FUZZ_SECONDS=${FUZZ_SECONDS:-20} scripts/fuzz.sh || status=1

exit $status
