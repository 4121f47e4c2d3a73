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

- JSON output everywhere: add `--json` (or `-j`) anywhere on the command line; errors then come back as `{"ok": false, "error": ...}` with exit code 1.
- On Ubuntu the X11 and D-Bus session variables (DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS) are found from the running desktop processes, even inside SSH shells.
- Per-monitor DPI awareness (version 2) on Windows: every coordinate is an exact physical pixel, also on mixed-DPI monitors.
- Desktop targeting on Windows: the program stays on the current desktop by default (hidden background sessions, such as desktops named `morrin-<suffix>`, stay undisturbed). `--show`, `--desktop default` or `TOVAK_DESKTOP=default` run it again on `winsta0\default` and pipe the result back; the visible web commands (`web launch --visible`, `web show`) switch there by themselves.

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
tovak window focus "Notepad" --json        # title substring, decimal handle or 0x hex handle
tovak window move "Notepad" --x 0 --y 0 --width 1200 --height 800 --json
tovak window minimize "Notepad" --json
tovak window close "Notepad" --json
```

Tier 1, the accessibility tree (`@eN` refs, stored in the session):

```bash
tovak ui tree --window "Notepad" --interactive --json   # binds @e1, @e2 ...
tovak ui find --name "Save" --window "Notepad" --json
tovak ui click @e12 --json
tovak ui type @e5 "hello world" --enter --json
tovak ui toggle @e7 --json
tovak ui select @e9 --item "Option 2" --json
```

Tier 2, offline OCR (`@tN` refs):

```bash
tovak ocr read --window "Setup" --json     # binds @t1, @t2 ...
tovak ocr find "Next" --window "Setup" --click --json
tovak ocr read --image shot.png --json
```

Tier 3, screenshots annotated with `@eN` boxes and a grid:

```bash
tovak screen capture --window "Setup" --annotate --grid --json
tovak screen pixel 100 200 --json
```

### 3. Input, clipboard, waits, batches, processes

```bash
tovak mouse move 500 300 --json
tovak mouse click 500 300 --json
tovak mouse drag 100 100 400 400 --json
tovak mouse scroll 3 --json                 # positive up, negative down
tovak keyboard type "text with unicode" --json
tovak keyboard hotkey ctrl+s --json
tovak keyboard press enter --json
tovak clipboard get --json
tovak clipboard set "text" --json
tovak wait window --title "Setup" --timeout-ms 15000 --json
tovak wait ui --name "Finish" --window "Setup" --click --json
tovak wait ocr "Completed" --window "Setup" --json
tovak wait process setup.exe --gone --json
tovak batch run steps.json --json          # steps such as window.focus, ui.click, ocr.find, sleep
tovak process list --query chrome --json
tovak process run notepad.exe --json
tovak process kill notepad.exe --tree --json
```

### 4. Software management (`app`)

```bash
tovak app installed --query 7-zip --json           # registry Uninstall keys, all scopes
tovak app search chrome --json                     # winget search (-n to change the limit)
tovak app upgrades --json
tovak app install Git.Git --json                   # winget package id
tovak app install https://example.com/setup.exe --sha256 <SHA256> --json
tovak app install D:\dl\tool.msi --location D:\Apps\Tool --json
tovak app install D:\dl\setup.exe --location D:\Apps\Tool --all-users-shortcuts --json
tovak app update --all --json
tovak app update Git.Git --json
tovak app uninstall "7-Zip" --json                 # registered uninstaller, else winget
```

A downloaded installer runs only when it came over HTTPS with a valid certificate or matched `--sha256`. An installer's non-zero exit code is reported in `result`, not as an error.

### 5. Autologon and post-reboot agent continuation (`resume`)

```bash
tovak resume autologon --json                      # status
tovak resume autologon --enable --username me --password "..." --json
tovak resume add --agent claude --prompt "Continue the setup after the reboot" --json
tovak resume list --json
tovak resume run-pending --json
tovak resume reboot --delay-sec 30 --dry-run --json  # always try --dry-run first
```

After the next logon the task scheduler runs `tovak resume boot-run`, which runs every pending task, logs it and removes the logon task when nothing is left.

### 6. Browser automation, visible or headless (`web`)

DOM-first actions on `@wN` refs (shadow DOM and same-origin frames included), with automatic fallback to the desktop tiers. The browser is headless by default. Show it whenever the user wants to watch or must act (sign-up, login, second factor or one-time code, payment, identity check, consent or CAPTCHA), and hide it again afterwards. When showing reports an isolated desktop, start `tovak web stream --port 18910` and give the user the local viewer address with its token.

```bash
tovak web launch --json                    # headless
tovak web show --json
tovak web hide --json
tovak web status --json
tovak web tabs --json
tovak web open https://example.com --json
tovak web open https://example.com/login --new-tab --json
tovak web back --json
tovak web reload --json
tovak web tree --json                      # binds @w1, @w2 ...
tovak web snapshot --json
tovak web find --text "Sign in" --json
tovak web click @w3 --json
tovak web type @w4 "user@example.com" --json
tovak web select @w6 --value KR --json
tovak web scroll down --json
tovak web eval "document.title" --json
tovak web dialog accept --json
tovak web screenshot --output page.png --json
tovak web wait --text "Welcome" --json
tovak web upload --files D:\files\a.pdf --target @w8 --json
tovak web batch --steps steps.json --json
```

### 7. Android phone control over ADB (`mobile`)

No app on the phone is needed. Begin with `tovak mobile devices --json`. When `adb` is missing, install the platform tools first. Guide the user through developer options and USB or wireless debugging (with the pairing code), act on your own otherwise, and ask the person only for physical or legal steps. Read notifications first when waiting for a one-time code. The phone is a fallback channel when the desktop is blocked; notifications and key events work while it is locked, taps need it unlocked.

```bash
tovak mobile devices --json
tovak mobile wifi --json                   # switch a USB device to wireless debugging
tovak mobile connect 192.168.0.12:5555 --json
tovak mobile ui --interactive --json       # binds @m1, @m2 ...
tovak mobile tap @m4 --json
tovak mobile type "hello" --enter --json
tovak mobile scroll up --json
tovak mobile swipe 500 1600 500 400 --json
tovak mobile key home --json
tovak mobile screen --output phone.png --json
tovak mobile ocr --json
tovak mobile notifications --limit 20 --json
tovak mobile app open com.example.app --json
```

### 8. Remote desktop viewer (`view`)

Use it when the user gives a server address and asks to see that desktop: JPEG frames over WebSocket, mouse, wheel and keyboard input (Korean IME and keyboard lock included), and an automatic SSH tunnel.

```bash
tovak view open user@server --json         # through an SSH tunnel
tovak view open server --direct --json      # direct
tovak view serve --json                    # serve this desktop with the defaults
tovak view status --json
```

### 9. Task decomposition, blocker diagnosis, autonomous recovery (`route`)

Use `route` for multi-step web goals: it splits a goal into responsibility units (navigate, authenticate, fill, submit), fills login forms blindly from environment variables and reports only which slots were filled and their lengths, and stops at a checkpoint before a final submission.

Recovery loop when blocked:
1. Look in `memo.md` first (the workspace, else `.quillon` in the home folder). It is free-form; never echo its passwords and never commit it.
2. For an e-mail one-time code, open the webmail in a new tab and read it there.
3. Clear leftover login forms and dialogs, then retry.
4. Escalate to the user only for what cannot be solved, and say which item to add to `memo.md`; show the live browser to the user for that one step.

```bash
tovak route plan "Log in to the portal and download the invoice" --url https://portal.example.com --json
tovak route run "Log in to the portal" --url https://portal.example.com --user-env PORTAL_USER --pass-env PORTAL_PASS --json
tovak route run "Submit the form" --url https://example.com/form --submit --json
```

### 10. Audit logs and skill sync (`log`, `session`, `skill`)

```bash
tovak log list --limit 20 --json           # the permanent JSONL action audit log
tovak log stats --json
tovak session status --json
tovak session history --json
tovak session undo --json
tovak skill status --json                  # installed copies and whether they match
tovak skill install --json                 # all agents (agy, claude, codex)
tovak skill install claude --json
```

### 11. Low-latency caching and focus-isolated prefetch (`watch`, `kb`, `route prefetch`)

Start the watch daemon before multi-step desktop work and stop it afterwards: it hashes the screen every 350 ms and runs OCR only on change, so OCR reads come from the cache.

```bash
tovak watch start --json
tovak watch status --json
tovak watch stop --json
tovak kb list --json                       # the per-app knowledge cache
tovak kb get notepad --json
```

Prefetch targets are chosen by a light agent (`--light-cmd` or `TOVAK_LIGHT_AGENT_CMD`, 4-second limit) and limited to read-only, focus-isolated actions. Hand over a ready plan with `--prefetch-plan` or `--prefetch-url`:

```bash
tovak route prefetch "Open the invoices" --url https://portal.example.com --prefetch-url https://portal.example.com/invoices --json
tovak route run "Open the invoices" --url https://portal.example.com --prefetch-url https://portal.example.com/invoices --json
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
