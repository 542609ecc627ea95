#!/usr/bin/env bash
# Runs every test suite of the project and fails when any of them fails.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# What failed, named again at the end with the last lines it printed: a long run's log is
# often read from its tail only. Kept in a file: phases that run beside others run in
# subshells of their own.
logs="$BUILD_DIR/test-logs"
rm -rf "$logs" && mkdir -p "$logs"
fail() { printf '%s\n' "$1" >>"$logs/failed"; }
log_of() { echo "$logs/${1//[^A-Za-z0-9_.-]/_}.log"; }
# Each phase's time, printed as it ends and listed at the end (`make test` keeps the file
# in its build folder).
export PHASE_TIMES=${PHASE_TIMES:-$logs/phase-times}
source scripts/phase_times.sh
# Prints a finished piece of output whole, never cut into by another lane's.
print_whole() { flock "$logs/.print" cat "$@"; }
# Phase lines go through the same lock: phases run beside others.
phase_say() { flock "$logs/.print" echo "$@"; }
# Runs a suite with its output also kept in a file, so a failure can be shown again at the
# end. Alone, it prints as it goes; beside other phases (LANE set), it prints its output
# whole when it ends.
run() {
  local name=$1 log
  shift
  log=$(log_of "$name")
  if [[ -z ${LANE:-} ]]; then
    "$@" 2>&1 | tee "$log"
    return "${PIPESTATUS[0]}"
  fi
  local code=0
  "$@" >"$log" 2>&1 || code=$?
  print_whole "$log"
  return $code
}

# The page's lint and unit tests need no build. Vitest runs alone or with the build's end
# only: some of its tests wait on a clock, which a machine loaded twice over (the
# sanitizers' parts beside the browsers) stretches.
page_checks() {
  phase "page lint and formatting (ESLint, Prettier)"
  run 'ESLint/Prettier' bash -c 'cd frontend && npx --no-install eslint --max-warnings 0 src &&
    npx --no-install prettier --check --log-level warn src' || fail 'ESLint/Prettier'
  phase "page unit tests (vitest)"
  run vitest bash -c 'cd frontend && npx --no-install vitest run --reporter=dot' || fail vitest
  phase_end
}

# With TEST_BUILD (the make command; `make test` sets it), the run builds first, in two
# lanes at once: the release tree, then the fuzz targets' tree, then the page's checks; and
# the sanitizer trees (`make build-sanitizers`: two trees sharing the cores). The
# sanitizer trees take the longest: the fuzz build and the page's checks fill the cores
# that the release tree leaves idle when it ends, instead of running after the build alone.
# The build's own output is printed as it goes; a failed build ends the run there.
page_checked=0
if [[ -n ${TEST_BUILD:-} ]]; then
  # Each lane ends with the status of its build.
  (
    LANE=build
    phase "build (release tree, then the fuzz targets)"
    $TEST_BUILD build build-fuzz
    built=$?
    phase_end
    ((built == 0)) || exit $built
    page_checks
  ) &
  release=$!
  (
    phase "build (sanitizer trees)"
    $TEST_BUILD build-sanitizers
    built=$?
    phase_end
    exit $built
  ) &
  sanitizers=$!
  built=0
  wait "$release" || built=1
  wait "$sanitizers" || built=1
  page_checked=1
  if ((built)); then
    phase_summary
    echo "== failed: the build"
    exit 1
  fi
fi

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

((page_checked)) || page_checks

# What remains runs in two lanes, each phase of a lane after the one before it. One lane
# drives the real program: the page end to end in Chromium, the reliability campaigns, the
# window; it mostly waits (for the browsers, the program, the display). The other uses all
# the cores: the unit tests under the sanitizers, the fuzz smoke. With SIDE_BY_SIDE=1 the
# two lanes run at once (the table at the end says which phases ran beside which); by
# default one after the other. Nothing runs beside ctest, nor beside vitest but the
# sanitizer build's end: some of their tests wait on a clock, and a machine loaded twice
# over stretches them.

# The unit tests again, built under the sanitizers (`make build-sanitizers`: the core's and
# the application's under AddressSanitizer with UndefinedBehaviorSanitizer, and under
# ThreadSanitizer): a memory fault, undefined behaviour, a leak or a data race fails its
# test. Each program runs in parts of many tests (scripts/unit_shards.sh), not a process
# per test: a start of the application's test program under a sanitizer costs more than
# most of its tests. Left out there: two tests whose assertions are about timing (an SQLite
# busy wait, the order in which the worker pool serves callers), which a sanitizer's
# slowdown changes; ctest runs them.
ASAN_DIR=${ASAN_DIR:-build-asan}
TSAN_DIR=${TSAN_DIR:-build-tsan}
timed='CacheTest.OpeningsAtTheSameTimeWaitForEachOther:WorkerPoolTest.ARangeThatGoesFirstIsServedBeforeTheRangesUnderWay'
machine_lane() {
  phase "C++ unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  run "unit tests asan" env ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
    UBSAN_OPTIONS=print_stacktrace=1 scripts/unit_shards.sh "$ASAN_DIR" "$timed" || fail 'unit tests asan'
  # Left out under ThreadSanitizer too: the 90 MB upload through the bridge, which the
  # sanitizer slows until the connection gives up (the release and AddressSanitizer runs
  # above take it whole). tests/tsan.supp names the libraries whose own reports are muted.
  phase "C++ unit tests under ThreadSanitizer"
  run "unit tests tsan" env TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
    scripts/unit_shards.sh "$TSAN_DIR" "$timed:HttpBridgeTest.AcceptsAnUploadSizedBody" || fail 'unit tests tsan'

  phase "fuzz smoke"
  run "fuzz smoke" env FUZZ_SECONDS="${FUZZ_SECONDS:-20}" scripts/fuzz.sh || fail "fuzz smoke"
  phase_end
}

# The end-to-end suites, E2E_JOBS at a time (half the cores, at most 4, at least 2); the
# longest start first, so that none starts last and runs alone. Each has its own program,
# port, folders and browser profile (tests/e2e/support.mjs), and its own log, printed whole
# when it ends (beside the other suites' output, never cut into); one that runs over E2E_SUITE_SECONDS (30 minutes: a hang, not a slow
# machine) is stopped and fails. `e2e_suites NEXT` runs the function NEXT (the rest of the
# lane) in the background as the next job once every suite has started: in the first
# slot that frees, so that no more than E2E_JOBS things run at once; its process id is
# left in e2e_next.
e2e_suites() {
  local next=${1:-} jobs=${E2E_JOBS:-$(($(nproc) / 2))} limit=${E2E_SUITE_SECONDS:-1800} suite
  ((jobs < 2)) && jobs=2
  ((jobs > 4 && ${E2E_JOBS:-0} == 0)) && jobs=4
  local -A running=() started=()
  e2e_reap() {
    local pid code=0 name log
    wait -n -p pid "${!running[@]}" || code=$?
    name=${running[$pid]}
    unset "running[$pid]"
    log=$(log_of "$name")
    # `timeout` answers 124, or 137 when the suite had to be killed after it.
    ((code && SECONDS - started[$pid] >= limit)) && echo "$name: stopped after $limit s" >>"$log"
    if ((code)); then
      fail "$name"
      { echo "== $name: FAILED (exit status $code), its whole output:"; cat "$log"; } | print_whole
    else
      print_whole "$log"
    fi
  }
  # The longest first, as measured; the rest in name order.
  local first=(english accessibility_light accessibility_dark persons graph shell organizations drawers reminders_profile)
  local order=() name
  for name in "${first[@]}"; do [[ -f tests/e2e/$name.e2e.mjs ]] && order+=("tests/e2e/$name.e2e.mjs"); done
  for suite in tests/e2e/*.e2e.mjs; do
    [[ " ${order[*]} " == *" $suite "* ]] || order+=("$suite")
  done
  for suite in "${order[@]}"; do
    while ((${#running[@]} >= jobs)); do e2e_reap; done
    name="e2e $(basename "$suite")"
    timeout -k 10 "$limit" node "$suite" "$BUILD_DIR/kithward" >"$(log_of "$name")" 2>&1 &
    running[$!]=$name
    started[$!]=$SECONDS
  done
  if [[ -n $next ]]; then
    while ((${#running[@]} >= jobs)); do e2e_reap; done
    # Its own phases: not the end-to-end phase this shell is in.
    (LANE=${LANE:-program} phase_name='' "$next") &
    e2e_next=$!
  fi
  while ((${#running[@]})); do e2e_reap; done
}

# The reliability campaigns and the window's tests take the first slot of the end-to-end
# suites that frees after the last suite started, instead of waiting for the slowest one.
program_lane() {
  phase "browser end to end (Chromium)"
  e2e_suites program_checks
  phase_end
  wait "$e2e_next" || fail "the reliability and window tests (ended early)"
}

program_checks() {
  phase "reliability: kill and fault campaigns against the real program"
  # Both at once, each with its own folders; each prints its counts.
  node tests/reliability/fault_campaign.mjs --binary "$BUILD_DIR/kithward" --rounds 2 >"$(log_of "fault campaign")" 2>&1 &
  local faults=$!
  run "kill campaign" node tests/reliability/kill_campaign.mjs --binary "$BUILD_DIR/kithward" --kills "${RELIABILITY_KILLS:-100}" || fail "kill campaign"
  wait "$faults" || fail "fault campaign"
  print_whole "$(log_of "fault campaign")"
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
  phase_end
}

phase_end
if [[ ${SIDE_BY_SIDE:-0} == 1 ]]; then
  (LANE=program program_lane) &
  program=$!
  (LANE=machine machine_lane) &
  machine=$!
  # A lane that ends otherwise than by its last phase (a fault of this script) fails the run.
  wait "$program" || fail "the lane of the program's suites (ended early)"
  wait "$machine" || fail "the lane of the unit tests and fuzzing (ended early)"
else
  machine_lane
  program_lane
fi

phase_summary
failed=()
[[ -f "$logs/failed" ]] && mapfile -t failed <"$logs/failed"
if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    log=$(log_of "$name")
    [[ -f "$log" ]] || continue
    echo "== the last lines of: $name"
    grep -v '^    at ' "$log" | tail -n 15
  done
  printf "== failed: %s\n" "${failed[@]}"
  exit 1
fi
echo "== all passed"
