#include "backend/window_core.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

std::string hwnd_text(uint64_t hwnd) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(hwnd));
    return buf;
}

std::string hwnd_hex(uint64_t hwnd) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08llX", static_cast<unsigned long long>(hwnd));
    return buf;
}

std::string window_state_name(bool visible, bool iconic, bool zoomed) {
    if (!visible) return "hidden";
    if (iconic) return "minimized";
    if (zoomed) return "maximized";
    return "normal";
}

namespace {

int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool skip_before_record(bool visible, bool cloaked, bool tool_window) {
    return !visible || cloaked || tool_window;
}

bool skip_after_record(const WindowInfo& info) {
    const Rect& r = info.rect;
    if (r.width <= 0 || r.height <= 0) return true;
    return r.width < 2 && r.height < 2 && info.title.empty();
}

bool contains_ci(std::string_view text, std::string_view filter) {
    if (filter.empty()) return true;
    return to_lower_unicode(text).find(to_lower_unicode(filter)) != std::string::npos;
}

std::vector<WindowInfo> filter_windows(std::vector<WindowInfo> windows, const WindowFilter& filter) {
    auto drop = [&](auto&& keep) {
        windows.erase(std::remove_if(windows.begin(), windows.end(), [&](const WindowInfo& w) { return !keep(w); }),
                      windows.end());
    };
    if (filter.title) drop([&](const WindowInfo& w) { return contains_ci(w.title, *filter.title); });
    if (filter.process) drop([&](const WindowInfo& w) { return contains_ci(w.process_name, *filter.process); });
    if (filter.pid) drop([&](const WindowInfo& w) { return w.pid == *filter.pid; });
    if (filter.class_name) drop([&](const WindowInfo& w) { return contains_ci(w.class_name, *filter.class_name); });
    return windows;
}

namespace {

std::optional<uint64_t> parse_digits(std::string_view digits, unsigned base) {
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9')
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (value > (std::numeric_limits<uint64_t>::max() - d) / base) return std::nullopt;
        value = value * base + d;
    }
    return value;
}

}  // namespace

std::optional<uint64_t> parse_handle_target(std::string_view target) {
    std::string_view t = trim_unicode(target);
    if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        std::string_view rest = t.substr(2);
        if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
        return parse_digits(rest, 16);
    }
    return parse_digits(t, 10);
}

WindowInfo resolve_target_window(WindowSource& source, const std::optional<std::string>& target,
                                 std::optional<uint64_t> hwnd, const std::optional<std::string>& title,
                                 const std::optional<std::string>& process, std::optional<uint32_t> pid,
                                 std::optional<uint64_t> fallback_hwnd) {
    if (hwnd) {
        if (auto info = source.window_info(*hwnd)) return *info;
        throw WindowNotFound("Window HWND " + hwnd_text(*hwnd) + " not found");
    }
    // The first record of a listing of visible windows, else of all windows.
    auto first_match = [&](const WindowFilter& filter) -> std::optional<WindowInfo> {
        for (bool include_all : {false, true}) {
            auto found = source.list_windows(include_all, filter);
            if (!found.empty()) return found.front();
        }
        return std::nullopt;
    };
    if (target) {
        if (auto handle = parse_handle_target(*target))
            if (auto info = source.window_info(*handle)) return *info;
        WindowFilter by_title;
        by_title.title = *target;  // as given: a title may hold spaces
        if (auto info = first_match(by_title)) return *info;
        throw WindowNotFound("No window matched target '" + *target + "'");
    }
    if (title || process || pid) {
        WindowFilter filter;
        filter.title = title;
        filter.process = process;
        filter.pid = pid;
        if (auto info = first_match(filter)) return *info;
        throw WindowNotFound("No window matched filter");
    }
    if (fallback_hwnd)
        if (auto info = source.window_info(*fallback_hwnd)) return *info;
    if (auto info = source.foreground_window()) return *info;
    throw Error("No target window specified and no active foreground window");
}

ShowCommand parse_window_state(std::string_view state) {
    std::string s = to_lower_unicode(state);
    if (s == "show") return ShowCommand::Show;
    if (s == "hide" || s == "hidden") return ShowCommand::Hide;
    if (s == "normal" || s == "restore") return ShowCommand::Restore;
    if (s == "minimize" || s == "minimized") return ShowCommand::Minimize;
    if (s == "maximize" || s == "maximized") return ShowCommand::Maximize;
    if (s == "topmost") return ShowCommand::Topmost;
    if (s == "notopmost") return ShowCommand::NoTopmost;
    throw Error("Unsupported window state: " + s);
}

Placement plan_placement(int32_t left, int32_t top, int32_t right, int32_t bottom, std::optional<int32_t> x,
                         std::optional<int32_t> y, std::optional<int32_t> width, std::optional<int32_t> height) {
    Placement p;
    p.x = x.value_or(left);
    p.y = y.value_or(top);
    p.width = std::max(width ? *width : clamp32(int64_t{right} - left), 50);
    p.height = std::max(height ? *height : clamp32(int64_t{bottom} - top), 30);
    return p;
}

}  // namespace tovak::win32
