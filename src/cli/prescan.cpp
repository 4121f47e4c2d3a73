#include "cli/prescan.h"

#include <algorithm>

#include "support/unicode.h"

namespace tovak::cli {

namespace {

bool is_one_of(const std::string& word, std::initializer_list<const char*> set) {
    return std::any_of(set.begin(), set.end(), [&](const char* s) { return word == s; });
}

// The first two command words are `process run` (or `proc run`), exact case.
bool is_process_run(const std::vector<std::string>& args) {
    std::vector<const std::string*> words;
    for (size_t i = 1; i < args.size() && words.size() < 2; ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a == "--session" || a == "--desktop") {
            ++i;
            continue;
        }
        if (a.starts_with("-")) continue;
        words.push_back(&a);
    }
    return words.size() == 2 && (*words[0] == "process" || *words[0] == "proc") && *words[1] == "run";
}

bool is_window_mode(const std::string& word) {
    return is_one_of(ascii_lower(word), {"min", "max", "show", "hide", "hidden", "normal", "minimized", "maximized"});
}

// `web show`, `web launch --visible`, `web visible on` and the same with `browser`.
bool shows_browser(const std::vector<std::string>& args) {
    std::vector<const std::string*> words;
    bool visible_flag = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (is_one_of(a, {"--url", "--port", "--profile-dir", "--session", "--desktop", "--browser"})) {
            ++i;
            continue;
        }
        if (a == "--visible") {
            visible_flag = true;
            continue;
        }
        if (a.starts_with("-")) continue;
        words.push_back(&a);
    }
    if (words.size() < 2 || (*words[0] != "web" && *words[0] != "browser")) return false;
    const std::string& second = *words[1];
    if (second == "show") return true;
    if (second == "launch") return visible_flag;
    if (second == "visible")
        return words.size() >= 3 && is_one_of(ascii_lower(*words[2]), {"on", "1", "true", "visible", "show"});
    return false;
}

}  // namespace

DesktopPrescan prescan_desktop(const std::vector<std::string>& args, const std::optional<std::string>& env_desktop) {
    DesktopPrescan out;
    const bool process_run = is_process_run(args);
    if (!args.empty()) out.args.push_back(args[0]);
    auto set_target = [&](std::string name) {
        out.target = std::move(name);
        out.source = DesktopSource::CommandLine;
    };

    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // The words after it are the command's own (a started program's
            // arguments, a text): none of them names a desktop.
            out.args.insert(out.args.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            break;
        }
        if (a == "--desktop" && i + 1 < args.size()) {
            // The value is never read as an option, whatever it looks like.
            out.args.push_back(a);
            out.args.push_back(args[++i]);
            if (std::string name(trim_unicode(args[i])); !name.empty()) set_target(std::move(name));
            continue;
        }
        if (a.starts_with("--desktop=")) {
            out.args.push_back(a);
            if (std::string name(trim_unicode(std::string_view(a).substr(10))); !name.empty()) set_target(std::move(name));
            continue;
        }
        if (a == "--show") {
            if (process_run && i + 1 < args.size() && is_window_mode(args[i + 1])) {
                out.args.push_back(a);
                out.args.push_back(args[++i]);
                continue;
            }
            set_target("default");  // dropped; the next word is read normally
            continue;
        }
        out.args.push_back(a);
    }

    if (!out.target && env_desktop) {
        if (std::string name(trim_unicode(*env_desktop)); !name.empty()) {
            out.target = std::move(name);
            out.source = DesktopSource::Environment;
        }
    }
    if (!out.target && shows_browser(out.args)) {
        out.target = "default";
        out.source = DesktopSource::BrowserVisible;
    }
    return out;
}

}  // namespace tovak::cli
