#pragma once
// Start-up pre-scan of the program's own command line for a target desktop.
//
// Before anything is parsed, the program entry decides on which Windows desktop
// the command runs. `prescan_desktop` is that decision as a pure function of the
// argument list and the value of TOVAK_DESKTOP; the entry then either runs the
// filtered arguments in this process or starts itself again on the target desktop.
//
// Sources, in order of precedence:
//  1. The command line: `--desktop NAME` or `--desktop=NAME` (trimmed; an empty
//     name sets nothing), or a bare `--show`, meaning the desktop "default".
//     The last of several wins. `--desktop` and its value stay in the arguments;
//     a bare `--show` is removed from them.
//     Exception: on a `process run` (or `proc run`) line, `--show` followed by a
//     window mode (min, max, show, hide, hidden, normal, minimized, maximized, any
//     ASCII case) is that command's option: both words stay and set nothing.
//     `--show=...` is never touched.
//  2. TOVAK_DESKTOP (trimmed; empty counts as unset; the caller passes an absent
//     value for a variable that is unset or not valid Unicode).
//  3. A web command that makes the browser visible (`web show`, `web launch
//     --visible`, `web visible on|1|true|visible|show`; `browser` as the word
//     too) implies "default". This target is not explicit: when starting on it
//     fails, the entry runs the command here without a word.
//
// Words after a `--` belong to the command and are never scanned.
// Only the process command line is pre-scanned; REPL lines are not.
#include <optional>
#include <string>
#include <vector>

namespace tovak::cli {

enum class DesktopSource {
    None,            // no target: run in this process
    CommandLine,     // `--desktop`, `--desktop=` or a bare `--show`
    Environment,     // TOVAK_DESKTOP
    BrowserVisible,  // implied by a web command that shows the browser
};

struct DesktopPrescan {
    std::optional<std::string> target;  // desktop name, or "default"
    DesktopSource source = DesktopSource::None;
    // The arguments to run (program path first) without the bare `--show` words.
    std::vector<std::string> args;

    // A failure to start on an explicit target is reported; on an implied one it is not.
    bool explicit_target() const {
        return source == DesktopSource::CommandLine || source == DesktopSource::Environment;
    }
};

// `args` holds the program path first. `env_desktop` is TOVAK_DESKTOP's value, if set.
DesktopPrescan prescan_desktop(const std::vector<std::string>& args, const std::optional<std::string>& env_desktop);

}  // namespace tovak::cli
