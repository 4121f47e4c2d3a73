#!/usr/bin/env bash
# The first page command on a browser (it starts the dialog keeper) and the
# one after it, each on a fresh headless Chromium and a fresh home folder.
# With OTHER=<path of another tovak> the same runs are made with that program
# too, side by side (for example an older build).
#   bench/web_first_command.sh        RUNS browsers (default 7), medians in ms
# Needs the linux-release build (scripts/build linux-release).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tovak=${TOVAK:-build/linux-release/tovak}
[[ -x $tovak ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-7}
programs=("$tovak")
[[ -n ${OTHER:-} ]] && programs+=("$OTHER")

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

python3 -u -m http.server 0 --bind 127.0.0.1 --directory tests/fixtures/web >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qo 'port [0-9]*' "$work/http.log" && break; sleep 0.05; done
site="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2)"

# wall milliseconds of one command
timed() { echo $(($(wall_us "$@") / 1000)); }

declare -A first second
for run in $(seq "$runs"); do
  for i in "${!programs[@]}"; do
    dir=$work/$run-$i
    mkdir -p "$dir/home"
    HOME=$dir/home /usr/bin/chromium --headless --no-sandbox --remote-debugging-port=0 --user-data-dir="$dir/profile" \
      --disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync \
      about:blank >"$dir/chromium.log" 2>&1 &
    browser=$!
    for _ in $(seq 600); do [[ -s $dir/profile/DevToolsActivePort ]] && break; sleep 0.05; done
    port=$(head -1 "$dir/profile/DevToolsActivePort")
    tab=$(curl -s -X PUT "http://127.0.0.1:$port/json/new?$site/actions.html" |
          python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
    sleep 1
    export HOME=$dir/home QUILLON_STORAGE_DIR=$dir/storage QUILLON_SESSION=$dir/session.json
    first[$i]+="$(timed "${programs[$i]}" web eval 1+1 --port "$port" --tab "$tab") "
    second[$i]+="$(timed "${programs[$i]}" web eval 1+1 --port "$port" --tab "$tab") "
    kill "$browser"; wait "$browser" 2>/dev/null || true
  done
done

printf '%-40s %10s %10s\n' program first_ms second_ms
for i in "${!programs[@]}"; do
  printf '%-40s %10s %10s\n' "${programs[$i]}" "$(tr ' ' '\n' <<<"${first[$i]}" | grep . | median)" \
    "$(tr ' ' '\n' <<<"${second[$i]}" | grep . | median)"
done
