# What the bench scripts share (sourced): timing whole processes, and the wait of a
# --setup mode.
#
#   wall_us CMD [ARG...]       the wall microseconds of one run of CMD, its output thrown away,
#                              read from the shell's own clock: no other process starts inside
#                              the timed span (`date` or `/usr/bin/time` around it each add
#                              milliseconds to every figure, which pulls ratios towards 1)
#   peak_kb SCRATCH CMD [ARG...]  the peak kilobytes of one more run, not timed; SCRATCH is a
#                              file it may overwrite
#   median                     the middle of the numbers on standard input, one a line
#   hold_until_stopped         waits for Ctrl-C or a kill, then exits 0, so that the caller's
#                              EXIT trap stops what it started (the caller's `pids` are killed)

wall_us() {
  local start=$EPOCHREALTIME end
  "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  end=$EPOCHREALTIME
  echo $((10#${end/[.,]/} - 10#${start/[.,]/}))
}

peak_kb() {
  local scratch=$1
  shift
  /usr/bin/time -f '%M' -o "$scratch" "$@" >/dev/null 2>&1 || echo "failed: $*" >&2
  tail -1 "$scratch"
}

median() { sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# Waited for in the background: bash runs a trap only once its foreground
# command has ended, so a kill, not only Ctrl-C, reaches the clean-up.
hold_until_stopped() {
  sleep infinity &
  pids+=($!)
  trap 'exit 0' INT TERM
  wait "$!"
}
