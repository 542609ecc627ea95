# Sourced by scripts/test.sh and scripts/timed.sh: each phase of a run says how long it
# took, wall and CPU (the user and system time of the programs it ran, summed over cores:
# on a machine shared with other builds the steadier figure), and adds a line to
# PHASE_TIMES, so that the end of the run can list them all (phase_summary).
PHASE_TIMES=${PHASE_TIMES:-/dev/null}
clock_ticks=$(getconf CLK_TCK)
phase_name=''

# Sets phase_cpu to this shell's CPU time and its waited-for children's, in centiseconds.
# /proc of BASHPID, not $$: a phase may run in a subshell beside the others.
phase_read_cpu() {
  local stat
  read -ra stat <"/proc/$BASHPID/stat"
  phase_cpu=$(((stat[13] + stat[14] + stat[15] + stat[16]) * 100 / clock_ticks))
}

phase_now() { phase_us=${EPOCHREALTIME//[.,]/}; }

# phase NAME: ends the phase under way, if any, and starts NAME.
phase() {
  phase_end
  phase_name=$1
  echo "== $phase_name"
  phase_now
  phase_start=$phase_us
  phase_read_cpu
  phase_cpu_start=$phase_cpu
}

phase_end() {
  [[ -n $phase_name ]] || return 0
  phase_now
  phase_read_cpu
  local wall=$(((phase_us - phase_start + 500000) / 1000000))
  local cpu=$(((phase_cpu - phase_cpu_start + 50) / 100))
  echo "-- $phase_name: ${wall} s (CPU ${cpu} s)"
  printf '%s\t%s\t%s\t%s\n' "$phase_start" "$phase_us" "$cpu" "$phase_name" >>"$PHASE_TIMES"
  phase_name=''
}

# Every phase in PHASE_TIMES, in the order they began, and the whole: from the first start
# to the last end (phases that ran beside others count once), and the CPU of all.
phase_summary() {
  phase_end
  echo "== time by phase (wall s, CPU s)"
  sort -n "$PHASE_TIMES" | awk -F'\t' '
    { printf "%7d %7d  %s\n", ($2 - $1) / 1e6 + 0.5, $3, $4
      if (NR == 1 || $1 < first) first = $1
      if ($2 > last) last = $2
      cpu += $3 }
    END { printf "%7d %7d  total\n", (last - first) / 1e6 + 0.5, cpu }'
}
