// The built-in agent instructions file, installed by `skill install` when no
// skills/quillon/SKILL.md lies beside the program or above the current folder.
#include <string>

#include "core/skill/skill.h"

namespace tovak::skill {

namespace {

const char* const kText = R"md(---
name: "quillon"
description: "Native cross-platform command-line program for controlling Windows desktops (window management, UI Automation, OCR, registry and winget, autologon, Task Scheduler) and Ubuntu X11 desktops (X11 input, AT-SPI2, Tesseract OCR, dpkg/apt/snap, gdm3 autologon, systemd user units), with post-reboot agent continuation and a permanent JSONL action audit log."
---

# Tovak desktop control (`tovak`)

`tovak` (aliases `sorvik` and `quillon`) is a single native program, with no runtime to install, for controlling local or remote Windows and Ubuntu/Linux X11 desktops.

- JSON output everywhere: every command prints one JSON document on standard output; add `--json` (or `-j`) anywhere on the command line (before a `--`, after which everything belongs to the program `process run` starts) so that a failing command answers in JSON too: `{"ok": false, "error": "..."}` on standard output with exit code 1 (without `--json`: `Error: ...` on standard error, exit code 1). A command line the program cannot parse (an unknown option, a missing or malformed value) is different: its usage text comes back as plain text on standard error with exit code 2, even with `--json`. Help (`--help`) goes to standard output with exit code 0.
- On Ubuntu the X11 and D-Bus session variables (DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS) are found from the running desktop processes, even inside SSH shells.
- Per-monitor DPI awareness (version 2) on Windows: every coordinate is an exact physical pixel, also on mixed-DPI monitors.
- Desktop targeting on Windows: the program stays on the current desktop by default (hidden background sessions, such as desktops named `morrin-<suffix>`, stay undisturbed). `--show`, `--desktop default` or `TOVAK_DESKTOP=default` run it again on `winsta0\default` and pipe the result back; the visible web commands (`web launch --visible`, `web show`) switch there by themselves.

Quote every Windows path in double quotes, as the examples do (`"C:\Tools\tool.exe"`): that form survives bash, PowerShell and cmd alike. Inside double quotes, avoid a trailing backslash (`"D:\Apps\Tool"`, not `"D:\Apps\Tool\"`). Relative paths are taken from the current folder.

---

## Core workflows

### 1. System telemetry, services, startup items, environment (`sys`)

```bash
tovak sys info --json                      # OS, host, user, CPU, memory, displays, cursor, foreground window
tovak sys displays --json                  # monitors with DPI and scale
tovak sys service-list --query spooler --json
tovak sys service-restart Spooler --json
tovak sys startup-list --json
tovak sys startup-add MyTool "C:\Tools\tool.exe --tray" --json
tovak sys startup-remove MyTool --json
tovak sys env-get PATH --json
tovak sys env-set MY_VAR value --json      # persistent, user scope (--machine for all users)
```

### 2. Three-tier screen and GUI control (`window`, `ui`, `ocr`, `screen`)

Windows first, then the tiers in order: accessibility tree, OCR, annotated screenshot.

```bash
tovak window list --json                   # visible top-level windows
tovak window active --json                 # the foreground window
tovak window focus "Notepad" --json        # title substring, decimal handle or 0x hex handle
tovak window focus --process notepad.exe --json
tovak window move "Notepad" --x 0 --y 0 --width 1200 --height 800 --json
tovak window minimize "Notepad" --json
tovak window maximize "Notepad" --json
tovak window restore "Notepad" --json
tovak window topmost "Notepad" --json      # --off to clear
tovak window close "Notepad" --json        # asks it to close; --force ends its process
tovak window dismiss "Setup" --json        # Escape until "Setup" has the focus again
```

A target is a title substring, a decimal or `0x` hexadecimal window handle, or one of `--hwnd`, `--title`, `--process` and `--pid`; a target that matches no window is an error ("No window matched ..."). `window dismiss` is the exception: it presses Escape in the foreground window (at most `--max-escapes`, 3) until the named window has the focus, then focuses it itself; when the named window does not exist it still presses Escape, in whatever window has the focus, until the focus stops changing, and answers `ok` with `target_focused: false`. Check with `window list` first when unsure.

Tier 1, the accessibility tree (`@eN` refs, stored in the session):

```bash
tovak ui tree --window "Setup" --interactive --json      # binds @e1, @e2 ... to the window's controls
tovak ui type @e1 "C:\Program Files\Tool" --json         # sets the text of an edit field
tovak ui click @e2 --json
tovak ui toggle @e3 --state on --json                     # on, off or toggle
tovak ui select @e10 --item "March" --json                # an item of a combo box, list or tab
tovak ui click --name "Next" --window "Setup" --json      # by name, without refs
tovak ui find --name "Next" --window "Setup" --json       # binds the matches as @e1 ...
tovak ui scroll down --window "Setup" --clicks 5 --json
tovak ui inspect 640 480 --json                           # the element under a screen point
```

There is one `@eN` table at a time. Every `ui tree`, every `ui find` that matches something, every `screen capture --annotate` and every `preview capture` replaces the whole table, whatever window it looked at: after it, an older `@e12` names something else or nothing. Bind again (`ui tree`) rather than guessing coordinates when an element is gone. `@tN` (OCR) and `@wN` (web) refs have tables of their own, replaced by their own listing commands.

Tier 2, offline OCR (`@tN` refs):

```bash
tovak ocr read --window "Setup" --json     # binds @t1, @t2 ... (replaces the @tN table)
tovak ocr find "Next" --window "Setup" --click --json
tovak ocr read --image shot.png --json     # a saved screenshot
```

Use OCR when the accessibility tree holds nothing useful (games, remote sessions, canvas-drawn programs). Tier 3, screenshots annotated with `@eN` boxes and a grid, when you must look:

```bash
tovak screen capture --window "Setup" --annotate --grid --output shot.png --json   # also binds @eN
tovak screen pixel 100 200 --json
```

### 3. Input, clipboard, waits, batches, processes

```bash
tovak mouse pos --json
tovak mouse move 500 300 --json
tovak mouse click 500 300 --json
tovak mouse click @t3 --json                # the centre of a ref (@eN, @tN or @wN)
tovak mouse double-click 500 300 --json
tovak mouse right-click 500 300 --json
tovak mouse drag 100 100 400 400 --json
tovak mouse scroll 3 --json                 # positive up, negative down
tovak mouse scroll --json -- -3             # negative: options first, then -- and the count
tovak keyboard type "text with unicode" --json
tovak keyboard hotkey ctrl+s --json
tovak keyboard press enter --json
tovak clipboard set "text" --json
tovak clipboard get --json                  # an error when the clipboard holds no text
tovak clipboard clear --json
tovak wait window --title "Setup" --timeout-ms 15000 --json
tovak wait ui --name "Next" --window "Setup" --enabled --click --json   # tier 1: until it is there and enabled, then click it
tovak wait ocr "Installation complete" --window "Setup" --timeout-ms 60000 --json   # tier 2: text appears on screen
tovak wait ocr "Loading" --window "Setup" --gone --json
tovak wait process setup.exe --gone --json
tovak batch validate steps.json --json     # check the steps without running them
tovak batch run steps.json --json          # many steps in one call, one JSON report
tovak process list --query chrome --json
tovak process run notepad.exe --json
tovak process run --json --wait --timeout 30 powershell -- -NoProfile -Command "Get-Date"   # waits; answers returncode, stdout, stderr
tovak process kill notepad.exe --tree --json
```

A wait that times out is an error (exit code 1). `process run` starts a program without a shell: every argument reaches it as written. An argument of the program that begins with a hyphen must follow `--` (`powershell -- -NoProfile ...`): without it tovak takes it for an option of its own and refuses the line (exit code 2). tovak's own options, `--json` included, go before `--`: everything after it goes to the program. Without `--wait` the command answers as soon as the program has started (`pid`, and the `window` it opened, if any), and the program's output goes nowhere. With `--wait` it waits for the program to end and answers its `returncode`, `stdout` and `stderr`. `--timeout` is in seconds (default 60) and counts only with `--wait`: a program still running then is ended, with the programs it started, and the command fails with the output so far. A `.cmd` or `.bat` script runs only with arguments that cmd.exe cannot misread.

A batch (`batch run` or `batch validate` with a file path or inline JSON) is a JSON array of step objects, each with an `op` and that op's fields, for example `steps.json`:

```json
[
  {"op": "window.focus", "target": "Setup"},
  {"op": "ui.click", "name": "Next", "window": "Setup"},
  {"op": "wait.ocr", "query": "Installation complete", "window": "Setup", "timeout_ms": 60000},
  {"op": "key.press", "keys": "enter"},
  {"op": "sys.run", "executable": "cmd.exe", "args": ["/c", "echo", "done"], "wait": true}
]
```

The steps run in order and stop at the first failure (`--continue-on-error` goes on); the report lists every step with its `step` number, `ok`, its `result` or `error`, and `failed_step`. Steps are numbered from 0, in `step`, `failed_step` and the errors (`Step #0` is the first). A run with a failed step fails (exit 1, `ok: false`, `error` naming the first failed step) and still prints its report. `batch validate` checks only the array and the `op` names. Field types: text is a JSON string; int is a JSON integer (`5`, not `5.0` or `"5"`); bool is `true` or `false`; a field of another type counts as missing. Fields in brackets are optional, with their defaults. `W` stands for the window fields `window` (title text or handle), `hwnd` (int) and `title` (text), all optional; `E` for the element fields `target` (an `@eN` ref or element text), `name`, `type` (a control type such as `Button`), `auto_id`, `class_name` (all text). A time-out is `timeout_ms` (int).

| op | fields |
|---|---|
| `sleep` | [`ms` int, 100] |
| `window.focus` | one of `target` (title text or handle text), `hwnd` int, `title`, `process`, `pid` int; none: the foreground window |
| `window.state` | `target`/`hwnd`/`title` as above; `state` text, required: `minimize`, `maximize`, `restore`, `show`, `hide`, `topmost` or `notopmost` |
| `window.move` | `target`/`hwnd`/`title`; [`x`, `y`, `width`, `height` int, each kept when missing] |
| `window.close` | `target`/`hwnd`/`title`; [`force` bool, false] |
| `ui.tree` | [W]; [`depth` int, 8]; [`interactive_only` bool, true] |
| `ui.find` | [`name`, `type`, `auto_id`, `class_name`]; [`enabled_only` bool, false]; [W] |
| `ui.click` | E; [`index` int, 0]; [W]; [`method` text, "auto"]; [`button` text, "left"]; [`double` bool, false] |
| `ui.set_value` | `value` (or `text`) text, the text to set; [`target`, `name`, `type`, `auto_id`]; [W]; [`method`, "auto"]; [`enter` bool, false] |
| `ui.toggle` | [`state` text, "toggle"; or "on", "off"]; [`target`, `name`, `auto_id`]; [W] |
| `ui.select` | [`item` text]; [`target`, `name`, `auto_id`]; [W] |
| `ui.scroll` | [`direction` text, "down"; or "up", "left", "right"]; [`clicks` int, 5]; [`target`, `name`]; [W] |
| `screen.capture` | [`output` text, a file path]; [W]; [`region` text, "x,y,width,height"]; [`annotate`, `grid` bool, false] |
| `ocr.read` | [W]; [`region` text] |
| `ocr.find` | `query` text, required; [W]; [`click`, `double_click`, `right_click` bool, false] |
| `mouse.move` | `target` text (a ref or "x,y"), or `x` and `y` int (required without `target`); [`duration_ms` int, 0] |
| `mouse.click` | [`target` text, or `x` and `y` int; none: where the cursor is]; [`button` text, "left"]; [`count` int, 1] |
| `mouse.drag` | `x1`, `y1`, `x2`, `y2` int, required; [`button` text, "left"]; [`duration_ms` int, 180] |
| `mouse.scroll` | [`clicks` int, -3, negative is down]; [`horizontal` bool, false]; [`x`, `y` int] |
| `key.type` | [`text` text, ""]; [`delay_ms` int, 0]; [`clear`, `enter` bool, false] |
| `key.press` | `keys` (or `combo`), required: one chord text such as "ctrl+s", or an array of chords; [`interval_ms` int, 15] |
| `wait.window` | [`title`, `process` text]; [`gone`, `focus` bool, false]; [`timeout_ms` int, 15000] |
| `wait.ui` | [`name`, `type`, `auto_id`]; [W]; [`gone`, `then_click` bool, false]; [`timeout_ms` int, 15000] |
| `wait.ocr` | `query` text, required; [W]; [`gone`, `then_click` bool, false]; [`timeout_ms` int, 15000] |
| `wait.process` | `target`, required: a process name, or a pid as a number or text; [`gone` bool, false]; [`timeout_ms` int, 30000] |
| `sys.clipboard_set` | [`text` text, ""] |
| `sys.run` | `executable` text, required; [`args` array of texts]; [`elevated`, `wait` bool, false] |
| `web.open` | `url` text, required; [`new_tab` bool, false]; [`wait` bool, true]; [P] |
| `web.tree` | [`all` bool, false]; [`max` int, 300]; [P] |
| `web.click` | one of `target` (an `@wN` ref), `text`, `selector`, `role`; [`index` int, 0]; [`button` text, "left"]; [`double` bool, false]; [`method` text, "auto"]; [P] |
| `web.type` | `value` (or `text`) text, required, the text to type; [`target`, `label`, `selector`, `placeholder` text, the field]; [`clear`, `press_enter` bool, false]; [`method` text, "auto"]; [P] |
| `web.select` | `target` (or `selector`) text, required; `value` text, required (value or visible label); [`port`, `tab`] |
| `web.wait` | `text` or `selector` text, one required; [`gone`, `then_click` bool, false]; [`timeout_ms` int, 15000]; [`interval_ms` int, 200]; [P] |
| `web.eval` | `expression` (or `script`) text, required; [`port`, `tab`] |
| `web.show` | [`url`, `browser` text]; [`no_sandbox` bool, false]; [`port`] |
| `web.hide` | [`browser` text]; [`no_sandbox` bool, false]; [`port`] |
| `web.visible` | [`mode` text, "toggle"; or "on", "off", "status"]; [`url`, `browser` text]; [`no_sandbox` bool]; [`port`] |

`P` stands for the web fields `port` (int, the DevTools port), `tab` (text, a tab id, title or address text), `fallback` (bool, true: false forbids the desktop fallback) and `window` (text, the browser window for the fallback), all optional.

### 4. Software management (`app`)

```bash
tovak app installed --query 7-zip --json           # registry Uninstall keys, all scopes
tovak app search chrome --json                     # winget search (-n to change the limit)
tovak app upgrades --json
tovak app install Git.Git --json                   # winget package id
tovak app install https://example.com/setup.exe --sha256 "<SHA-256 of the file>" --json
tovak app install "D:\dl\tool.msi" --location "D:\Apps\Tool" --json
tovak app install "D:\dl\setup.exe" --location "D:\Apps\Tool" --all-users-shortcuts --json
tovak app update --all --json
tovak app update Git.Git --json
tovak app uninstall "7-Zip" --json                 # registered uninstaller, else winget
```

A downloaded installer runs only when it came over HTTPS with a valid certificate or matched `--sha256`. An installer's (or winget's) non-zero exit code is reported in `result`, not as an error: read it.

### 5. Autologon and post-reboot agent continuation (`resume`)

```bash
tovak resume autologon --json                      # status
tovak resume autologon --enable --username me --password "..." --json
tovak resume add --agent claude --prompt "Continue the setup after the reboot" --json
tovak resume add --agent command --command "Restart-Service spooler" --json
tovak resume list --json
tovak resume cancel "<ID>" --json                  # an id from resume add or resume list
tovak resume clear --json                          # completed and failed tasks (--all for every task)
tovak resume register-boot --json                  # make sure the logon task exists ("registered")
tovak resume run-pending --json                    # run the pending tasks now
tovak resume reboot --delay-sec 30 --dry-run --json  # always try --dry-run first
```

After the next logon the task scheduler runs `tovak resume boot-run`, which waits for the network when an agent is queued, runs every pending task with the environment and folder it was queued from (an agent task gets two attempts), writes one log per task and removes the logon task when nothing is left. The agent's prompt starts with a `[TOVAK POST-REBOOT CONTINUATION | time=...]` header. Agents: `claude`, `codex`, `agy`, or `command` for a PowerShell command.

### 6. Browser automation, visible or headless (`web`)

The browser (Chrome, Edge or Chromium) runs with its DevTools port open, visible or headless; `web launch` starts a visible one unless given `--headless`, and `web open` launches a visible one when none is running. Work DOM-first: `web tree` binds `@wN` refs to the readable elements of the page, shadow DOM and same-origin frames included, and the actions take those refs, a visible text, a CSS selector or a role. A text picks the first visible element, in page order, whose text, label, placeholder or value contains it: when the words occur more than once (a label "Search" and a button "Search"), use an `@wN` ref or a selector. When the DevTools route fails, `click`, `type`, `scroll`, `wait`, `text`, `tree` and `screenshot` fall back to the desktop tiers (UI Automation, then OCR, then mouse and keyboard) on the browser window by themselves; `--no-fallback` turns that off, `--window` names the window to fall back on, and the result says which backend acted.

Show the browser whenever the user wants to watch or must act (sign-up, login, second factor or one-time code, payment, identity check, consent or CAPTCHA), and hide it again afterwards. `web show` and `web hide` close the running browser and start it again in the other mode on the same port, with tovak's profile folder for that port (or the one `--profile-dir` names), reopening the tabs' addresses: a login kept in that profile carries over, page state such as a half-filled form does not (a browser started outside tovak has a profile of its own: name it with `--profile-dir`). On a browser that is already running, `web launch` (with or without `--visible`) only opens `--url` in a new tab and changes no mode (`already_running: true`): use `web show` to make a headless browser visible. When showing reports an isolated desktop, start `tovak web stream` (its viewer on port 18910) and give the user the local viewer address with its token.

```bash
tovak web launch --headless --json         # a new headless browser (no display needed); a running one stays as it is
tovak web launch --url https://example.com --visible --json   # a new visible browser; a running one gets a new tab
tovak web show --json                      # restart visible: same port, profile and tab addresses
tovak web hide --json                      # back to headless the same way
tovak web visible status --json            # toggle, on, off or status
tovak web status --json
tovak web tabs --json
tovak web open https://example.com --json  # navigate the current tab (reuses a matching prefetched tab)
tovak web open https://mail.example.com --new-tab --json
tovak web back --json
tovak web forward --json
tovak web reload --ignore-cache --json
tovak web tree --json                      # binds @w1, @w2 ... (--all for non-interactive elements too)
tovak web find --text "Sign in" --json     # or --role button; binds all it read
tovak web find --selector email --json     # a piece of the selector tovak made (#email, input[name="email"]), not CSS
tovak web text --json                      # readable page text (--selector for one element)
tovak web click @w3 --json
tovak web click --text "Next" --json
tovak web click --selector "button.primary" --json   # CSS
tovak web type @w5 "me@example.com" --json
tovak web type "secret words" --label "Search" --enter --json
tovak web select @w9 --value "Korea" --json   # by value or visible label
tovak web scroll down --amount 800 --json
tovak web wait --text "Welcome" --timeout-ms 15000 --json
tovak web wait --selector "#spinner" --gone --json
tovak web dialog accept --json             # or dismiss; --text answers a prompt()
tovak web upload --files report.pdf --target @w7 --json   # no file dialog
tovak web eval "document.title" --json
tovak web screenshot --output page.png --full-page --json
tovak web batch --steps '[{"action":"open","url":"https://example.com"},{"action":"fill","selector":"#q","text":"tovak"},{"action":"click","text":"Go"}]' --json
tovak web close-tab --tab example.com --json
tovak web stream --port 18910 --json      # live tab viewer on 127.0.0.1:18910 with a token (--cdp-port: the browser)
```

In every web command `--port` is the browser's DevTools port (else `TOVAK_CDP_PORT`, else the port the session last used, else 9222) and `--tab` picks a tab by id, title or address text. `web stream` is the exception: there `--port` is the viewer's own HTTP port (default 18910) and `--cdp-port` the DevTools port; it serves until stopped. Every `web tree` and every `web find` replaces the whole `@wN` table (`web find` binds every element it read, up to 500, and its matches carry their refs in that list); after a navigation, run `web tree` again before using `@wN` refs. `web find --selector` is not CSS: it keeps the elements whose `selector`, the one tovak made for each element and `web tree` shows (`#id`, `[data-testid="..."]`, `input[name="email"]`, `button[aria-label="Close"]`, else a path such as `form > button:nth-of-type(2)`), contains the given text, letter case ignored; class names are never part of it, so `web find --selector "button.primary"` finds nothing. The `--selector` of `web click`, `web type`, `web text`, `web scroll` and `web wait` is CSS. An `@wN` ref is a place in the page, not on the screen: `mouse click @wN` works only while the browser shows a window on this desktop (never on a headless one); act on page elements with the `web` commands. `web click`, `web type` and `web wait --click` fail, and name what is in the way, when something else covers the element's centre (a cookie banner, a page's own dialog): close that first.

`web batch --steps` takes a JSON array of step objects, each with an `action` and that action's fields (`--port` and `--tab` hold for every step; fields as in the desktop batch table):

| action | fields |
|---|---|
| `open` (or `goto`) | `url` text, required; [`new_tab` bool, false] |
| `click` | one of `target` (an `@wN` ref, a CSS selector or a text), `text`, `selector`, `role`; [`index` int, 0]; [`double` bool, false] |
| `fill` (or `type`) | `text` (or `value`) text, required, the text to type; [`target`, `label`, `selector`, `placeholder` text, the field]; [`clear` bool, true: the field is emptied first]; [`enter` bool, false] |
| `select` | `target` text, required: an `@wN` ref or a CSS selector of the `<select>` (a `selector` field is not read); `value` text, required (value or visible label) |
| `upload` | `files` array of paths, or `file` text, required; [`target` (or `selector`) text; none: the first file input] |
| `scroll` | [`direction` text, "down"; or "up", "left", "right"]; [`amount` int, 500]; [`selector` text] |
| `eval` | `expression` text, required |
| `dialog` | `value` (or `dialog_action`) text, required: "accept" or "dismiss" (none is assumed); [`text`, a prompt's answer] |
| `sleep` (or `wait`, a pause, not `web wait`) | [`ms` int, 300] |
| `tree` | [`max` int, 80] |
| `text` | [`selector` text] |

The steps run in order; no step falls back to the desktop. The first failing step ends the batch with its own error (the steps before it stay done, and nothing reports them). A step that lacks a required field fails with `Step N (action) missing '...'`, N counted from 0, as `step` numbers the entries of `results`.

### 7. Android phone control over ADB (`mobile`)

No app on the phone is needed. Begin with `tovak mobile devices --json`. When `adb` is missing, install the platform tools first. Guide the user through developer options and USB or wireless debugging (with the pairing code), act on your own otherwise, and ask the person only for physical or legal steps. Read notifications first when waiting for a one-time code. The phone is a fallback channel when the desktop is blocked; notifications and key events work while it is locked, taps need it unlocked.

```bash
tovak mobile devices --json
tovak mobile wifi --json                   # switch a USB device to wireless debugging
tovak mobile connect 192.168.0.12:5555 --json   # --pair-code for wireless pairing
tovak mobile ui --interactive --json       # binds @m1, @m2 ...
tovak mobile tap @m4 --json                # or visible text, or "x,y"
tovak mobile type "hello" --enter --json
tovak mobile scroll up --json
tovak mobile swipe 500 1600 500 400 --json
tovak mobile key home --json
tovak mobile screen --output phone.png --json
tovak mobile ocr --json                    # screen capture and OCR in one step, binds @m1, @m2 ...
tovak mobile notifications --limit 20 --json
tovak mobile open-notification "verification code" --json
tovak mobile app list --json
tovak mobile app current --json
tovak mobile app open com.example.app --json
tovak mobile app stop com.example.app --json
tovak mobile batch --steps "[{\"action\":\"key\",\"key\":\"home\"}]" --json
```

With several phones attached, name one with `--serial`. `mobile ui` and `mobile ocr` each replace the whole `@mN` table.

### 8. Remote desktop viewer (`view`)

Use it when the user gives a server address and asks to see that desktop: JPEG frames over WebSocket, mouse, wheel and keyboard input (Korean IME and keyboard lock included), and an automatic SSH tunnel.

```bash
tovak view open server.example.com --user me --json   # through an SSH tunnel to port 18900
tovak view open 192.168.0.20 --direct --token "<TOKEN>" --json
tovak view serve --json                    # serve this desktop: 127.0.0.1:18900, 15 fps, quality 50, scale 0.75
tovak view status --json                   # a viewer server answering on 127.0.0.1:18900
```

`view serve` prints its start-up document (address and token) and serves until stopped.

### 9. Task decomposition, blocker diagnosis, autonomous recovery (`route`)

Use it for multi-step web goals (log in and download an invoice, fill a sign-up form): `route plan` splits the goal into responsibility units (navigate, follow, blind credential fill, checkpoint, authorised submit, post-check), and `route run` carries them out on the browser, finding links and forms by their meaning. Credentials are filled blindly from environment variables (`--user-env`, `--pass-env`): their values never appear in the output, the log or the arguments of any other process, and they are typed only into a page of the origin where the run began (for a login form on another site, such as a single sign-on page, give that page's address as `--url`). A login form is sent only with `--submit`; a payment, subscription or sign-up stops at a checkpoint before its final step even then; a goal that is neither only opens the address and follows links. A run that stops at its checkpoint (a login without `--submit`, every payment, subscription or sign-up) holds what the site sends while it works: only plain reads (GET) leave the browser, and no WebSocket message or WebRTC connection does; the user name is typed while reads still go out (a page may check it as it is typed), and from the first key of the password no request leaves at all; the site is everything that shares its cookies (every host under its registrable domain, on any port), and its other tabs, frames and workers and the prefetch tab are held the same way, and from the first key of the password also the pages that can reach a held page by a window reference (its opener, popups it opened, of any site). `blocked_requests` lists what was stopped, whatever stopped it (method, masked address, the step whose action caused it; also what the run's own guard held back while it typed, where the page shows "Sending is blocked until the user approves"), and `hold_note` says when held socket messages may leave the page showing less (a cart still loading), and what the page was still doing when the hold stopped waiting for it (3 s of quiet after the run's last action; a request whose answer came counts as done, read or not; socket messages keep it 6 s at most, requests 30 s); a navigation goal is not held and says `null`. A held run that fails, or is stopped by Ctrl-C, carries `blocked_requests` and the `steps` it had done in its error document (`--json`). Hints a page adds once the password is typed (preconnect, DNS prefetch, prefetch, speculation rules) are disarmed before the browser acts on them and listed too (`PRECONNECT` and the like, with the origin they name), so a late chat or analytics widget does not fail the run. What the browser does without a request all the same (a hint that got into a page before it could be disarmed, such as markup a frame reads; a prefetch of speculation rules; a socket send a page of the site saved before the run) cannot be stopped, only seen: the run then fails, saying that the typed password (for a checkout, the order) may have left the browser, and by what (a hint with its host). It fails too when the page leaves the form it filled, naming where it went. Once the run has ended the page is yours again: a page that kept what was typed can send it later, so use the checkpoint to review a step on a site you trust, not to contain one you do not. When a run ends on a login it reports a `blocker`: its kind (`captcha`, `email_otp`, `device_or_sms_2fa`, `totp_or_2fa`, `login_form_still_present`), whether you can recover on your own, and the recovery to try. `task` is an alias of `route`.

```bash
tovak route plan "download the latest invoice" --url https://billing.example.com --json
tovak route run "log in and open invoices" --url https://billing.example.com --user-env BILLING_USER --pass-env BILLING_PASS --json
tovak route run "log in" --url https://accounts.example.com --follow "Sign in" --user-env ACCOUNT_USER --pass-env ACCOUNT_PASS --submit --json   # also sends the login form
tovak route run "log in" --url https://bank.example.com --user-env BANK_USER --pass-env BANK_PASS --show-on-checkpoint --json
```

Recovery loop when blocked:
1. Look in `memo.md` first (the workspace, else `.quillon` in the home folder). It is free-form; never echo its passwords and never commit it.
2. For an e-mail one-time code, open the webmail in a new tab (`web open <webmail> --new-tab`) and read it there, or read the phone's notifications (`mobile notifications`).
3. Clear leftover login forms and dialogs (`web dialog dismiss`, `window dismiss`), then run the route again.
4. Escalate to the user only for what cannot be solved, and say which item to add to `memo.md`; show the live browser to the user for that one step (`web show`, or `web stream` on an isolated desktop), then hide it again.

### 10. Audit logs and skill sync (`log`, `session`, `skill`)

```bash
tovak log list --limit 20 --json           # the permanent JSONL action audit log
tovak log list --errors --json              # failed actions only
tovak log list --grep install --json
tovak log stats --json
tovak log config --json                    # where logs and settings are stored
tovak session status --json                # bound refs and session file
tovak session history --json
tovak session undo --json                  # replays the newest undo entry of the session file
tovak session redo --json
tovak skill status --json                  # installed copies and whether they match
tovak skill install --json                 # all agents (agy, claude, codex)
tovak skill install claude --json
```

`session undo` and `session redo` can only replay entries that the session file already holds; the commands themselves record none, so on a session they built the answer is `"undone": false` with "Nothing to undo". A replay that does not take effect (its window is gone, the clipboard is busy) fails and names why; the entry has moved to the other stack all the same. Undo a change yourself with the command that makes the opposite one.

### 11. Low-latency caching and focus-isolated prefetch (`watch`, `kb`, `route prefetch`)

Start the watch daemon before multi-step desktop work and stop it afterwards. It hashes the screen every 350 ms and runs OCR only when the picture changed; `ocr read` and `ocr find` then answer from its cache when the frame is unchanged (`--no-cache` forces a fresh read).

```bash
tovak watch start --json                   # background daemon, 350 ms (--interval-ms, --no-ocr, --max-secs)
tovak watch status --json                  # running or not, the latest cached snapshot
tovak watch stop --json
```

The knowledge cache (`kb`, alias of `knowledge`) keeps what you learned about an app: whether its dark theme needs inverted OCR, the pop-ups it shows and the key that closes them, shortcut recipes and notes. Read it before working in an app; write to it when you learn something worth keeping.

```bash
tovak kb list --json
tovak kb get gimp --json
tovak kb set gimp --prefer-dark true --popup-title "Tip of the Day" --popup-key escape --json
tovak kb set gimp --shortcut scale_confirm=alt+s --note theme=dark --json
tovak kb clear gimp --json                 # no app: clear every entry
```

Prefetch opens what the next steps will need while you work, without ever taking the focus: background browser tabs, page fetches and knowledge look-ups, all read-only. A light agent picks the targets (`--light-cmd`, or the `TOVAK_LIGHT_AGENT_CMD` variable; it has 4 seconds), or you hand over a ready plan with `--prefetch-plan` (a JSON array of `{"kind", "target"}` actions, kinds `cdp_background_tab`, `http_context_fetch` and `knowledge_lookup`) or plain addresses with `--prefetch-url`. A later `web open` of a prefetched address reuses its tab.

```bash
tovak route prefetch "pay the phone bill" --url https://telecom.example.com --prefetch-url https://telecom.example.com/bills --json
tovak route prefetch "pay the phone bill" --light-cmd "claude -p" --json
tovak route prefetch "read the invoice" --prefetch-plan '[{"kind":"cdp_background_tab","target":"https://billing.example.com/invoices"}]' --json
tovak route run "pay the phone bill" --url https://telecom.example.com --prefetch --light-cmd "claude -p" --json
```

State lives in `.quillon` in the profile folder (session, logs, previews) and `.tovak` in the home folder (watch cache, knowledge, prefetch cache).
)md";

std::string with_crlf(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
    return out;
}

}  // namespace

const std::string& embedded_skill_text() {
    static const std::string text = with_crlf(kText);
    return text;
}

}  // namespace tovak::skill
