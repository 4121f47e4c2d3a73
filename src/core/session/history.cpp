// History, undo and redo, and the session commands that read or reset the record.
#include <cmath>

#include "backend/undo_ops.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::session {

namespace {

std::optional<uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

template <class F>
void ignoring_errors(F&& f) {
    try {
        f();
    } catch (...) {
    }
}

void apply_env_var(const Json& entry, const Json* state) {
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return;
    if (!state || !state->is_object()) return;
    auto value = state->find("value");
    if (value == state->end() || !value->is_string()) return;
    auto machine = entry.find("machine");
    const bool is_machine = machine != entry.end() && machine->is_boolean() && machine->get<bool>();
    ignoring_errors([&] { win32::env_set(name->get<std::string>(), value->get<std::string>(), is_machine); });
}

void apply_clipboard(const Json* state) {
    if (!state || !state->is_string()) return;
    const std::string text = state->get<std::string>();
    if (text.empty()) {
        ignoring_errors([] { win32::clipboard_clear(); });
    } else {
        ignoring_errors([&] { win32::clipboard_set(text); });
    }
}

void apply_window_focus(const Json* state) {
    if (!state) return;
    const auto hwnd = as_u64(*state);
    if (!hwnd) return;
    ignoring_errors([&] { win32::focus_window(*hwnd); });
}

void apply_window_geometry(const Json& entry, const Json* state) {
    auto h = entry.find("hwnd");
    if (h == entry.end()) return;
    const auto hwnd = as_u64(*h);
    if (!hwnd || !state || !state->is_object()) return;
    auto show = state->find("state");
    if (show != state->end() && show->is_string()) {
        const std::string word = show->get<std::string>();
        if (word == "minimized" || word == "maximized") {
            ignoring_errors([&] { win32::set_window_state(*hwnd, word); });
            return;
        }
    }
    ignoring_errors([&] { win32::set_window_state(*hwnd, "restore"); });
    ignoring_errors([&] {
        win32::set_window_geometry(*hwnd, int32_member_cut(*state, "x"), int32_member_cut(*state, "y"),
                                   int32_member_cut(*state, "width"), int32_member_cut(*state, "height"));
    });
}

}  // namespace

void add_history_entry(SessionData& data, HistoryEntry entry) {
    data.history.push_back(std::move(entry));
    if (data.history.size() > kHistoryLimit) {
        data.history.erase(data.history.begin(),
                           data.history.begin() + static_cast<std::ptrdiff_t>(data.history.size() - kHistoryLimit));
    }
}

Json history_to_json(const std::vector<HistoryEntry>& entries) {
    Json out = Json::array();
    for (const auto& e : entries) {
        out.push_back(Json{{"timestamp", e.timestamp},
                           {"command", e.command},
                           {"summary", e.summary},
                           {"elapsed_ms", e.elapsed_ms},
                           {"active_hwnd", e.active_hwnd ? Json(*e.active_hwnd) : Json(nullptr)}});
    }
    return out;
}

void apply_undo_entry(const Json& entry, bool restore_before) {
    if (!entry.is_object() || entry.empty()) return;
    auto k = entry.find("kind");
    const std::string kind = (k != entry.end() && k->is_string()) ? k->get<std::string>() : std::string();
    auto s = entry.find(restore_before ? "before" : "after");
    const Json* state = s == entry.end() ? nullptr : &*s;
    if (kind == "env_var") {
        apply_env_var(entry, state);
    } else if (kind == "clipboard") {
        apply_clipboard(state);
    } else if (kind == "window_focus") {
        apply_window_focus(state);
    } else if (kind == "window_geometry") {
        apply_window_geometry(entry, state);
    }
}

namespace {

// Moves the top of `from` to `to` after applying it; stamps and saves.
Json move_entry(LoadedSession& session, std::vector<Json>& from, std::vector<Json>& to, bool restore_before) {
    Json entry = std::move(from.back());
    from.pop_back();
    apply_undo_entry(entry, restore_before);
    to.push_back(entry);
    touch_and_save(session);
    return entry;
}

}  // namespace

Json undo(LoadedSession& session) {
    auto& d = session.data;
    if (d.undo_stack.empty()) return Json{{"undone", false}, {"message", "Nothing to undo"}};
    Json entry = move_entry(session, d.undo_stack, d.redo_stack, true);
    return Json{{"undone", true}, {"entry", std::move(entry)}, {"remaining_undo", d.undo_stack.size()}};
}

Json redo(LoadedSession& session) {
    auto& d = session.data;
    if (d.redo_stack.empty()) return Json{{"redone", false}, {"message", "Nothing to redo"}};
    Json entry = move_entry(session, d.redo_stack, d.undo_stack, false);
    return Json{{"redone", true}, {"entry", std::move(entry)}, {"remaining_redo", d.redo_stack.size()}};
}

Json session_status(const LoadedSession& session) {
    const auto& d = session.data;
    auto size_of = [](const Json& table) { return table.is_object() ? table.size() : size_t{0}; };
    return Json{
        {"session_path", utf8_lossy(session.path)},
        {"active_hwnd", d.active_hwnd ? Json(*d.active_hwnd) : Json(nullptr)},
        {"active_window_title", d.active_window_title},
        {"ui_ref_count", size_of(d.ui_refs)},
        {"ocr_ref_count", size_of(d.ocr_refs)},
        {"web_ref_count", size_of(d.web_refs)},
        {"web_cdp_port", d.web_cdp_port ? Json(*d.web_cdp_port) : Json(nullptr)},
        {"web_target_id", d.web_target_id ? Json(*d.web_target_id) : Json(nullptr)},
        {"web_visible", d.web_visible ? Json(*d.web_visible) : Json(nullptr)},
        {"undo_depth", d.undo_stack.size()},
        {"redo_depth", d.redo_stack.size()},
        {"history_count", d.history.size()},
        {"updated_at", std::isfinite(d.updated_at) ? Json(d.updated_at) : Json(nullptr)},
    };
}

Json clear_session(LoadedSession& session) {
    session.data = new_session_data();
    touch_and_save(session);
    return Json{{"cleared", true}, {"session_path", utf8_lossy(session.path)}};
}

Json session_history(const LoadedSession& session, uint64_t limit) {
    const auto& all = session.data.history;
    std::vector<HistoryEntry> selected;
    for (auto it = all.rbegin(); it != all.rend() && selected.size() < limit; ++it) selected.push_back(*it);
    return Json{{"count", selected.size()}, {"history", history_to_json(selected)}};
}

Json session_path_result(const LoadedSession& session) { return Json{{"path", utf8_lossy(session.path)}}; }

}  // namespace tovak::session
