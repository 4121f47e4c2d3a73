#include "cli/repl.h"

#include <cstdio>

#include "backend/console.h"
#include "backend/interrupt.h"
#include "backend/std_stream.h"
#include "cli/runner.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/shell_words.h"
#include "support/unicode.h"

namespace tovak::cli {

namespace {

void out(FILE* f, const std::string& text) {
    win32::write_std(f == stderr ? win32::StdStream::err : win32::StdStream::out, text);
}

// The first `n` code points of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    }
    return s.substr(0, i);
}

// The session is read afresh for each prompt: the last command may have changed it.
std::string prompt_for(const std::optional<std::string>& session) {
    session::LoadedSession loaded = session::load_session(session);
    return repl_prompt(loaded.data.active_window_title, loaded.data.active_hwnd);
}

}  // namespace

std::string repl_prompt(const std::string& active_title, std::optional<uint64_t> active_hwnd) {
    if (!active_title.empty()) return "tovak[" + first_chars(active_title, 24) + "]> ";
    if (active_hwnd) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(*active_hwnd));
        return "tovak[" + std::string(hex) + "]> ";
    }
    return "tovak> ";
}

std::vector<std::string> repl_arguments(bool json, const std::optional<std::string>& session,
                                        const std::vector<std::string>& words) {
    auto is_json = [](const std::string& w) { return w == "-j" || w == "--json"; };
    bool already = (session && is_json(*session));
    for (const auto& w : words) already = already || is_json(w);
    std::vector<std::string> args{"tovak"};
    if (json && !already) args.push_back("--json");
    if (session) {
        args.push_back("--session");
        args.push_back(*session);
    }
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

void repl_help() {
    static const std::pair<const char*, const char*> rows[] = {
        {"sys info | displays | clipboard | autologon", "Inspect OS, DPI monitors, clipboard, services, startup, autologon"},
        {"window list | focus <target>", "List desktop windows, bring target to front, move/resize/close"},
        {"ui tree [-i] | click @eN", "Dump UIA/AT-SPI controls (@e1..@eN) and invoke/click/toggle/type"},
        {"screen capture -a -g", "Capture PNG with @eN Set-of-Mark boxes or coordinate grid"},
        {"ocr read | find <text> --click", "Native WinRT/Tesseract OCR with @t1..@tN coordinates"},
        {"mouse click @eN | x y", "Hardware cursor move, click, drag, scroll"},
        {"key type <text> | press <combo>", "Unicode typing & key chords (ctrl+shift+esc, alt+f4)"},
        {"wait window | ui | ocr | process", "Zero-polling wait with atomic --then-click"},
        {"app installed | install | update | uninstall", "Manage software (Registry+winget / dpkg+apt+snap)"},
        {"resume add | list | run", "Queue post-reboot autonomous continuation for agy/claude/codex"},
        {"log list | stats", "Inspect permanent JSONL action & audit logs"},
        {"batch run '<json>'", "Execute multi-step workflow atomically"},
        {"session status | undo | redo", "Inspect session refs/history or undo/redo state changes"},
        {"skill status | install", "Sync SKILL.md to agy, Claude Code, and Codex"},
        {"quit / exit", "Exit interactive REPL"},
    };
    std::string text = "\ntovak (quillon v2.2.9) \xE2\x80\x94 Commands:\n";
    for (const auto& [usage, about] : rows) {
        std::string u = usage;
        if (u.size() < 44) u.append(44 - u.size(), ' ');
        text += "  " + u + " " + about + "\n";
    }
    text += "\n";
    out(stdout, text);
}

int repl(bool json, std::optional<std::string> session) {
    out(stdout, "quillon v2.2.9 (C++ native) \xE2\x80\x94 type 'help' or 'quit'\n");
    std::unique_ptr<win32::LineReader> reader;
    try {
        reader = win32::open_line_reader();
    } catch (const Error&) {
        return 1;
    }
    for (;;) {
        win32::LineInput in = reader->read_line(prompt_for(session));
        if (in.status == win32::LineInput::Status::End || in.status == win32::LineInput::Status::Interrupted) {
            out(stdout, "Goodbye.\n");
            break;
        }
        if (in.status == win32::LineInput::Status::Failed) {
            out(stderr, "REPL error: " + in.text + "\n");
            break;
        }
        std::string line(trim_unicode(in.text));
        if (line.empty()) continue;
        reader->add_history(line);

        std::string lower = ascii_lower(line);
        if (lower == "q" || lower == "quit" || lower == "exit") {
            out(stdout, "Goodbye.\n");
            break;
        }
        if (lower == "help") {
            repl_help();
            continue;
        }
        std::string text = lower == "undo" ? "session undo" : lower == "redo" ? "session redo" : line;

        std::vector<std::string> words;
        try {
            words = split_shell_words(text);
        } catch (const Error&) {
            out(stderr, "Error: unmatched quotes in command\n");
            continue;
        }
        // An interrupt ends the command it came in; the REPL goes on.
        win32::clear_interrupt();
        run(repl_arguments(json, session, words), true);
        // The console closing, SIGTERM or SIGHUP end the REPL as well.
        if (win32::interrupt_requested() == win32::InterruptKind::terminate) return win32::kInterruptedExitCode;
    }
    return 0;
}

}  // namespace tovak::cli
