#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (g++ has no libFuzzer) and runs each one for
# FUZZ_SECONDS, all at once. Any crash or sanitizer report fails the run.
# `fuzz.sh --build-only` builds them and stops (`make build-fuzz`: `make test` builds them
# beside the other trees, and its fuzz smoke then finds them built).
set -uo pipefail
cd "$(dirname "$0")/.."
FUZZ_DIR=${FUZZ_DIR:-build-fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-20}

cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-16 -DKITHWARD_FUZZ=ON >/dev/null || exit 1
cmake --build "$FUZZ_DIR" -j "${FUZZ_JOBS:-$(nproc)}" --target fuzz_targets || exit 1
[[ ${1:-} == --build-only ]] && exit 0

targets=$(find "$FUZZ_DIR/tests/fuzz" -maxdepth 1 -type f -name 'fuzz_*' -executable | sort)
[[ -n "$targets" ]] || { echo "no fuzz targets built"; exit 1; }

# Leaks inside Debian's libraries that we cannot mend here are listed in tests/lsan.supp.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

declare -A pids
for t in $targets; do
  name=$(basename "$t")
  corpus="fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/${name#fuzz_}"
  [[ -d "$seeds" ]] || seeds=""
  "$t" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
       -artifact_prefix="$FUZZ_DIR/$name-" "$corpus" $seeds >"$FUZZ_DIR/$name.log" 2>&1 &
  pids[$name]=$!
done

failed=0; passed=0
for name in "${!pids[@]}"; do
  if wait "${pids[$name]}"; then
    passed=$((passed + 1))
    echo "fuzz $name: $(grep -E '^Done [0-9]+ runs' "$FUZZ_DIR/$name.log" | tail -1)"
  else
    failed=$((failed + 1))
    echo "fuzz $name FAILED:"; tail -n 40 "$FUZZ_DIR/$name.log"
  fi
done
# The scan cache's differential test with many more edit sequences than `make test`
# runs: only under `make fuzz` (FUZZ_SECONDS of 60 or more) and with a built test program.
BUILD_DIR=${BUILD_DIR:-build}
if [[ $SECONDS_EACH -ge 60 && -x "$BUILD_DIR/tests/core_tests" ]]; then
  if KITHWARD_SCAN_CACHE_SEQUENCES=${SCAN_CACHE_SEQUENCES:-3000} KITHWARD_SCAN_CACHE_SEED=1000 \
     "$BUILD_DIR/tests/core_tests" --gtest_filter='ScanCacheDifferential.*' >"$FUZZ_DIR/scan_cache.log" 2>&1; then
    passed=$((passed + 1))
    echo "scan cache differential: $(grep -E 'PASSED' "$FUZZ_DIR/scan_cache.log" | tail -1)"
  else
    failed=$((failed + 1))
    echo "scan cache differential FAILED:"; tail -n 60 "$FUZZ_DIR/scan_cache.log"
  fi
fi
echo "fuzz: $passed passed, $failed failed"

# The long reliability campaigns (`make fuzz`): RELIABILITY_KILLS kills of the real
# program and as many fault rounds as a tenth of that; `make test` runs short ones itself.
if [[ -n "${RELIABILITY_KILLS:-}" ]]; then
  program="${BUILD_DIR:-build}/kithward"
  node tests/reliability/fault_campaign.mjs --binary "$program" --rounds $((RELIABILITY_KILLS / 100 + 1)) &
  faults=$!
  node tests/reliability/kill_campaign.mjs --binary "$program" --kills "$RELIABILITY_KILLS" || failed=$((failed + 1))
  wait "$faults" || failed=$((failed + 1))
fi
[[ $failed -eq 0 ]]
