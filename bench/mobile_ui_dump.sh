#!/usr/bin/env bash
# `mobile ui` on a phone screen of 20,000 nodes (a long settings-like list as
# uiautomator writes it, on one line), one process per command, against a
# stand-in adb that prints the dump:
#   ui all          every kept node listed and stored as a ref (--max-elements 20000)
#   ui interactive  the clickable and scrollable nodes only (--interactive)
# Needs the linux-release build (scripts/build linux-release).
#   bench/mobile_ui_dump.sh            times each command RUNS times (default 10); peak memory in runs of its own
#   bench/mobile_ui_dump.sh --setup    only writes the dump and the stand-in and prints the
#                                      commands, for another timing tool; stop with Ctrl-C
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tovak=build/linux-release/tovak
[[ -x $tovak ]] || { echo "build linux-release first" >&2; exit 2; }
runs=${RUNS:-10}
nodes=${NODES:-20000}

work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home"

python3 - "$work/dump.xml" "$nodes" <<'PY'
import sys
path, total = sys.argv[1], int(sys.argv[2])
def node(cls, text="", desc="", rid="", clickable=False, scrollable=False, bounds=(0, 0, 1080, 2400), children=""):
    x1, y1, x2, y2 = bounds
    attrs = (f'index="0" text="{text}" resource-id="{rid}" class="{cls}" package="com.android.settings" '
             f'content-desc="{desc}" checkable="false" checked="false" clickable="{str(clickable).lower()}" '
             f'enabled="true" focusable="{str(clickable).lower()}" focused="false" '
             f'scrollable="{str(scrollable).lower()}" long-clickable="false" password="false" selected="false" '
             f'bounds="[{x1},{y1}][{x2},{y2}]"')
    return f"<node {attrs}>{children}</node>" if children else f"<node {attrs} />"
rows = []
count = 2  # the frame and the list
i = 0
while count + 4 <= total:
    y = 200 + (i % 10) * 210
    title = node("android.widget.TextView", text=f"Setting &amp; option {i}", rid="android:id/title",
                 bounds=(180, y + 30, 900, y + 100))
    summary = node("android.widget.TextView", text=f"Summary of option {i} &lt;on&gt;", rid="android:id/summary",
                   bounds=(180, y + 110, 900, y + 170))
    icon = node("android.widget.ImageView", desc=f"Icon {i}", rid="android:id/icon", bounds=(40, y + 60, 140, y + 160))
    rows.append(node("android.widget.LinearLayout", clickable=True, bounds=(0, y, 1080, y + 200),
                     children=icon + title + summary))
    count += 4
    i += 1
tree = node("android.widget.FrameLayout", children=node("androidx.recyclerview.widget.RecyclerView",
            rid="com.android.settings:id/recycler_view", scrollable=True, bounds=(0, 180, 1080, 2400),
            children="".join(rows)))
with open(path, "w") as f:
    f.write("<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">" + tree +
            "</hierarchy>UI hierchary dumped to: /dev/tty\n")
PY

cat > "$work/bin/adb" <<SH
#!/bin/sh
exec /bin/cat "$work/dump.xml"
SH
chmod +x "$work/bin/adb"

export PATH=$work/bin:$PATH QUILLON_STORAGE_DIR=$work/storage QUILLON_SESSION=$work/session.json HOME=$work/home
commands=(
  "ui all|$tovak mobile ui -s emu-1 --max-elements 20000"
  "ui interactive|$tovak mobile ui -s emu-1 --interactive --max-elements 20000"
)

if [[ ${1:-} == --setup ]]; then
  printf '%s\n' "env: PATH=$PATH QUILLON_STORAGE_DIR=$QUILLON_STORAGE_DIR QUILLON_SESSION=$QUILLON_SESSION HOME=$HOME"
  printf 'dump: %s (%s bytes)\n' "$work/dump.xml" "$(stat -c %s "$work/dump.xml")"
  for c in "${commands[@]}"; do IFS='|' read -r name cmd <<<"$c"; printf '%s\n  %s\n' "$name" "$cmd"; done
  echo "(Ctrl-C or kill to stop)"
  hold_until_stopped
fi

# median of wall milliseconds and of peak kilobytes over $runs runs of one command
measure() {
  local walls=() peaks=()
  for _ in $(seq "$runs"); do
    walls+=("$(wall_us $1)"); peaks+=("$(peak_kb "$work/t" $1)")
  done
  printf '%s %s\n' "$(($(printf '%s\n' "${walls[@]}" | median) / 1000))" "$(printf '%s\n' "${peaks[@]}" | median)"
}

printf '%-15s %10s %10s\n' command wall_ms peak_kb
for c in "${commands[@]}"; do
  IFS='|' read -r name cmd <<<"$c"
  $cmd >/dev/null  # warm
  read -r w k < <(measure "$cmd")
  printf '%-15s %10s %10s\n' "$name" "$w" "$k"
done
