#!/usr/bin/env bash
# Web commands against a warm headless Chromium, one process per command, side
# by side in one run with
#   - cdp_floor: a minimal DevTools client of ours doing the same DevTools work
#     (connect, upgrade, the same commands, no bookkeeping), on the same pages
#     in headless Chromiums of its own;
#   - with --yardstick: a warm daemon-based browser CLI (the npm package
#     agent-browser), its daemon attached over --cdp to headless Chromiums of
#     its own on the same pages. It is installed under bench/yardstick (git-ignored)
#     only when this flag is given; it is never a dependency of the program.
# The web commands work as an agent uses them: no --port or --tab, the tab and
# port saved in the session by an earlier `web open`.
#
#   web eval   vs  eval 1+1             vs  cdp_floor eval
#   web open   vs  open URL             vs  cdp_floor navigate   (the same two pages in turn)
#   web click  vs  click SELECTOR       vs  cdp_floor click
#   web type   vs  fill SELECTOR TEXT   vs  cdp_floor type       (web type --clear)
#   web tree (300 rows), web find       vs  cdp_floor eval
# Needs the linux-release build (cmake --preset linux-release; cmake --build --preset linux-release),
# linked with lld when it is installed (Debian package lld): only then are the functions of
# cmake/hot-functions.txt placed side by side, and a build without it starts slower.
#   bench/web_commands.sh [--yardstick]          medians of RUNS runs (default 20), each round
#                                                running the commands of a row in turn
#   bench/web_commands.sh [--yardstick] --setup  only starts the browsers and the page server and
#                                                prints the commands of each row with their
#                                                environment, for another timing tool; Ctrl-C stops
#   bench/web_commands.sh --hot-functions        runs each row's command once under callgrind and
#                                                writes the functions they ran, in the order first
#                                                run, to cmake/hot-functions.txt: the linux-release
#                                                link puts them side by side (fewer pages to fault in
#                                                at each start). Needs valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
root=$PWD
build=build/linux-release
tovak=$root/$build/tovak
floor=$root/$build/bench/cdp_floor
[[ -x $tovak && -x $floor ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-20}
yardstick=0 setup=0 hot=0
for arg in "$@"; do
  case $arg in
    --yardstick) yardstick=1 ;;
    --setup) setup=1 ;;
    --hot-functions) hot=1 ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

# The yardstick, installed on request only; its version is pinned so runs compare.
yardstick_version=${YARDSTICK_VERSION:-0.41.2}
yard_dir=$root/bench/yardstick
yard=""
if ((yardstick)); then
  pkg=$yard_dir/node_modules/agent-browser
  if [[ ! -f $pkg/package.json ]] || ! grep -q "\"version\": \"$yardstick_version\"" "$pkg/package.json"; then
    npm install --prefix "$yard_dir" --no-save --no-audit --no-fund --ignore-scripts "agent-browser@$yardstick_version" >&2
  fi
  # Its native client, without the node launcher in front of it.
  yard=$pkg/bin/agent-browser-linux-x64
  [[ -x $yard ]] || chmod +x "$yard"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  if [[ -n $yard ]]; then HOME=$work/home "$yard" close --all >/dev/null 2>&1 || true; fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # A browser's helper processes may still be writing its profile for a moment.
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT
mkdir -p "$work/home"

# Pages from tests/fixtures/web on a loopback port.
python3 -m http.server 0 --bind 127.0.0.1 --directory tests/fixtures/web >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qo 'port [0-9]*' "$work/http.log" && break; sleep 0.05; done
site="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2)"

# A headless Chromium of its own profile; sets variable $2 to its DevTools port.
# (Not called in $(...): its process id must reach `pids` for the clean-up.)
start_chromium() {
  local name=$1 var=$2
  HOME=$work/home /usr/bin/chromium --headless --no-sandbox --remote-debugging-port=0 \
    --user-data-dir="$work/profile-$name" --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync about:blank >"$work/chromium-$name.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do [[ -s $work/profile-$name/DevToolsActivePort ]] && break; sleep 0.05; done
  printf -v "$var" '%s' "$(head -1 "$work/profile-$name/DevToolsActivePort")"
}

# Each client drives pages of its own, in a browser of its own: a page that
# another client has just clicked is still busy with the frame that click left
# pending, and its next click waits for it.
start_chromium ours port
# new_tab PORT URL: the id of a new page tab.
new_tab() { curl -s -X PUT "http://127.0.0.1:$1/json/new?$2" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])'; }
rows=$(new_tab "$port" "$site/rows.html")
form=$(new_tab "$port" "$site/form.html")
nav=$(new_tab "$port" "about:blank")
# The raw client brings no tab to the front, and a page behind another gets no
# frames (its pointer events would wait seconds for one): like the
# yardstick's, each of its pages is the front tab of a browser of its own.
start_chromium floor-form floor_form_port
start_chromium floor-nav floor_nav_port
floor_rows=$(new_tab "$floor_nav_port" "$site/rows.html")
floor_form=$(new_tab "$floor_form_port" "$site/form.html")
floor_nav=$(new_tab "$floor_nav_port" "$site/page.html")
curl -s "http://127.0.0.1:$floor_form_port/json/activate/$floor_form" >/dev/null
curl -s "http://127.0.0.1:$floor_nav_port/json/activate/$floor_nav" >/dev/null
# Our pages have the dialog keeper attached, the yardstick's its daemon: a page
# with no DevTools session attached starts its DevTools agent anew for every
# client that connects (about 3 ms). The raw client's pages get a session held too.
for held in "$floor_form_port $floor_form" "$floor_nav_port $floor_nav" "$floor_nav_port $floor_rows"; do
  "$floor" hold $held >/dev/null 2>&1 &
  pids+=($!)
done

# One session file per page, holding that tab and the port as `web open` saves them.
export QUILLON_STORAGE_DIR=$work/storage HOME=$work/home
for page in rows form nav; do
  QUILLON_SESSION=$work/$page.json "$tovak" web open "$site/$([[ $page == nav ]] && echo page || echo $page).html" \
    --port "$port" --tab "${!page}" --no-reuse >/dev/null
done

# The yardstick: one daemon session per browser, each on its own page.
if [[ -n $yard ]]; then
  start_chromium yard-form yard_form_port
  start_chromium yard-nav yard_nav_port
  "$yard" --session form --cdp "$yard_form_port" open "$site/form.html" >/dev/null
  "$yard" --session nav --cdp "$yard_nav_port" open "$site/page.html" >/dev/null
fi
sleep 1

# name | session | ours | yardstick | floor
rows_table=(
  "web eval|form|$tovak web eval 1+1|$yard --session form eval 1+1|$floor eval $floor_form_port $floor_form 1+1"
  "web open|nav|$tovak web open \$URL --no-reuse|$yard --session nav open \$URL|$floor navigate $floor_nav_port $floor_nav \$URL"
  "web click|form|$tovak web click #quoted --no-fallback|$yard --session form click #quoted|$floor click $floor_form_port $floor_form #quoted"
  "web type|form|$tovak web type hello --selector #email --clear --no-fallback|$yard --session form fill #email hello|$floor type $floor_form_port $floor_form #email hello"
  "web tree|rows|$tovak web tree||$floor eval $floor_nav_port $floor_rows 1+1"
  "web find|form|$tovak web find --text sign||$floor eval $floor_form_port $floor_form 1+1"
)
# `open` alternates between two pages, so every run is a real navigation.
open_urls=("$site/page.html" "$site/rows.html")

if ((hot)); then
  command -v valgrind >/dev/null || { echo "--hot-functions needs valgrind" >&2; exit 2; }
  i=0
  for r in "${rows_table[@]}"; do
    IFS='|' read -r name session ours theirs base <<<"$r"
    i=$((i + 1))
    QUILLON_SESSION=$work/$session.json valgrind --tool=callgrind --demangle=no \
      --callgrind-out-file="$work/hot.$i" ${ours//\$URL/${open_urls[0]}} >/dev/null 2>&1 ||
      echo "failed under callgrind: $name" >&2
  done
  # Symbols of the program only (libc's are not placed by its link), each once,
  # in the order the runs first met them; recursion marks ('2) dropped.
  nm --defined-only "$tovak" | awk '{print $3}' | sort -u >"$work/own"
  {
    echo "# Functions that web commands run, in the order first run; written by"
    echo "# bench/web_commands.sh --hot-functions. Missing names are passed over."
    for i in $(seq "$i"); do grep -E '^c?fn=\([0-9]+\) ' "$work/hot.$i" | sed -E "s/^c?fn=\([0-9]+\) //; s/'[0-9]+\$//"; done |
      awk 'NR == FNR { own[$0] = 1; next } own[$0] && !seen[$0]++' "$work/own" -
  } >cmake/hot-functions.txt
  echo "wrote cmake/hot-functions.txt ($(grep -vc '^#' cmake/hot-functions.txt) functions)"
  exit 0
fi

if ((setup)); then
  printf 'environment: QUILLON_STORAGE_DIR=%s HOME=%s QUILLON_SESSION=%s/<session>.json\n' "$QUILLON_STORAGE_DIR" "$HOME" "$work"
  printf 'open alternates URL between: %s\n' "${open_urls[*]}"
  for r in "${rows_table[@]}"; do
    IFS='|' read -r name session ours theirs base <<<"$r"
    printf '%s (session %s)\n  ours:      %s\n' "$name" "$session" "$ours"
    [[ -n $yard && -n $theirs ]] && printf '  yardstick: %s\n' "$theirs"
    printf '  floor:     %s\n' "$base"
  done
  echo "(Ctrl-C or kill to stop)"
  hold_until_stopped
fi

# One timed run after a pause of 0-16 ms, which keeps the runs of commands
# whose input events wait for the page's next frame from locking to the frame
# clock (commands run in turn would otherwise meet it at the same phase each round).
paused_wall_us() {
  sleep "0.0$(printf '%02d' $((RANDOM % 17)))"
  wall_us "$@"
}
# Puts the elements of the array named by $1 in a random order (Fisher-Yates).
shuffle() {
  local -n items=$1
  local i j t
  for ((i = ${#items[@]} - 1; i > 0; i--)); do
    j=$((RANDOM % (i + 1)))
    t=${items[i]}; items[i]=${items[j]}; items[j]=$t
  done
}
ratio() { python3 -c "print(round($1 / $2, 2) if $2 else '-')"; }

printf '%-9s %9s %9s %9s %8s %8s %8s\n' command ours_us yard_us floor_us ours/yd ours/fl peak_kb
for r in "${rows_table[@]}"; do
  IFS='|' read -r name session ours theirs base <<<"$r"
  [[ -z $yard ]] && theirs=""
  export QUILLON_SESSION=$work/$session.json
  : >"$work/ours" >"$work/theirs" >"$work/base" >"$work/peak"
  for i in $(seq 0 "$runs"); do
    URL=${open_urls[$((i % 2))]}
    # Each round runs the three in turn, so a drift of the machine's speed
    # reaches all of them alike; round 0 only warms up. The order is drawn
    # anew each round: a click that closely follows another on the same page
    # waits for the frame the first one left pending, and a fixed order would
    # hand that wait to the same command every round.
    order=(a b)
    [[ -n $theirs ]] && order+=(y)
    shuffle order
    for who in "${order[@]}"; do
      case $who in
        a) a=$(paused_wall_us ${ours//\$URL/$URL}) ;;
        y) y=$(paused_wall_us ${theirs//\$URL/$URL}) ;;
        b) b=$(paused_wall_us ${base//\$URL/$URL}) ;;
      esac
    done
    ((i == 0)) && continue
    echo "$a" >>"$work/ours"; echo "$b" >>"$work/base"
    [[ -n $theirs ]] && echo "$y" >>"$work/theirs"
  done
  # The peak from runs of its own, after the timed ones: between them, an
  # untimed click would leave the page busy for the next timed one.
  for i in 1 2 3 4 5; do
    URL=${open_urls[$((i % 2))]}
    peak_kb "$work/t" ${ours//\$URL/$URL} >>"$work/peak"
  done
  wa=$(median <"$work/ours"); wb=$(median <"$work/base"); ka=$(median <"$work/peak")
  if [[ -n $theirs ]]; then wy=$(median <"$work/theirs"); ry=$(ratio "$wa" "$wy"); else wy=-; ry=-; fi
  printf '%-9s %9s %9s %9s %8s %8s %8s\n' "$name" "$wa" "$wy" "$wb" "$ry" "$(ratio "$wa" "$wb")" "$ka"
done
