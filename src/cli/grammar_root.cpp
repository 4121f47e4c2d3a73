// The root command, its global options and the table of the 24 command words.
#include "cli/commands.h"
#include "cli/extract.h"

namespace tovak::cli {

namespace {

struct Word {
    const char* name;
    const char* group;
    const char* about;
    std::vector<std::string> hidden_aliases;
    std::vector<std::string> visible_aliases;
    Command (*subcommands)(Command);
    // Builds only the subcommand a command line names, where a word's grammar
    // is large enough for that to matter.
    Command (*named_subcommand)(Command, std::string_view) = nullptr;
};

const std::vector<Word>& words() {
    static const std::vector<Word> table = {
        {"sys", "Sys", "System telemetry, displays, services, startup items & environment variables", {}, {}, sys_commands},
        {"window", "Window", "Enumerate, focus, move, resize, and control desktop windows (alias: win)", {"win"}, {}, window_commands},
        {"screen", "Screen", "Capture screen, window, or region screenshots & pixel colors", {}, {}, screen_commands},
        {"ocr", "Ocr", "Offline OCR text recognition & OCR-guided clicking", {}, {}, ocr_commands},
        {"ui", "Ui", "Semantic Accessibility UI automation (Windows UIA / Linux AT-SPI2)", {}, {}, ui_commands},
        {"mouse", "Mouse", "Hardware mouse movement, clicks, drags, and scrolling", {}, {}, mouse_commands},
        {"keyboard", "Keyboard", "Hardware keyboard chords and Unicode text typing (alias: key)", {"key"}, {}, keyboard_commands},
        {"clipboard", "Clipboard", "System clipboard get/set/clear (alias: clip)", {"clip"}, {}, clipboard_commands},
        {"process", "Process", "Process listing, spawning, UAC/sudo elevation, and termination (alias: proc)", {"proc"}, {}, process_commands},
        {"app", "App", "Installed software inspection & winget/apt/URL smart install/update/uninstall", {}, {}, app_commands},
        {"wait", "Wait", "Wait for window, UI element, OCR text, or process state transitions", {}, {}, wait_commands},
        {"batch", "Batch", "Execute or validate multi-step JSON UI/input automation batches", {}, {}, batch_commands},
        {"preview", "Preview", "Capture and diff structured preview bundles", {}, {}, preview_commands},
        {"session", "Session", "Manage persisted session refs (@eN / @tN), history, and undo/redo", {}, {}, session_commands},
        {"log", "Log", "Action audit log viewer and configuration (alias: logs)", {"logs"}, {}, log_commands},
        {"resume", "Resume", "Autologon, post-reboot continuation queue, and host reboot trigger", {}, {}, resume_commands},
        {"web", "Web", "Fast CDP web automation with automatic OS UIA/OCR fallback (alias: browser)", {"browser"}, {}, web_commands, web_command_named},
        {"mobile", "Mobile", "Zero-app-install Samsung/Android smartphone control via ADB (aliases: android, phone)", {}, {"android", "phone"}, mobile_commands},
        {"view", "View", "Low-latency remote desktop viewer & interactive control (alias: remote)", {"remote"}, {}, view_commands},
        {"route", "Route", "Task decomposition & blind-secret web execution router (alias: task)", {"task"}, {}, route_commands},
        {"knowledge", "Knowledge", "Per-app knowledge cache (dark-theme OCR hints, popups, shortcuts, coords) (alias: kb)", {"kb"}, {}, knowledge_commands},
        {"watch", "Watch", "Background UI/OCR observation cache daemon (pre-computes screen OCR while LLM thinks)", {}, {}, watch_commands},
        {"skill", "Skill", "Install/check SKILL.md for local coding agents (agy, claude, codex)", {}, {}, skill_commands}
    };
    return table;
}

}  // namespace

namespace {

bool names_word(const Word& w, const std::string& text) {
    if (text == w.name) return true;
    for (const auto& a : w.hidden_aliases)
        if (text == a) return true;
    for (const auto& a : w.visible_aliases)
        if (text == a) return true;
    return false;
}

// The command word a reordered command line names, when its first word after
// the global options is one (by name or alias), and the word after it.
struct Named {
    const Word* word = nullptr;
    std::string_view next;
};

Named named_word(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-j" || a == "--json" || a.starts_with("--session=") || a.starts_with("--desktop=")) continue;
        if (a == "--session" || a == "--desktop") {
            ++i;
            continue;
        }
        for (const Word& w : words())
            if (names_word(w, a)) return {&w, i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view()};
        return {};
    }
    return {};
}

// The root with every command word; `only`, when given, is the one word whose
// subcommands are built (the others are named for help and errors alone).
Command top_level_commands(Command root, const Named& only) {
    for (const Word& w : words()) {
        Command c(w.name);
        c.group(w.group);
        if (!only.word || only.word == &w) {
            c = only.word && w.named_subcommand ? w.named_subcommand(std::move(c), only.next)
                                                : w.subcommands(std::move(c));
        }
        c.subcommand_required().arg_required_else_help().about(w.about);
        for (const auto& a : w.hidden_aliases) c.alias(a);
        for (const auto& a : w.visible_aliases) c.visible_alias(a);
        root.subcommand(std::move(c));
    }
    root.subcommand(Command("repl").about("Enter interactive REPL mode"));
    return root;
}

Command root_with_globals() {
    Command root("tovak");
    root.group("Cli", {"json", "session", "desktop"});
    root.arg(Arg::flag("json").short_name('j').global().help("Emit structured JSON output"));
    root.arg(Arg::option("session").path().global().help("Path to custom session JSON file"));
    root.arg(Arg::option("desktop").global().help(
        "Target Windows desktop (e.g., 'default' for winsta0\\default; also TOVAK_DESKTOP or --show)"));
    root.version(TOVAK_VERSION).about("Agent-native Windows & Ubuntu X11 PC control CLI");
    return root;
}

}  // namespace

Command top_level_commands(Command root) { return top_level_commands(std::move(root), Named{}); }

Command root_command() { return top_level_commands(root_with_globals(), Named{}); }

Command root_command_for(const std::vector<std::string>& args) {
    return top_level_commands(root_with_globals(), named_word(args));
}

Commands commands_from_matches(ArgMatches& root) {
    auto [name, sub] = take_sub(root);
    if (name == "repl") return ReplCommand{};
    if (name == "sys") return sys_from_matches(sub);
    if (name == "window") return window_from_matches(sub);
    if (name == "screen") return screen_from_matches(sub);
    if (name == "ocr") return ocr_from_matches(sub);
    if (name == "ui") return ui_from_matches(sub);
    if (name == "mouse") return mouse_from_matches(sub);
    if (name == "keyboard") return keyboard_from_matches(sub);
    if (name == "clipboard") return clipboard_from_matches(sub);
    if (name == "process") return process_from_matches(sub);
    if (name == "app") return app_from_matches(sub);
    if (name == "wait") return wait_from_matches(sub);
    if (name == "batch") return batch_from_matches(sub);
    if (name == "preview") return preview_from_matches(sub);
    if (name == "session") return session_from_matches(sub);
    if (name == "log") return log_from_matches(sub);
    if (name == "resume") return resume_from_matches(sub);
    if (name == "web") return web_from_matches(sub);
    if (name == "mobile") return mobile_from_matches(sub);
    if (name == "view") return view_from_matches(sub);
    if (name == "route") return route_from_matches(sub);
    if (name == "knowledge") return knowledge_from_matches(sub);
    if (name == "watch") return watch_from_matches(sub);
    if (name == "skill") return skill_from_matches(sub);
    unrecognized_sub(name);
}

Cli cli_from_matches(ArgMatches& root) {
    Cli cli;
    cli.json = root.get_flag("json");
    cli.session = root.get_text("session");
    cli.desktop = root.get_text("desktop");
    if (root.subcommand_name()) cli.command = commands_from_matches(root);
    return cli;
}

}  // namespace tovak::cli
