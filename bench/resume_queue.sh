#!/usr/bin/env bash
# What a resume pass spends on its queue file as the queue's history grows:
# `resume run-pending` running 20 pending command tasks (a stand-in
# powershell.exe that exits at once) in a queue that holds nothing else, and
# the same after 980 and after 4,980 finished tasks (about 0.9 and 4.5 MB of
# queue file). Each run starts from the same queue file, copied in place
# outside the timed span. One process per run, linux-release build.
#
# With OTHER=<path of another tovak> the same runs are made with that program
# too, in turn with this one (for example an older build).
#   bench/resume_queue.sh            RUNS runs of each row (default 7): median wall ms,
#                                    and each row's median against the first row's
#   bench/resume_queue.sh --setup    only prepares the storage roots and prints the
#                                    commands with their environment, for another timing
#                                    tool (copy the row's queue.json over
#                                    storage/continuation/resume_queue.json before each
#                                    run); stop with Ctrl-C
# Needs the linux-release build (scripts/build linux-release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tovak=${TOVAK:-$PWD/build/linux-release/tovak}
[[ -x $tovak ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-7}
programs=("$tovak")
[[ -n ${OTHER:-} ]] && programs+=("$OTHER")
pending=20
histories=(0 980 4980)

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/bin" "$work/home"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/powershell.exe"
chmod +x "$work/bin/powershell.exe"

# One storage root per row: its queue as `resume add` and finished passes
# leave it (the finished tasks first, then the pending ones), kept as
# queue.json beside the root.
for done in "${histories[@]}"; do
  root=$work/rows/$done
  mkdir -p "$root/storage/continuation" "$root/storage/logs"
  python3 - "$root" "$done" "$pending" "$work" <<'PY'
import json, sys
root, done, pending, work = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
env = {"HOME": work + "/home", "PATH": work + "/bin:/usr/bin:/bin"}  # what `resume add` records here
def task(n, finished):
    id = "res_20260101_%06d_%d_%08x" % (n // 100, n + 1, n * 2654435761 % 2**32)
    t = {"id": id, "status": "completed" if finished else "pending",
         "created_at": "2026-01-01T00:%02d:%02d.123456+00:00" % (n // 60 % 60, n % 60), "agent": "command",
         "resolved_bin": None, "prompt": "", "command": "Write-Output 'step %d of the nightly job'" % n,
         "cwd": work + "/home", "model": None, "effort": None, "conversation_id": None, "continue_last": False,
         "note": "nightly %d" % n, "attempts": 1 if finished else 0, "max_attempts": 1, "owner_env": env,
         "log_file": root + "/storage/logs/resume_" + id + ".log",
         "started_at": "2026-01-02T03:04:05.678+00:00" if finished else None,
         "completed_at": "2026-01-02T03:04:06.789+00:00" if finished else None, "cancelled_at": None,
         "returncode": 0 if finished else None, "elapsed_ms": 1234.56 if finished else None, "error": None}
    return t
tasks = [task(n, True) for n in range(done)] + [task(done + n, False) for n in range(pending)]
with open(root + "/queue.json", "w") as f:
    f.write(json.dumps(tasks, indent=2, ensure_ascii=False))
PY
done

# wall microseconds of one pass of row $2 by program $1, from its queue as prepared
pass_us() {
  local root=$work/rows/$2
  cp "$root/queue.json" "$root/storage/continuation/resume_queue.json"
  HOME=$work/home QUILLON_STORAGE_DIR=$root/storage QUILLON_SESSION=$root/session.json \
    QUILLON_POINTER=$root/pointer.json wall_us "$1" resume run-pending
}

if [[ ${1:-} == --setup ]]; then
  for done in "${histories[@]}"; do
    root=$work/rows/$done
    printf '%d pending after %d finished (%d bytes)\n  cp %s %s\n  env HOME=%s QUILLON_STORAGE_DIR=%s QUILLON_SESSION=%s QUILLON_POINTER=%s %s resume run-pending\n' \
      "$pending" "$done" "$(stat -c %s "$root/queue.json")" "$root/queue.json" \
      "$root/storage/continuation/resume_queue.json" "$work/home" "$root/storage" "$root/session.json" \
      "$root/pointer.json" "$tovak"
  done
  echo "(Ctrl-C or kill to stop)"
  hold_until_stopped
fi

# A check that a pass runs them all, before any timing.
for p in "${programs[@]}"; do
  for done in "${histories[@]}"; do
    root=$work/rows/$done
    cp "$root/queue.json" "$root/storage/continuation/resume_queue.json"
    out=$(HOME=$work/home QUILLON_STORAGE_DIR=$root/storage QUILLON_SESSION=$root/session.json \
      QUILLON_POINTER=$root/pointer.json "$p" resume run-pending)
    grep -q "\"executed_count\": $pending" <<<"$out" || { echo "$p ran not all $pending tasks: $out" >&2; exit 1; }
  done
done

declare -A walls
for _ in $(seq "$runs"); do
  for done in "${histories[@]}"; do
    for i in "${!programs[@]}"; do walls[$i-$done]+="$(pass_us "${programs[$i]}" "$done") "; done
  done
done

for done in "${histories[@]}"; do
  printf 'queue of %d finished and %d pending tasks: %d bytes\n' "$done" "$pending" "$(stat -c %s "$work/rows/$done/queue.json")"
done
printf '%-8s %-36s %10s %8s\n' program row wall_ms ratio
for i in "${!programs[@]}"; do
  base=$(printf '%s\n' ${walls[$i-${histories[0]}]} | median)
  for done in "${histories[@]}"; do
    m=$(printf '%s\n' ${walls[$i-$done]} | median)
    printf '%-8s %-36s %10s %8s\n' "$([[ $i == 0 ]] && echo this || echo other)" \
      "$pending pending after $done finished" "$(python3 -c "print(round($m / 1000, 1))")" \
      "$(python3 -c "print(round($m / $base, 2))")"
  done
done
