# Sourced by scripts/test.sh: each phase of a run says how long it took, wall and CPU (the
# user and system time of the programs it ran, summed over cores: on a machine shared with
# other builds the steadier figure), and adds a line to PHASE_TIMES, so that the end of
# the run can list them all (phase_summary).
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

# Prints a phase's first and last lines; a caller running phases side by side may put its
# own in place (one that takes a lock, say).
phase_say() { echo "$@"; }

# phase NAME: ends the phase under way, if any, and starts NAME.
phase() {
  phase_end
  phase_name=$1
  phase_say "== $phase_name"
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
  phase_say "-- $phase_name: ${wall} s (CPU ${cpu} s)"
  printf '%s\t%s\t%s\t%s\n' "$phase_start" "$phase_us" "$cpu" "$phase_name" >>"$PHASE_TIMES"
  phase_name=''
}

# Every phase in PHASE_TIMES, in the order they began, numbered; a phase that ran at the same
# time as others names their numbers. Then the whole: from the first start to the last end
# (phases side by side count once), beside the sum of the phases' own walls, and the CPU of all.
phase_summary() {
  phase_end
  echo "== time by phase (wall s, CPU s)"
  sort -n "$PHASE_TIMES" | awk -F'\t' '
    { start[NR] = $1; end[NR] = $2; cpu[NR] = $3; name[NR] = $4
      wall[NR] = int((end[NR] - start[NR]) / 1e6 + 0.5)
      if (NR == 1 || $1 < first) first = $1
      if ($2 > last) last = $2
      walls += wall[NR]; all += $3 }
    END {
      for (i = 1; i <= NR; i++) {
        beside = ""
        for (j = 1; j <= NR; j++)
          if (j != i && start[j] < end[i] && start[i] < end[j]) beside = beside (beside == "" ? "" : ", ") j
        if (beside != "") { beside = "  (beside " beside ")"; overlapped = 1 }
        printf "%3d %7d %7d  %s%s\n", i, wall[i], cpu[i], name[i], beside
      }
      if (overlapped) printf "    %7d          the phases'"'"' walls added up\n", walls
      printf "    %7d %7d  total%s\n", (last - first) / 1e6 + 0.5, all, overlapped ? " (from the first start to the last end)" : ""
    }'
}
