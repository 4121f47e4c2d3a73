// Finding and running `adb`, and choosing the phone a command addresses.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "backend/interrupt.h"
#include "backend/search_path.h"
#include "backend/tools.h"
#include "backend/user_env.h"
#include "core/mobile/mobile.h"
#include "support/debug_text.h"
#include "support/error.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::mobile {

namespace {

bool is_file(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(to_path(path), ec);
}

using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

milliseconds adb_time_limit(const Args& args) {
    if (auto env = win32::env_var("TOVAK_ADB_TIMEOUT_MS"))
        if (auto ms = parse_milliseconds(trimmed_text(*env))) return *ms;
    auto arg = [&](size_t i) { return i < args.size() ? std::string_view(args[i]) : std::string_view(); };
    const std::string_view command = arg(0);
    if (command == "install" || command == "install-multiple" || command == "push" || command == "pull")
        return std::chrono::minutes(10);
    if (command == "connect" || command == "pair" || command == "tcpip") return seconds(30);
    if (command != "shell" && command != "exec-out") return seconds(20);
    const std::string_view tool = arg(1);
    if (tool == "uiautomator") return seconds(60);
    if (tool == "screencap" || tool == "cat" || tool == "monkey") return seconds(30);
    if (tool == "input" && arg(2) == "swipe") return seconds(20) + parse_milliseconds(arg(7)).value_or(milliseconds(0));
    // The phone types a long text key by key.
    if (tool == "input" && arg(2) == "text") return seconds(20) + milliseconds(20 * arg(3).size());
    return seconds(20);
}

std::string find_adb() {
    if (auto found = win32::find_on_path("adb")) return *found;
    std::vector<std::string> candidates{"C:\\Android\\Sdk\\platform-tools\\adb.exe",
                                        "C:\\platform-tools\\adb.exe"};
    if (auto local = win32::env_var("LOCALAPPDATA"))
        candidates.push_back(path_text(to_path(*local) / "Android" / "Sdk" / "platform-tools" / "adb.exe"));
    if (auto profile = win32::env_var("USERPROFILE"))
        candidates.push_back(
            path_text(to_path(*profile) / "AppData" / "Local" / "Android" / "Sdk" / "platform-tools" / "adb.exe"));
    for (const auto& c : candidates)
        if (is_file(c)) return c;
    throw Error(
        "`adb` not found. Install Android Platform Tools (Windows: `winget install Google.PlatformTools`, Ubuntu: "
        "`sudo apt install adb`).");
}

std::string format_arg_list(const Args& args) { return debug_quoted_list(args); }

AdbRun run_adb_status(const OptText& serial, const Args& args) {
    const std::string adb = find_adb();
    Args full;
    if (serial) {
        std::string s = trimmed_text(*serial);
        if (!s.empty()) {
            full.push_back("-s");
            full.push_back(std::move(s));
        }
    }
    full.insert(full.end(), args.begin(), args.end());
    // A program argument ends at a NUL: the phone would get a cut text.
    for (const auto& a : full)
        if (a.find('\0') != std::string::npos)
            throw Error("Failed to execute adb " + format_arg_list(args) + ": an argument holds a NUL character");
    const milliseconds limit = adb_time_limit(args);
    win32::ToolResult r;
    try {
        r = win32::run_tool(adb, full, limit);
    } catch (const Error& e) {
        throw Error::wrap(e, "Failed to execute adb " + format_arg_list(args));
    }
    if (r.timed_out)
        throw AdbTimeout("adb " + format_arg_list(args) + " timed out after " + limit_text(limit) +
                         " and was stopped (is the phone still connected and answering?)");
    return {r.exit_code, std::move(r.out), std::move(r.err)};
}

Error adb_failure(const Args& args, const AdbRun& run) {
    std::string detail = trimmed_text(utf8_lossy(run.err));
    if (detail.empty()) detail = trimmed_text(utf8_lossy(run.out));
    return Error("adb " + format_arg_list(args) + " failed: " + detail);
}

std::string run_adb(const OptText& serial, const Args& args) {
    AdbRun r = run_adb_status(serial, args);
    if (r.exit_code != 0) throw adb_failure(args, r);
    return std::move(r.out);
}

std::string run_adb_text(const OptText& serial, const Args& args) {
    std::string out = run_adb(serial, args);
    // A UI dump runs to megabytes: valid text is not copied (a conditional
    // expression would copy it).
    if (is_valid_utf8(out)) return out;
    return utf8_lossy(out);
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (end == std::string_view::npos) {
            // A final line break ends the last line; it starts no empty one.
            if (!line.empty()) lines.emplace_back(line);
            break;
        }
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> split_fields(std::string_view text) {
    std::vector<std::string> fields;
    for (;;) {
        std::string_view word = first_word(text);
        if (word.empty()) break;
        fields.emplace_back(word);
        text = text.substr(static_cast<size_t>(word.data() - text.data()) + word.size());
    }
    return fields;
}

std::vector<std::string> device_lines(std::string_view listing) {
    std::vector<std::string> lines = split_lines(listing);
    // adb prints the server's start-up banner ("* daemon not running; starting
    // now ...") before the header when it had to start the server.
    size_t first = 1;
    for (size_t i = 0; i < lines.size(); ++i)
        if (trim_unicode(lines[i]).starts_with("List of devices")) {
            first = i + 1;
            break;
        }
    std::vector<std::string> out;
    for (size_t i = first; i < lines.size(); ++i) {
        std::string line = trimmed_text(lines[i]);
        if (!line.empty() && line.front() != '*') out.push_back(std::move(line));
    }
    return out;
}

std::vector<std::string> ready_serials(std::string_view listing) {
    std::vector<std::string> out;
    for (const auto& line : device_lines(listing)) {
        std::vector<std::string> f = split_fields(line);
        if (f.size() >= 2 && f[1] == "device") out.push_back(f[0]);
    }
    return out;
}

std::optional<std::string> pick_serial(const std::vector<std::string>& ready, const OptText& remembered) {
    if (ready.empty()) return std::nullopt;
    if (remembered)
        for (const auto& s : ready)
            if (s == *remembered) return s;
    return ready.front();
}

std::string resolve_serial(const OptText& serial, const SessionData& session) {
    if (serial) {
        std::string s = trimmed_text(*serial);
        if (!s.empty()) return s;
    }
    if (auto env = win32::env_var("TOVAK_MOBILE_SERIAL")) {
        std::string s = trimmed_text(*env);
        if (!s.empty()) return s;
    }
    if (auto chosen = pick_serial(ready_serials(run_adb_text(std::nullopt, {"devices"})), session.mobile_serial))
        return *chosen;
    throw Error(
        "No authorized Android/Samsung device connected via ADB. Enable USB or Wireless Debugging on the phone and "
        "run `tovak mobile devices`.");
}

void save_quietly(LoadedSession& session) {
    try {
        session::touch_and_save(session);
    } catch (const std::exception&) {
        // The command's result stands without the saved session.
    }
}

void sleep_ms(uint64_t ms) {
    // In slices, so that no count of milliseconds overflows the clock's type.
    constexpr uint64_t kSlice = 1000ull * 60 * 60 * 24;
    while (ms > 0) {
        const uint64_t part = ms < kSlice ? ms : kSlice;
        win32::sleep_unless_interrupted(std::chrono::milliseconds(static_cast<int64_t>(part)));
        ms -= part;
    }
}

}  // namespace tovak::mobile
