#!/usr/bin/env bash
# Web commands against a warm headless Chromium, one process per command, next
# to the minimal DevTools client cdp_floor doing the same work:
#   web eval  vs  cdp_floor eval       (connect, upgrade, Runtime.evaluate)
#   web open  vs  cdp_floor navigate   (navigate and wait for the load)
#   web tree (300 rows), web find      vs  cdp_floor eval
#   web click, web type (form page)    vs  cdp_floor eval
# Needs the linux-release build (scripts/build linux-release).
#   bench/web_commands.sh            times each pair with /usr/bin/time, RUNS times (default 20)
#   bench/web_commands.sh --setup    only starts the browser and the page server and prints
#                                    the command pairs, for another timing tool; stop with Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/linux-release
tovak=$build/tovak
floor=$build/bench/cdp_floor
[[ -x $tovak && -x $floor ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-20}

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# Pages from tests/fixtures/web on a loopback port.
python3 -m http.server 0 --bind 127.0.0.1 --directory tests/fixtures/web >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qo 'port [0-9]*' "$work/http.log" && break; sleep 0.05; done
site="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2)"

HOME=$work/home /usr/bin/chromium --headless --no-sandbox --remote-debugging-port=0 --user-data-dir="$work/profile" \
  --disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync \
  about:blank >"$work/chromium.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -s $work/profile/DevToolsActivePort ]] && break; sleep 0.05; done
port=$(head -1 "$work/profile/DevToolsActivePort")

new_tab() { curl -s -X PUT "http://127.0.0.1:$port/json/new?$1" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'; }
rows=$(new_tab "$site/rows.html")
form=$(new_tab "$site/form.html")
nav=$(new_tab "about:blank")
sleep 1

export QUILLON_STORAGE_DIR=$work/storage QUILLON_SESSION=$work/session.json HOME=$work/home
pairs=(
  "web eval|$tovak web eval 1+1 --port $port --tab $rows|$floor eval $port $rows 1+1"
  "web tree|$tovak web tree --port $port --tab $rows|$floor eval $port $rows 1+1"
  "web find|$tovak web find --text sign --port $port --tab $form|$floor eval $port $form 1+1"
  "web open|$tovak web open $site/page.html --port $port --tab $nav --no-reuse|$floor navigate $port $nav $site/page.html"
  "web click|$tovak web click #quoted --no-fallback --port $port --tab $form|$floor eval $port $form 1+1"
  "web type|$tovak web type hello --selector #email --clear --no-fallback --port $port --tab $form|$floor eval $port $form 1+1"
)

if [[ ${1:-} == --setup ]]; then
  printf '%s\n' "env: QUILLON_STORAGE_DIR=$QUILLON_STORAGE_DIR QUILLON_SESSION=$QUILLON_SESSION HOME=$HOME"
  for p in "${pairs[@]}"; do IFS='|' read -r name a b <<<"$p"; printf '%s\n  A: %s\n  B: %s\n' "$name" "$a" "$b"; done
  echo "(Ctrl-C to stop)"
  sleep infinity
fi

# median of wall milliseconds and of peak kilobytes over $runs runs of one command
measure() {
  local walls=() peaks=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/t" $1 >/dev/null 2>&1 || true
    end=$(date +%s%N)
    walls+=("$(( (end - start) / 1000 ))"); peaks+=("$(cat "$work/t")")
  done
  printf '%s %s\n' "$(printf '%s\n' "${walls[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")" \
                   "$(printf '%s\n' "${peaks[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")"
}

printf '%-9s %12s %12s %7s %12s %12s\n' command wall_us floor_us ratio peak_kb floor_kb
for p in "${pairs[@]}"; do
  IFS='|' read -r name a b <<<"$p"
  $a >/dev/null; $b >/dev/null  # warm
  read -r wa ka < <(measure "$a")
  read -r wb kb < <(measure "$b")
  printf '%-9s %12s %12s %7s %12s %12s\n' "$name" "$wa" "$wb" "$(python3 -c "print(round($wa/$wb, 2) if $wb else '-')")" "$ka" "$kb"
done
