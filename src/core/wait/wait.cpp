#include "core/wait/wait.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "backend/processes.h"
#include "backend/records.h"
#include "support/debug_text.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::wait {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// What one poll found: the finished result, or nothing to poll again.
using PollOutcome = std::optional<Json>;

// Millisecond counts from the command line can exceed what a clock duration
// holds; beyond about 292 years the wait is simply unbounded.
constexpr uint64_t kMaxClockMs = uint64_t(std::numeric_limits<int64_t>::max()) / 1'000'000;

bool timed_out(nanoseconds elapsed, uint64_t timeout_ms) {
    if (timeout_ms > kMaxClockMs) return false;
    return elapsed.count() >= static_cast<int64_t>(timeout_ms * 1'000'000);
}

milliseconds polling_period(uint64_t interval_ms, uint64_t floor_ms) {
    // A sleep longer than ten years is as good as forever, and keeps the
    // conversion to the clock's nanoseconds in range.
    constexpr uint64_t kLongest = 10ull * 366 * 24 * 3600 * 1000;
    const uint64_t ms = std::min(std::max(interval_ms, floor_ms), kLongest);
    return milliseconds(static_cast<int64_t>(ms));
}

// The common loop: poll at once, then after each full period, until `poll`
// finishes or the time-out has passed after a poll that did not.
const std::string& message_text(const std::string& message) { return message; }
template <class Message>
std::string message_text(const Message& message) {
    return message();
}

template <class Poll, class Message>
Json poll_until(Desktop& desktop, uint64_t timeout_ms, uint64_t interval_ms, uint64_t floor_ms, Poll&& poll,
                const Message& timeout_message) {
    const nanoseconds start = desktop.now();
    const milliseconds period = polling_period(interval_ms, floor_ms);
    for (;;) {
        if (PollOutcome done = poll(start)) return std::move(*done);
        if (timed_out(desktop.now() - start, timeout_ms)) throw Error(message_text(timeout_message));
        desktop.sleep(period);
    }
}

// How the last look of a wait went. A look that failed (a busy program's
// accessibility tree, a capture that failed) says nothing about what is looked
// for, so a wait for it to be gone does not take the failure for its absence.
class LookWatch {
public:
    void looked() { last_error_.reset(); }
    void failed(const std::exception& e) {
        const auto* error = dynamic_cast<const Error*>(&e);
        last_error_ = error ? error->full_message() : std::string(e.what());
    }
    bool last_failed() const { return last_error_.has_value(); }
    std::string timed_out(const std::string& message, bool gone) const {
        return gone && last_error_ ? message + "; the last look failed: " + *last_error_ : message;
    }

private:
    std::optional<std::string> last_error_;
};

Json gone_result(Desktop& desktop, nanoseconds start) {
    return Json{{"matched", true}, {"gone", true}, {"waited_ms", waited_ms(desktop.now() - start)}};
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// The array under "matches" of a search result; empty when there is none.
Json matches_of(const Json& result) {
    if (result.is_object()) {
        auto it = result.find("matches");
        if (it != result.end() && it->is_array()) return *it;
    }
    return Json::array();
}

std::optional<uint64_t> non_negative(const Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return std::nullopt;
}

}  // namespace

std::string optional_text(const std::optional<std::string>& text) { return text ? debug_quoted(*text) : "none"; }

Json waited_ms(nanoseconds elapsed) {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const double v = std::round(seconds * 10000.0) / 10.0;
    if (!std::isfinite(v)) return nullptr;
    return v;
}

Json matching_processes(const std::vector<flows::ProcessRow>& table, const std::string& target) {
    const std::string trimmed(trim_unicode(target));
    Json out = Json::array();
    if (const auto pid = win32_apps::parse_pid(trimmed)) {
        for (const auto& p : table) {
            if (p.pid == *pid) {
                out.push_back({{"pid", p.pid}, {"name", p.name}});
                break;
            }
        }
        return out;
    }
    const std::string wanted = to_lower_unicode(trimmed);
    for (const auto& p : table) {
        if (to_lower_unicode(p.name).find(wanted) != std::string::npos)
            out.push_back({{"pid", p.pid}, {"name", p.name}});
    }
    return out;
}

Json wait_window(const std::optional<std::string>& title, const std::optional<std::string>& process, bool gone,
                 bool focus, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
                 Desktop& desktop) {
    const std::string message = "Timed out after " + std::to_string(timeout_ms) +
                                "ms waiting for window (title=" + optional_text(title) +
                                ", process=" + optional_text(process) + ", gone=" + bool_text(gone) + ")";
    auto poll = [&](nanoseconds start) -> PollOutcome {
        std::vector<WindowInfo> windows = desktop.list_windows(title, process);
        if (gone) {
            if (windows.empty()) return gone_result(desktop, start);
            return std::nullopt;
        }
        if (windows.empty()) return std::nullopt;
        WindowInfo found = windows.front();
        if (focus) found = desktop.focus_window(found.hwnd);
        session::set_active_window(session, found.hwnd, found.title);
        try {
            session::touch_and_save(session);
        } catch (const std::exception&) {
            // the wait succeeded; the runner saves the session again afterwards
        }
        return Json{{"matched", true},
                    {"window", win32::window_info_to_json(found)},
                    {"waited_ms", waited_ms(desktop.now() - start)}};
    };
    return poll_until(desktop, timeout_ms, interval_ms, kWindowFloorMs, poll, message);
}

Json wait_ui(const std::optional<std::string>& name, const std::optional<std::string>& type,
             const std::optional<std::string>& auto_id, const std::optional<std::string>& window,
             std::optional<uint64_t> hwnd, const std::optional<std::string>& title, bool enabled, bool gone,
             bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
             Desktop& desktop) {
    const flows::Tiers& tiers = desktop.tiers();

    flows::UiFindQuery query;
    query.criteria.name = name;
    query.criteria.control_type = type;
    query.criteria.auto_id = auto_id;
    query.enabled_only = enabled;
    query.window = {window, hwnd, title};
    query.depth = 10;

    const std::string message = "Timed out after " + std::to_string(timeout_ms) +
                                "ms waiting for UI element (name=" + optional_text(name) +
                                ", type=" + optional_text(type) + ", auto_id=" + optional_text(auto_id) +
                                ", gone=" + bool_text(gone) + ")";
    LookWatch watch;
    auto poll = [&](nanoseconds start) -> PollOutcome {
        Json matches = Json::array();
        try {
            matches = matches_of(tiers.ui_find(session, query));
            watch.looked();
        } catch (const UnavailableError&) {
            throw;  // no UI Automation: nothing will ever match
        } catch (const WindowNotFound&) {
            watch.looked();  // the window went, and its elements with it
        } catch (const std::exception& e) {
            watch.failed(e);  // no window or no tree yet: a poll without matches
        }
        if (gone) {
            if (matches.empty() && !watch.last_failed()) return gone_result(desktop, start);
            return std::nullopt;
        }
        if (matches.empty()) return std::nullopt;
        const Json& first = matches.front();
        Json clicked = nullptr;
        if (then_click) {
            flows::UiClickRequest click;
            if (first.is_object() && first.contains("ref") && first["ref"].is_string())
                click.criteria.target = first["ref"].get<std::string>();
            click.window.hwnd = non_negative(first, "window_hwnd");
            clicked = tiers.ui_click(session, click);
        }
        return Json{{"matched", true},
                    {"element", first},
                    {"clicked", std::move(clicked)},
                    {"waited_ms", waited_ms(desktop.now() - start)}};
    };
    return poll_until(desktop, timeout_ms, interval_ms, kUiFloorMs, poll, [&] { return watch.timed_out(message, gone); });
}

Json wait_ocr(const std::string& query, const std::optional<std::string>& window, std::optional<uint64_t> hwnd,
              const std::optional<std::string>& title, const std::optional<std::string>& region, bool gone,
              bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session,
              Desktop& desktop) {
    const flows::Tiers& tiers = desktop.tiers();

    flows::OcrFindRequest request;
    request.query = query;
    request.window = {window, hwnd, title};
    request.region = region;
    request.click = then_click && !gone;

    const std::string message = "Timed out after " + std::to_string(timeout_ms) + "ms waiting for OCR text '" +
                                query + "' (gone=" + bool_text(gone) + ")";
    LookWatch watch;
    auto poll = [&](nanoseconds start) -> PollOutcome {
        Json result;
        try {
            result = tiers.ocr_find(session, request);
            watch.looked();
        } catch (const UnavailableError&) {
            throw;  // no OCR engine: nothing will ever match
        } catch (const WindowNotFound&) {
            watch.looked();  // the window went, and its text with it
        } catch (const std::exception& e) {
            watch.failed(e);  // nothing to read yet: a poll without matches
        }
        Json matches = matches_of(result);
        if (gone) {
            if (matches.empty() && !watch.last_failed()) return gone_result(desktop, start);
            return std::nullopt;
        }
        if (matches.empty()) return std::nullopt;
        Json clicked = nullptr;
        if (result.is_object() && result.contains("clicked")) clicked = result["clicked"];
        return Json{{"matched", true},
                    {"match", matches.front()},
                    {"clicked", std::move(clicked)},
                    {"waited_ms", waited_ms(desktop.now() - start)}};
    };
    return poll_until(desktop, timeout_ms, interval_ms, kOcrFloorMs, poll, [&] { return watch.timed_out(message, gone); });
}

Json wait_process(const std::string& target, bool gone, uint64_t timeout_ms, uint64_t interval_ms,
                  Desktop& desktop) {
    // A blank name is in every process's name: it would match them all, this program too.
    if (is_blank(target)) throw Error("The process to wait for cannot be blank");
    const std::string message = "Timed out after " + std::to_string(timeout_ms) + "ms waiting for process '" +
                                target + "' (gone=" + bool_text(gone) + ")";
    auto poll = [&](nanoseconds start) -> PollOutcome {
        Json processes = matching_processes(desktop.process_table(), target);
        if (gone) {
            if (processes.empty()) return gone_result(desktop, start);
            return std::nullopt;
        }
        if (processes.empty()) return std::nullopt;
        return Json{{"matched", true},
                    {"processes", std::move(processes)},
                    {"waited_ms", waited_ms(desktop.now() - start)}};
    };
    return poll_until(desktop, timeout_ms, interval_ms, kProcessFloorMs, poll, message);
}

Json wait_window(const std::optional<std::string>& title, const std::optional<std::string>& process, bool gone,
                 bool focus, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session) {
    return wait_window(title, process, gone, focus, timeout_ms, interval_ms, session, flows::live_desktop());
}

Json wait_ui(const std::optional<std::string>& name, const std::optional<std::string>& type,
             const std::optional<std::string>& auto_id, const std::optional<std::string>& window,
             std::optional<uint64_t> hwnd, const std::optional<std::string>& title, bool enabled, bool gone,
             bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session) {
    return wait_ui(name, type, auto_id, window, hwnd, title, enabled, gone, then_click, timeout_ms, interval_ms,
                   session, flows::live_desktop());
}

Json wait_ocr(const std::string& query, const std::optional<std::string>& window, std::optional<uint64_t> hwnd,
              const std::optional<std::string>& title, const std::optional<std::string>& region, bool gone,
              bool then_click, uint64_t timeout_ms, uint64_t interval_ms, session::LoadedSession& session) {
    return wait_ocr(query, window, hwnd, title, region, gone, then_click, timeout_ms, interval_ms, session,
                    flows::live_desktop());
}

Json wait_process(const std::string& target, bool gone, uint64_t timeout_ms, uint64_t interval_ms) {
    return wait_process(target, gone, timeout_ms, interval_ms, flows::live_desktop());
}

}  // namespace tovak::wait
