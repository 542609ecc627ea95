#!/usr/bin/env bash
# Runs every test suite of the project and fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
status=0
# What failed, named again at the end with the last lines it printed: a long run's log is
# often read from its tail only.
failed=()
logs="$BUILD_DIR/test-logs"
rm -rf "$logs" && mkdir -p "$logs"
fail() { status=1; failed+=("$1"); }
# Each phase's time, printed as it ends and listed at the end; `make test` puts its build's
# line in the same file first.
export PHASE_TIMES=${PHASE_TIMES:-$logs/phase-times}
source scripts/phase_times.sh
# Runs a suite with its output also kept in a file, so a failure can be shown again at the end.
run() {
  local name=$1
  shift
  "$@" 2>&1 | tee "$logs/${name//[^A-Za-z0-9_.-]/_}.log"
  return "${PIPESTATUS[0]}"
}

phase "formatting (clang-format)"
# Every C++ file of the tree as .clang-format lays it out; a difference fails the run.
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror || fail formatting

phase "layers (the folders' include arrows)"
# Every include between folders of app/ and core/ runs along the arrows the script lists;
# its self-test first proves that it still catches a wrong-way include.
{ python3 scripts/check_layers.py --self-test && python3 scripts/check_layers.py; } || fail layers

phase "page record types (kithward_page_records)"
# The page's record types are printed from the records' descriptions; a record changed
# without writing them again (`cmake --build build --target page_records`) fails here.
"$BUILD_DIR/kithward_page_records" | diff -u frontend/src/api/records.generated.ts - || fail 'page record types'

phase "C++ tests (ctest)"
run ctest ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" || fail ctest

# The unit tests again, built under the sanitizers (`make build-sanitizers`: the core's and
# the application's under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer): a memory fault, undefined behaviour, a leak or a data race fails its
# test. Run after the suite above, not beside it: the timed waits of some tests would
# stretch under two loads. Each program runs in parts of many tests (scripts/unit_shards.sh),
# not a process per test: a start of the application's test program under a sanitizer
# costs more than most of its tests. Left out there: two tests whose assertions are about
# timing (an SQLite busy wait, the order in which the worker pool serves callers), which a
# sanitizer's slowdown changes; the suite above runs them.
ASAN_DIR=${ASAN_DIR:-build-asan}
TSAN_DIR=${TSAN_DIR:-build-tsan}
timed='CacheTest.OpeningsAtTheSameTimeWaitForEachOther:WorkerPoolTest.ARangeThatGoesFirstIsServedBeforeTheRangesUnderWay'
phase "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run "unit tests asan" env ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1 scripts/unit_shards.sh "$ASAN_DIR" "$timed" || fail 'unit tests asan'
# Left out under ThreadSanitizer too: the 90 MB upload through the bridge, which the
# sanitizer slows until the connection gives up (the release and AddressSanitizer runs
# above take it whole). tests/tsan.supp names the libraries whose own reports are muted.
phase "C++ unit tests under ThreadSanitizer"
run "unit tests tsan" env TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  scripts/unit_shards.sh "$TSAN_DIR" "$timed:HttpBridgeTest.AcceptsAnUploadSizedBody" || fail 'unit tests tsan'

phase "page lint and formatting (ESLint, Prettier)"
(cd frontend && npx --no-install eslint --max-warnings 0 src && npx --no-install prettier --check --log-level warn src) || fail 'ESLint/Prettier'

phase "page unit tests (vitest)"
run vitest bash -c 'cd frontend && npx --no-install vitest run --reporter=dot' || fail vitest

phase "browser end to end (Chromium)"
for suite in tests/e2e/*.e2e.mjs; do
  run "e2e $(basename "$suite")" node "$suite" "$BUILD_DIR/kithward" || fail "e2e $(basename "$suite")"
done

phase "reliability: kill and fault campaigns against the real program"
# Both at once, each with its own folders; each prints its counts.
node tests/reliability/fault_campaign.mjs --binary "$BUILD_DIR/kithward" --rounds 2 &
faults=$!
run "kill campaign" node tests/reliability/kill_campaign.mjs --binary "$BUILD_DIR/kithward" --kills "${RELIABILITY_KILLS:-100}" || fail "kill campaign"
wait "$faults" || fail "fault campaign"
# Clients update persons while another program rewrites the same files: no edit of that
# program may be overwritten unseen (it prints the count of lost edits).
run "outside editor probe" node tests/reliability/outside_editor_probe.mjs --binary "$BUILD_DIR/kithward" || fail "outside editor probe"
# Writes queued while the manifest is broken, records edited and removed by another
# program while their edits wait, a record near the size cap: what is queued lands, and
# what cannot is refused or named.
run "pending writes probe" node tests/reliability/pending_writes_probe.mjs --binary "$BUILD_DIR/kithward" || fail "pending writes probe"

phase "desktop window smoke (Xvfb)"
run "window smoke" tests/desktop/window_smoke.sh "$BUILD_DIR" || fail "window smoke"

phase "the page in its own window (WebKitGTK, every route on S)"
run "window routes" tests/desktop/window_routes.sh "$BUILD_DIR" || fail "window routes"
run "window selects" tests/desktop/window_selects.sh "$BUILD_DIR" || fail "window selects"

phase "fuzz smoke"
run "fuzz smoke" env FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh || fail "fuzz smoke"

phase_summary
if ((status)); then
  for name in "${failed[@]}"; do
    log="$logs/${name//[^A-Za-z0-9_.-]/_}.log"
    [[ -f "$log" ]] || continue
    echo "== the last lines of: $name"
    grep -v '^    at ' "$log" | tail -n 15
  done
  printf "== failed: %s\n" "${failed[@]}"
else
  echo "== all passed"
fi
exit $status
