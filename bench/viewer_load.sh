#!/usr/bin/env bash
# Viewer load under Wine: tovak.exe view serve on an Xvfb desktop that keeps
# changing (the fixture program's animation), then bench/viewer_load with 1, 8
# and 32 reading clients and with one stalled client. Prints one JSON line per
# run; cpu_percent holds tovak.exe and the wineserver.
#
#   bench/viewer_load.sh [seconds] [tovak.exe ...]
#
# With several programs (say, an older build copied aside and the current
# one) each is measured in turn on the same desktop, side by side in one run;
# every line then names its program.
# Needs build/windows (tovak.exe, fixtures) and build/linux-release with
# TOVAK_BENCH (bench/viewer_load): scripts/build windows linux-release.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
exes=("$@")
[[ ${#exes[@]} -gt 0 ]] || exes=(build/windows/tovak.exe)
load=${VIEWER_LOAD:-build/linux-release/bench/viewer_load}
[[ -x $load ]] || { echo "build $load first (scripts/build linux-release)" >&2; exit 1; }

dir=$(mktemp -d /tmp/tovak-viewer-load.XXXXXX)
cleanup() {
  [[ -n "${server:-}" ]] && kill "$server" 2>/dev/null || true
  [[ -n "${app:-}" ]] && kill "$app" 2>/dev/null || true
  scripts/wine-env stop "$dir" >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
scripts/wine-env start "$dir" >/dev/null
set -a; source "$dir/env"; set +a

wine build/windows/fixtures/fixture_app.exe --x 0 --y 0 --width 1280 --height 1000 --animate 20 \
  >/dev/null 2>&1 &
app=$!
run_one() {
  local exe=$1
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  token=benchToken
  wine "$exe" view serve --port "$port" --token "$token" >"$dir/serve.out" 2>&1 &
  server=$!
  for _ in $(seq 100); do grep -q '"url"' "$dir/serve.out" 2>/dev/null && break; sleep 0.1; done
  grep -q '"url"' "$dir/serve.out" || { cat "$dir/serve.out" >&2; exit 1; }
  # the Linux process that runs the program, and this prefix's wineserver
  local tovak_pid wineserver_pid idle_start idle_end
  tovak_pid=$(pgrep -f "$(basename "$exe") view serve --port $port" | while read -r p; do
    [[ "$(tr '\0' '\n' </proc/$p/environ 2>/dev/null | grep -c "^WINEPREFIX=$WINEPREFIX$")" == 1 ]] && echo "$p"; done | head -1)
  wineserver_pid=$(<"$dir/wineserver.pid")

  idle_start=$(awk '{print $14+$15}' /proc/$tovak_pid/stat)
  sleep 5
  idle_end=$(awk '{print $14+$15}' /proc/$tovak_pid/stat)
  echo "{\"exe\": \"$exe\", \"idle_cpu_percent\": $(( (idle_end - idle_start) * 100 / $(getconf CLK_TCK) / 5 ))}"

  local n line
  for n in 1 8 32; do
    line=$($load --port "$port" --token "$token" --clients "$n" --seconds "$seconds" --pid "$tovak_pid" --pid "$wineserver_pid")
    echo "{\"exe\": \"$exe\", ${line#\{}"
  done
  line=$($load --port "$port" --token "$token" --clients 8 --stalled 1 --seconds "$seconds" --pid "$tovak_pid" \
    --pid "$wineserver_pid")
  echo "{\"exe\": \"$exe\", ${line#\{}"
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=
}

echo "{\"load_average\": \"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
for exe in "${exes[@]}"; do run_one "$exe"; done
echo "{\"load_average\": \"$(cut -d' ' -f1-3 /proc/loadavg)\"}"
