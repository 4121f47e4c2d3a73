#!/usr/bin/env bash
# The cost of holding a tab's requests (what `route run` does without --submit:
# every request paused by the browser until this program lets it go on) on a
# page with 100 subresources (40 images, 30 stylesheets, 30 scripts, none from
# a cache), against a headless Chromium on loopback.
#
# Needs the linux-release build (cmake --preset linux-release; cmake --build --preset linux-release).
#   bench/request_hold.sh
#
# Medians of RUNS runs each (default 15), held and plain taken in turn:
#   - the page load alone (navigation to load event, as the program measures
#     it): medians with and without the hold, and their ratio; and with the
#     browser's interception alone (the hold's filters, every paused request
#     let go at once), the floor of what the hold can cost;
#   - the whole process (the hold's connection, its attach and the load):
#     medians of the wall time, held and plain, and their ratio;
#   - a whole `route run` of a login page: held (stopped at its checkpoint,
#     the hold ending 3 s after the page fell quiet) against --submit (the
#     form sent and its outcome watched), medians and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
load=$PWD/build/linux-release/bench/request_hold_load
[[ -x $load ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-15}

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }
}
trap cleanup EXIT

# The page and its subresources; each load asks for them under new names.
mkdir -p "$work/site" "$work/home"
python3 - "$work/site" <<'PY'
import base64, sys, zlib, struct
site = sys.argv[1]
def png(r, g, b):
    raw = b''.join(b'\0' + bytes([r, g, b]) * 16 for _ in range(16))
    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 16, 16, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
for i, colour in enumerate([(200, 0, 0), (0, 200, 0), (0, 0, 200), (200, 200, 0)]):
    open(f'{site}/img{i}.png', 'wb').write(png(*colour))
open(f'{site}/style.css', 'w').write('p { margin: 1px; }\n' * 50)
open(f'{site}/code.js', 'w').write('window.count = (window.count || 0) + 1;\n' * 50)
open(f'{site}/login.html', 'w').write('''<!doctype html>
<html><head><meta charset="utf-8"><title>Login</title></head><body>
<form action="welcome.html" method="get"><input name="user"><input type="password" name="pw">
<button type="submit">Log in</button></form></body></html>
''')
open(f'{site}/welcome.html', 'w').write('<!doctype html><title>Welcome</title><p>Welcome back. <a href="#">Log out</a>')
open(f'{site}/hundred.html', 'w').write('''<!doctype html>
<html><head><meta charset="utf-8"><title>Hundred</title>
<script>
  const n = new URLSearchParams(location.search).get('n');
  let s = '';
  for (let i = 0; i < 40; i++) s += `<img src="img${i % 4}.png?n=${n}-${i}">`;
  for (let i = 0; i < 30; i++) s += `<link rel="stylesheet" href="style.css?n=${n}-${i}">`;
  for (let i = 0; i < 30; i++) s += `<script src="code.js?n=${n}-${i}"><\\/script>`;
  document.write(s);
</script></head><body><p>A page of 100 subresources.</p></body></html>
''')
PY
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work/site" >"$work/http.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qo 'port [0-9]*' "$work/http.log" && break; sleep 0.05; done
url="http://127.0.0.1:$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2)/hundred.html"

HOME=$work/home /usr/bin/chromium --headless --no-sandbox --remote-debugging-port=0 \
  --user-data-dir="$work/profile" --disable-gpu --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync about:blank >"$work/chromium.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do [[ -s $work/profile/DevToolsActivePort ]] && break; sleep 0.05; done
port=$(head -1 "$work/profile/DevToolsActivePort")
tab=$(curl -s -X PUT "http://127.0.0.1:$port/json/new?about:blank" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

# The load alone, held, intercepted and plain in turn (the first round only warms up).
: >"$work/held" >"$work/intercepted" >"$work/plain"
for i in $(seq 0 "$runs"); do
  h=$("$load" "$port" "$tab" "$url" hold)
  n=$("$load" "$port" "$tab" "$url" intercept)
  p=$("$load" "$port" "$tab" "$url")
  ((i == 0)) && continue
  echo "$h" >>"$work/held"; echo "$n" >>"$work/intercepted"; echo "$p" >>"$work/plain"
done
mh=$(median <"$work/held"); mn=$(median <"$work/intercepted"); mp=$(median <"$work/plain")
printf 'page load, 100 subresources: held %s ms, interception alone %s ms, plain %s ms (medians of %s), held/plain %s, interception alone/plain %s\n' \
  "$mh" "$mn" "$mp" "$runs" "$(python3 -c "print(round($mh / $mp, 2))")" "$(python3 -c "print(round($mn / $mp, 2))")"

# Medians of two commands' wall times, taken in turn (the first round only
# warms up): "NAME_A a ms, NAME_B b ms (medians of N), a/b r".
side_by_side() {
  local name_a=$1 name_b=$2 a=() b=() in_b=0
  shift 2
  for arg in "$@"; do
    if [[ $arg == --vs ]]; then in_b=1; elif ((in_b)); then b+=("$arg"); else a+=("$arg"); fi
  done
  : >"$work/a" >"$work/b"
  for i in $(seq 0 "$runs"); do
    ta=$(wall_us "${a[@]}"); tb=$(wall_us "${b[@]}")
    ((i == 0)) && continue
    echo "$ta" >>"$work/a"; echo "$tb" >>"$work/b"
  done
  local ma mb
  ma=$(median <"$work/a"); mb=$(median <"$work/b")
  printf '%s %s ms, %s %s ms (medians of %s), %s/%s %s\n' "$name_a" "$((ma / 1000))" "$name_b" "$((mb / 1000))" \
    "$runs" "$name_a" "$name_b" "$(python3 -c "print(round($ma / $mb, 2))")"
}

# The whole process: the hold's connection, its attach and the load.
printf 'whole process: '
side_by_side held plain "$load" "$port" "$tab" "$url" hold --vs "$load" "$port" "$tab" "$url"

# A whole route run of a login page: held (stopped at its checkpoint, the
# hold ending 3 s after the page fell quiet) against --submit (the form sent
# and its outcome watched).
tovak=$PWD/build/linux-release/tovak
login="${url%/hundred.html}/login.html"
export QUILLON_STORAGE_DIR=$work/storage QUILLON_SESSION=$work/session.json HOME=$work/home
route=("$tovak" route run "sign in" --url "$login" --user alice --pass bench-secret --port "$port")
printf 'route run: '
side_by_side held submitted "${route[@]}" --vs "${route[@]}" --submit
