// History, undo and redo, and the session commands that read or reset the record.
#include <cmath>

#include "backend/undo_ops.h"
#include "core/session/session.h"
#include "support/error.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::session {

namespace {

std::optional<uint64_t> as_u64(const Json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

// Runs one restoring call; its error is kept (the first one of an entry) and
// the entry's other calls still run, so a refused show state does not stop
// the geometry.
struct Restore {
    std::optional<std::string> failure;

    template <class F>
    void operator()(F&& f) {
        try {
            f();
        } catch (const Error& e) {
            if (!failure) failure = e.message();
        } catch (const std::exception& e) {
            if (!failure) failure = e.what();
        } catch (...) {
            if (!failure) failure = "an unknown error";
        }
    }
};

class LiveUndoEffects : public UndoEffects {
public:
    void env_set(const std::string& name, const std::string& value, bool machine) override {
        win32::env_set(name, value, machine);
    }
    void clipboard_set(const std::string& text) override { win32::clipboard_set(text); }
    void clipboard_clear() override { win32::clipboard_clear(); }
    void focus_window(uint64_t hwnd) override { win32::focus_window(hwnd); }
    void set_window_state(uint64_t hwnd, const std::string& state) override { win32::set_window_state(hwnd, state); }
    void set_window_geometry(uint64_t hwnd, std::optional<int32_t> x, std::optional<int32_t> y,
                             std::optional<int32_t> width, std::optional<int32_t> height) override {
        win32::set_window_geometry(hwnd, x, y, width, height);
    }
};

void apply_env_var(UndoEffects& fx, Restore& restore, const Json& entry, const Json* state) {
    auto name = entry.find("name");
    if (name == entry.end() || !name->is_string()) return;
    if (!state || !state->is_object()) return;
    auto value = state->find("value");
    if (value == state->end() || !value->is_string()) return;
    auto machine = entry.find("machine");
    const bool is_machine = machine != entry.end() && machine->is_boolean() && machine->get<bool>();
    restore([&] { fx.env_set(name->get<std::string>(), value->get<std::string>(), is_machine); });
}

void apply_clipboard(UndoEffects& fx, Restore& restore, const Json* state) {
    if (!state || !state->is_string()) return;
    const std::string text = state->get<std::string>();
    if (text.empty()) {
        restore([&] { fx.clipboard_clear(); });
    } else {
        restore([&] { fx.clipboard_set(text); });
    }
}

void apply_window_focus(UndoEffects& fx, Restore& restore, const Json* state) {
    if (!state) return;
    const auto hwnd = as_u64(*state);
    if (!hwnd) return;
    restore([&] { fx.focus_window(*hwnd); });
}

void apply_window_geometry(UndoEffects& fx, Restore& restore, const Json& entry, const Json* state) {
    auto h = entry.find("hwnd");
    if (h == entry.end()) return;
    const auto hwnd = as_u64(*h);
    if (!hwnd || !state || !state->is_object()) return;
    auto show = state->find("state");
    if (show != state->end() && show->is_string()) {
        const std::string word = show->get<std::string>();
        if (word == "minimized" || word == "maximized") {
            restore([&] { fx.set_window_state(*hwnd, word); });
            return;
        }
    }
    restore([&] { fx.set_window_state(*hwnd, "restore"); });
    restore([&] {
        fx.set_window_geometry(*hwnd, int32_member_cut(*state, "x"), int32_member_cut(*state, "y"),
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

void add_history(LoadedSession& session, HistoryEntry entry) {
    // A history not read yet gets the entry when it is read (history_of).
    if (!(session.data.unread & kHistory)) add_history_entry(session.data, entry);
    session.unsaved_history.push_back(std::move(entry));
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

UndoEffects& live_undo_effects() {
    static LiveUndoEffects live;
    return live;
}

std::optional<std::string> apply_undo_entry(const Json& entry, bool restore_before, UndoEffects& effects) {
    if (!entry.is_object() || entry.empty()) return std::nullopt;
    auto k = entry.find("kind");
    const std::string kind = (k != entry.end() && k->is_string()) ? k->get<std::string>() : std::string();
    auto s = entry.find(restore_before ? "before" : "after");
    const Json* state = s == entry.end() ? nullptr : &*s;
    Restore restore;
    if (kind == "env_var") {
        apply_env_var(effects, restore, entry, state);
    } else if (kind == "clipboard") {
        apply_clipboard(effects, restore, state);
    } else if (kind == "window_focus") {
        apply_window_focus(effects, restore, state);
    } else if (kind == "window_geometry") {
        apply_window_geometry(effects, restore, entry, state);
    }
    return restore.failure;
}

namespace {

struct Moved {
    Json entry;
    size_t remaining = 0;                // entries left on the stack it came from
    std::optional<std::string> failure;  // why the restore did not take effect
};

// Moves the top entry of the file's undo stack (or redo stack) to the other one
// and saves, then applies the entry, all under the file's lock; nothing when
// the stack is empty.
std::optional<Moved> move_top(LoadedSession& session, bool is_undo) {
    std::optional<Moved> moved;
    save_changes(
        session,
        [&](SessionData& d) {
            std::vector<Json>& from = is_undo ? d.undo_stack : d.redo_stack;
            std::vector<Json>& to = is_undo ? d.redo_stack : d.undo_stack;
            if (from.empty()) return false;
            moved = Moved{std::move(from.back()), from.size() - 1, std::nullopt};
            from.pop_back();
            to.push_back(moved->entry);
            return true;
        },
        [&] {
            if (moved) moved->failure = apply_undo_entry(moved->entry, is_undo);
        });
    if (moved && moved->failure) {
        // The entry has moved all the same: the next undo (or redo) goes on to
        // the one below it.
        const Json& kind = member_or_null(moved->entry, "kind");
        throw Error(std::string(is_undo ? "Could not undo" : "Could not redo") + " the " +
                    (kind.is_string() ? kind.get<std::string>() : std::string("recorded")) +
                    " change: " + *moved->failure + "; the entry is now on the " + (is_undo ? "redo" : "undo") +
                    " stack");
    }
    return moved;
}

}  // namespace

Json undo(LoadedSession& session) {
    std::optional<Moved> m = move_top(session, true);
    if (!m) return Json{{"undone", false}, {"message", "Nothing to undo"}};
    return Json{{"undone", true}, {"entry", std::move(m->entry)}, {"remaining_undo", m->remaining}};
}

Json redo(LoadedSession& session) {
    std::optional<Moved> m = move_top(session, false);
    if (!m) return Json{{"redone", false}, {"message", "Nothing to redo"}};
    return Json{{"redone", true}, {"entry", std::move(m->entry)}, {"remaining_redo", m->remaining}};
}

Json session_status(const LoadedSession& session) {
    const auto& d = session.data;
    // A table kept apart and not read is counted by the record, not read for
    // it, while its file looks whole.
    auto size_of = [&](Part part, const char* key) -> uint64_t {
        if ((d.unread & part) && !(session.unsure & part)) return d.apart_counts.count(key) ? d.apart_counts.at(key) : 0;
        const Json& table = ref_table(session, part);
        return table.is_object() ? table.size() : 0;
    };
    const size_t history_count = history_of(session).size();
    return Json{
        {"session_path", utf8_lossy(session.path)},
        {"active_hwnd", d.active_hwnd ? Json(*d.active_hwnd) : Json(nullptr)},
        {"active_window_title", d.active_window_title},
        {"ui_ref_count", size_of(kUiRefs, "ui_refs")},
        {"ocr_ref_count", size_of(kOcrRefs, "ocr_refs")},
        {"web_ref_count", size_of(kWebRefs, "web_refs")},
        {"web_cdp_port", d.web_cdp_port ? Json(*d.web_cdp_port) : Json(nullptr)},
        {"web_target_id", d.web_target_id ? Json(*d.web_target_id) : Json(nullptr)},
        {"web_visible", d.web_visible ? Json(*d.web_visible) : Json(nullptr)},
        {"undo_depth", d.undo_stack.size()},
        {"redo_depth", d.redo_stack.size()},
        {"history_count", history_count},
        {"updated_at", std::isfinite(d.updated_at) ? Json(last_change(session)) : Json(nullptr)},
    };
}

Json clear_session(LoadedSession& session) {
    save_changes(session, [](SessionData& d) {
        d = new_session_data();
        return true;
    });
    return Json{{"cleared", true}, {"session_path", utf8_lossy(session.path)}};
}

Json session_history(const LoadedSession& session, uint64_t limit) {
    const auto& all = history_of(session);
    std::vector<HistoryEntry> selected;
    for (auto it = all.rbegin(); it != all.rend() && selected.size() < limit; ++it) selected.push_back(*it);
    return Json{{"count", selected.size()}, {"history", history_to_json(selected)}};
}

Json session_path_result(const LoadedSession& session) { return Json{{"path", utf8_lossy(session.path)}}; }

}  // namespace tovak::session
