#!/usr/bin/env bash
# What unrelated files beside a session file cost a save that drops one of its
# part files (the save looks through the folder for copies of the session file
# that still name it). One process per command, the linux-release build, a
# stand-in adb that prints a phone screen of 400 nodes, so that every
# `mobile ui` binds a new table of refs kept in a file of its own and drops the
# one before:
#   mobile ui, empty folder     the session alone in its folder
#   mobile ui, 1000 files       beside 1,000 unrelated files of 300 KB (logs, pictures)
# Each row: median wall milliseconds (bench/common.sh), the two taken in turn;
# then the ratio of the medians.
# Needs the linux-release build (cmake --preset linux-release; cmake --build --preset linux-release).
#   bench/session_copies.sh          times each command RUNS times (default 15)
#   bench/session_copies.sh --setup  only prepares the folders and the stand-in and prints the
#                                    commands with their environment, for another timing tool;
#                                    stop with Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tovak=$PWD/build/linux-release/tovak
[[ -x $tovak ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-15}
files=${FILES:-1000}

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/bin" "$work/home" "$work/empty" "$work/full"

python3 - "$work/dump.xml" "$work/full" "$files" <<'PY'
import os, random, sys
dump, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
nodes = "".join(
    f'<node index="0" text="Option {i}" resource-id="android:id/title" class="android.widget.TextView" '
    f'package="com.android.settings" content-desc="" clickable="true" enabled="true" '
    f'bounds="[0,{i * 5}][1080,{i * 5 + 4}]" />' for i in range(400))
with open(dump, "w") as f:
    f.write("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">" + nodes +
            "</hierarchy>")
# Half of them text (a program's log), half binary (pictures): none a JSON object.
random.seed(1)
size = 300 * 1024
line = "2024-03-14 10:00:00.000 INFO worker: request served in 12 ms\n"
log = (line * (size // len(line) + 1))[:size].encode()
for i in range(count):
    name = f"run-{i:04d}.log" if i % 2 else f"shot-{i:04d}.png"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(log if i % 2 else b"\x89PNG\r\n\x1a\n" + random.randbytes(size - 8))
PY

cat >"$work/bin/adb" <<SH
#!/bin/sh
case "\$*" in
  devices) printf 'List of devices attached\nemu-1\tdevice\n\n' ;;
  *"wm size"*) printf 'Physical size: 1080x2400\n' ;;
  *uiautomator*) exec /bin/cat "$work/dump.xml" ;;
esac
SH
chmod +x "$work/bin/adb"

export PATH=$work/bin:$PATH QUILLON_STORAGE_DIR=$work/storage HOME=$work/home
rows=(
  "mobile ui, empty folder|QUILLON_SESSION=$work/empty/session.json|$tovak mobile ui -s emu-1 --max-elements 1000"
  "mobile ui, $files files|QUILLON_SESSION=$work/full/session.json|$tovak mobile ui -s emu-1 --max-elements 1000"
)
for r in "${rows[@]}"; do
  IFS='|' read -r name env cmd <<<"$r"
  env "$env" $cmd >"$work/out.json"  # warm, and the first table of refs
  grep -q '"count": 400' "$work/out.json" || { echo "the stand-in phone did not answer: $(head -c 300 "$work/out.json")" >&2; exit 1; }
done
apart=$(ls "$work/empty" | grep -c 'mobile_refs\.json$' || true)
[[ $apart == 1 ]] || { echo "the refs are not kept in a file of their own" >&2; exit 1; }

if [[ ${1:-} == --setup ]]; then
  echo "env: PATH=$PATH QUILLON_STORAGE_DIR=$QUILLON_STORAGE_DIR HOME=$HOME"
  for r in "${rows[@]}"; do IFS='|' read -r name env cmd <<<"$r"; printf '%s\n  env %s %s\n' "$name" "$env" "$cmd"; done
  echo "(Ctrl-C or kill to stop)"
  hold_until_stopped
fi

# The two rows in turn, so that a drift of the machine's speed touches both.
declare -a walls_empty walls_full
for _ in $(seq "$runs"); do
  IFS='|' read -r _ env cmd <<<"${rows[0]}"
  walls_empty+=("$(export "$env"; wall_us $cmd)")
  IFS='|' read -r _ env cmd <<<"${rows[1]}"
  walls_full+=("$(export "$env"; wall_us $cmd)")
done
empty=$(printf '%s\n' "${walls_empty[@]}" | median)
full=$(printf '%s\n' "${walls_full[@]}" | median)
printf '%-28s %10s\n' command wall_ms
printf '%-28s %10s\n' "${rows[0]%%|*}" "$(python3 -c "print(round($empty / 1000, 1))")"
printf '%-28s %10s\n' "${rows[1]%%|*}" "$(python3 -c "print(round($full / 1000, 1))")"
printf 'ratio of the medians: %s\n' "$(python3 -c "print(round($full / $empty, 2))")"
