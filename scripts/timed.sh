#!/usr/bin/env bash
# timed.sh NAME COMMAND...: runs COMMAND as the phase NAME of a run (scripts/phase_times.sh)
# and answers its exit status; `make test` times its build with it.
set -uo pipefail
source "$(dirname "$0")/phase_times.sh"
phase "$1"
shift
"$@"
status=$?
phase_end
exit $status
