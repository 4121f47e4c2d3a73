#!/usr/bin/env bash
# What stored refs and a long action log cost the commands that do not use them.
# One process per command, linux-release build, a warm headless Chromium:
#   web eval 1       on an empty session  vs  the same with ~11,000 stored web refs
#   session status   on an empty session  vs  the same with ~11,000 stored web refs
#   web tree --all   the listing that stores the refs (a 50,000-element page)
#   log list         on a 100,000-line action log (default limit)
# Each row: median wall milliseconds and median peak kilobytes (bench/common.sh).
# Needs the linux-release build (cmake --preset linux-release; cmake --build --preset linux-release).
#   bench/session_cost.sh          times each command RUNS times (default 15)
#   bench/session_cost.sh --setup  only prepares the sessions, the log and the browser and prints
#                                  the commands with their environment, for another timing tool;
#                                  stop with Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tovak=$PWD/build/linux-release/tovak
[[ -x $tovak ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-15}

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

# A page of about 50,000 elements, 11,000 of them readable (a text and a link per row).
mkdir -p "$work/site"
cat >"$work/site/big.html" <<'EOF'
<!doctype html>
<html><head><meta charset="utf-8"><title>Big</title></head>
<body><div id="root"></div>
<script>
  const parts = [];
  for (let i = 0; i < 5500; i++)
    parts.push('<div class="row"><span>Item ' + i + '</span><a href="#i' + i + '">Open ' + i +
               '</a><b></b><i></i><u></u><s></s><em></em><small></small></div>');
  document.getElementById('root').innerHTML = parts.join('');
</script></body></html>
EOF
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qo 'port [0-9]*' "$work/http.log" && break; sleep 0.05; done
site="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2)"

HOME=$work/home /usr/bin/chromium --headless --no-sandbox --remote-debugging-port=0 --user-data-dir="$work/profile" \
  --disable-gpu --no-first-run --disable-background-networking --disable-component-update --disable-sync \
  about:blank >"$work/chromium.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -s $work/profile/DevToolsActivePort ]] && break; sleep 0.05; done
port=$(head -1 "$work/profile/DevToolsActivePort")
tab=$(curl -s -X PUT "http://127.0.0.1:$port/json/new?$site/big.html" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
sleep 1

export HOME=$work/home QUILLON_STORAGE_DIR=$work/storage
mkdir -p "$work/empty" "$work/full" "$HOME" "$QUILLON_STORAGE_DIR/logs"
# Both sessions know the browser; the full one also holds the refs of one `web tree --all`.
QUILLON_SESSION=$work/empty/session.json "$tovak" web eval 1 --port "$port" --tab "$tab" >/dev/null
start=$(date +%s%N)
QUILLON_SESSION=$work/full/session.json "$tovak" web tree --all --max 100000 --port "$port" --tab "$tab" >"$work/tree.json"
tree_ms=$(( ($(date +%s%N) - start) / 1000000 ))
refs=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["count"])' "$work/tree.json")
stored=$(du -cb "$work/full"/session.json* | tail -1 | cut -f1)

# 100,000 audit records of the usual form in a log of its own storage root.
python3 - "$work/biglog/logs/action_history.jsonl" <<'EOF'
import json, os, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with open(sys.argv[1], "w") as f:
    for i in range(100000):
        f.write(json.dumps({"argv": ["web", "eval", str(i)], "caller": "cli", "category": "web",
                            "command": "web eval", "details": None, "elapsed_ms": 17.5, "epoch": 1.7e9 + i,
                            "error": None if i % 50 else "boom", "ok": i % 50 != 0, "summary": "ok",
                            "timestamp": "2024-03-14T10:00:00.000+00:00"}, separators=(",", ":")) + "\n")
EOF

rows=(
  "web eval, empty session|QUILLON_SESSION=$work/empty/session.json|$tovak web eval 1 --port $port --tab $tab"
  "web eval, $refs refs|QUILLON_SESSION=$work/full/session.json|$tovak web eval 1 --port $port --tab $tab"
  "session status, empty|QUILLON_SESSION=$work/empty/session.json|$tovak session status"
  "session status, $refs refs|QUILLON_SESSION=$work/full/session.json|$tovak session status"
  "log list, 100000 lines|QUILLON_STORAGE_DIR=$work/biglog|$tovak log list"
)

echo "web tree --all stored $refs refs in $stored bytes of session files in $tree_ms ms"
if [[ ${1:-} == --setup ]]; then
  echo "env: HOME=$HOME QUILLON_STORAGE_DIR=$QUILLON_STORAGE_DIR"
  for r in "${rows[@]}"; do IFS='|' read -r name env cmd <<<"$r"; printf '%s\n  env %s %s\n' "$name" "$env" "$cmd"; done
  echo "(Ctrl-C or kill to stop)"
  hold_until_stopped
fi

# median of wall microseconds and of peak kilobytes over $runs runs of one
# command, with one variable set (in a subshell, outside the timed span)
measure() {
  local walls=() peaks=()
  for _ in $(seq "$runs"); do
    walls+=("$(export "$1"; wall_us $2)"); peaks+=("$(export "$1"; peak_kb "$work/t" $2)")
  done
  printf '%s %s\n' "$(printf '%s\n' "${walls[@]}" | median)" "$(printf '%s\n' "${peaks[@]}" | median)"
}

printf '%-28s %10s %10s\n' command wall_ms peak_kb
for r in "${rows[@]}"; do
  IFS='|' read -r name env cmd <<<"$r"
  env "$env" $cmd >/dev/null 2>&1 || true  # warm
  read -r wall peak < <(measure "$env" "$cmd")
  printf '%-28s %10s %10s\n' "$name" "$(python3 -c "print(round($wall / 1000, 1))")" "$peak"
done
