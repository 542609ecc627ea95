#!/usr/bin/env bash
# unit_shards.sh DIR EXCLUDED: runs the unit-test programs of the build tree DIR
# (tests/core_tests and tests/app_tests) but the tests EXCLUDED names (a Google Test
# pattern, NAME:NAME...), each program split into SHARDS parts (Google Test's sharding),
# as many parts at once as the machine has cores. A part fails when a test fails or a
# sanitizer reports; the failed parts' output is printed, every part's kept in DIR/shards/.
#
# The few tests that take a minute or more under a sanitizer (the list `alone` below) each run as a
# part of their own, started first: sharded with the rest, two of them could land in one
# part and make it the whole run's tail.
#
# Parts rather than ctest's one process per test: the application's test program loads
# about 190 libraries (the window's toolkit among them), which under AddressSanitizer
# costs some 2.5 CPU-seconds a start, more than most of its tests take. The release
# build's ctest still runs each test in a process of its own.
set -uo pipefail
dir=$(cd "$1" && pwd) || exit 1
excluded=$2
shards=${SHARDS:-16}
out="$dir/shards"
rm -rf "$out" && mkdir -p "$out"

alone=(
  app_tests:GraphCommandsTest.AGraphBuiltInSlicesIsTheReferenceGraph
  app_tests:RegisteredCommandsTest.TheAddressBookIsReadWhileOtherCommandsAnswer
  app_tests:ReminderCommandsTest.RandomWritesLeaveTheListAsWrittenAfresh
)
parts=()
for test in "${alone[@]}"; do parts+=("${test%%:*} alone ${test#*:}"); done
for program in core_tests app_tests; do
  for ((i = 0; i < shards; i++)); do parts+=("$program $i"); done
done
for test in "${alone[@]}"; do excluded+=":${test#*:}"; done
export dir excluded shards out
# Each part in the folder ctest runs the tests in: a shard, or one test alone.
printf '%s\n' "${parts[@]}" | xargs -P "${JOBS:-$(nproc)}" -L 1 bash -c '
  cd "$dir/tests" || exit
  if [[ $1 == alone ]]; then
    "./$0" --gtest_filter="$2" >"$out/$0.$2.log" 2>&1
    echo $? >"$out/$0.$2.status"
  else
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$1 \
      "./$0" --gtest_filter="-$excluded" >"$out/$0.$1.log" 2>&1
    echo $? >"$out/$0.$1.status"
  fi'

failed=0
for log in "$out"/*.log; do
  if [[ "$(cat "${log%.log}.status" 2>/dev/null)" != 0 ]] || ! grep -q '^\[  PASSED  \]' "$log"; then
    failed=1
    echo "== $(basename "$log" .log):"
    tail -n 80 "$log"
  fi
done
passed=$(cat "$out"/*.log | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' | awk '{s += $1} END {print s + 0}')
echo "unit tests in ${#parts[@]} parts: $passed passed$( ((failed)) && echo ', some parts failed')"
exit $failed
