// The step executor: the table of step names and, per name, the reading of
// its fields (defaults are the batch's own) and the call of its operation.
#include <algorithm>
#include <limits>

#include "core/batch/batch.h"
#include "backend/records.h"
#include "core/wait/wait.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::batch {

namespace {

using flows::Desktop;
using session::LoadedSession;

struct Step {
    std::string_view op;  // trimmed
    const Json& fields;
    LoadedSession& session;
    Desktop& desktop;
};

using StepFn = Json (*)(const Step&);

// --- field helpers ---

// A signed integer field cut to its low 32 bits.
std::optional<int32_t> i32_field(const Json& step, std::string_view key) {
    const auto v = field_i64(step, key);
    if (!v) return std::nullopt;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*v)));
}

// A duration, count, depth or index: a 32-bit signed field the handlers take
// as unsigned, so a value outside 0 to 2147483647 is refused rather than cut
// to its low bits.
uint64_t count_field(const Json& step, std::string_view key, int32_t fallback) {
    constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (const auto big = field_u64(step, key); big && *big > kMax)
        throw Error("Field '" + std::string(key) + "' is too large: " + std::to_string(*big) + " (at most " +
                    std::to_string(kMax) + ")");
    const int64_t v = field_i64(step, key).value_or(fallback);
    if (v < 0) throw Error("Field '" + std::string(key) + "' must not be negative");
    return static_cast<uint64_t>(v);
}

flows::WindowFilter window_filter(const Json& step) {
    return {field_str(step, "window"), field_u64(step, "hwnd"), field_str(step, "title")};
}

// The window a window.* step names; `window.focus` also takes process and pid.
WindowInfo target_window(const Step& s, bool with_process) {
    const Json& f = s.fields;
    std::optional<std::string> process;
    std::optional<uint32_t> pid;
    if (with_process) {
        process = field_str(f, "process");
        if (auto p = field_u64(f, "pid")) pid = static_cast<uint32_t>(*p);
    }
    return s.desktop.resolve_target_window(field_str(f, "target"), field_u64(f, "hwnd"), field_str(f, "title"),
                                           process, pid);
}

// A point from "target" (a ref or "x,y"), else from the x and y fields.
struct StepPoint {
    std::optional<int32_t> x;
    std::optional<int32_t> y;
};

std::optional<StepPoint> target_point(const Step& s) {
    const auto target = field_str(s.fields, "target");
    if (!target) return std::nullopt;
    const session::ResolvedPoint p = session::resolve_point(s.session, *target, std::nullopt);
    if (p.web) s.desktop.check_page_point(s.session, *target);
    return StepPoint{p.x, p.y};
}

int32_t required_i32(const Json& step, const char* key) {
    const auto v = i32_field(step, key);
    if (!v) throw Error(std::string("Missing ") + key);
    return *v;
}

std::string required_text(const Json& step, const char* key, const char* message) {
    auto v = field_str(step, key);
    if (!v) throw Error(message);
    return *v;
}

// The text a step puts somewhere (a field, the keyboard, the clipboard): absent
// is none, but a value of another JSON type is refused, since reading it as
// absent would type or set the empty text in its place.
std::optional<std::string> content_text(const Step& s, const char* key) {
    auto it = s.fields.find(key);
    if (it == s.fields.end()) return std::nullopt;
    if (!it->is_string())
        throw Error("Field '" + std::string(key) + "' of step " + std::string(s.op) + " must be a string, not " +
                    it->type_name());
    return it->get<std::string>();
}

// --- operations ---

Json op_sleep(const Step& s) {
    uint64_t ms = field_u64(s.fields, "ms").value_or(100);
    s.desktop.sleep(std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(ms, 1ull << 40))));
    return Json{{"slept_ms", ms}};
}

Json op_window_focus(const Step& s) {
    const WindowInfo w = target_window(s, true);
    const WindowInfo fresh = s.desktop.focus_window(w.hwnd);
    session::set_active_window(s.session, w.hwnd, fresh.title);
    return win32::window_info_to_json(fresh);
}

Json op_window_state(const Step& s) {
    const WindowInfo w = target_window(s, false);
    const std::string state = required_text(s.fields, "state", "Missing 'state' field");
    return win32::window_info_to_json(s.desktop.set_window_state(w.hwnd, state));
}

Json op_window_move(const Step& s) {
    const WindowInfo w = target_window(s, false);
    const Json& f = s.fields;
    return win32::window_info_to_json(s.desktop.set_window_geometry(
        w.hwnd, i32_field(f, "x"), i32_field(f, "y"), i32_field(f, "width"), i32_field(f, "height")));
}

Json op_window_close(const Step& s) {
    const WindowInfo w = target_window(s, false);
    return s.desktop.close_window(w.hwnd, field_bool(s.fields, "force", false));
}

flows::UiCriteria ui_criteria(const Json& f, bool with_type, bool with_class) {
    flows::UiCriteria c;
    c.target = field_str(f, "target");
    c.name = field_str(f, "name");
    if (with_type) {
        c.control_type = field_str(f, "type");
        c.auto_id = field_str(f, "auto_id");
    }
    if (with_class) c.class_name = field_str(f, "class_name");
    return c;
}

Json op_ui_tree(const Step& s) {
    flows::UiTreeQuery q;
    q.window = window_filter(s.fields);
    q.depth = count_field(s.fields, "depth", 8);
    q.interactive_only = field_bool(s.fields, "interactive_only", true);
    return s.desktop.tiers().ui_tree(&s.session, q);
}

Json op_ui_find(const Step& s) {
    flows::UiFindQuery q;
    q.criteria = ui_criteria(s.fields, true, true);
    q.criteria.target.reset();
    q.enabled_only = field_bool(s.fields, "enabled_only", false);
    q.window = window_filter(s.fields);
    return s.desktop.tiers().ui_find(s.session, q);
}

Json op_ui_click(const Step& s) {
    flows::UiClickRequest r;
    r.criteria = ui_criteria(s.fields, true, true);
    r.index = count_field(s.fields, "index", 0);
    r.window = window_filter(s.fields);
    r.method = text_or(s.fields, "method", "auto");
    r.button = text_or(s.fields, "button", "left");
    r.double_click = field_bool(s.fields, "double", false);
    return s.desktop.tiers().ui_click(s.session, r);
}

Json op_ui_set_value(const Step& s) {
    flows::UiTypeRequest r;
    std::optional<std::string> value = content_text(s, "value");
    r.text = value ? *value : content_text(s, "text").value_or("");
    r.criteria = ui_criteria(s.fields, true, false);
    r.window = window_filter(s.fields);
    r.method = text_or(s.fields, "method", "auto");
    r.press_enter = field_bool(s.fields, "enter", false);
    return s.desktop.tiers().ui_type(s.session, r);
}

// The criteria of ui.toggle and ui.select: target, name and automation id.
flows::UiCriteria target_name_auto_id(const Json& f) {
    flows::UiCriteria c;
    c.target = field_str(f, "target");
    c.name = field_str(f, "name");
    c.auto_id = field_str(f, "auto_id");
    return c;
}

Json op_ui_toggle(const Step& s) {
    flows::UiToggleRequest r;
    r.state = text_or(s.fields, "state", "toggle");
    r.criteria = target_name_auto_id(s.fields);
    r.window = window_filter(s.fields);
    return s.desktop.tiers().ui_toggle(s.session, r);
}

Json op_ui_select(const Step& s) {
    flows::UiSelectRequest r;
    r.item = field_str(s.fields, "item");
    r.criteria = target_name_auto_id(s.fields);
    r.window = window_filter(s.fields);
    return s.desktop.tiers().ui_select(s.session, r);
}

Json op_ui_scroll(const Step& s) {
    flows::UiScrollRequest r;
    r.direction = text_or(s.fields, "direction", "down");
    r.clicks = i32_field(s.fields, "clicks").value_or(5);
    r.criteria = ui_criteria(s.fields, false, false);
    r.window = window_filter(s.fields);
    return s.desktop.tiers().ui_scroll(s.session, r);
}

Json op_screen_capture(const Step& s) {
    screen::ScreenshotRequest r;
    r.output = field_str(s.fields, "output");
    const flows::WindowFilter w = window_filter(s.fields);
    r.window = w.window;
    r.hwnd = w.hwnd;
    r.title = w.title;
    r.region = field_str(s.fields, "region");
    r.annotate = field_bool(s.fields, "annotate", false);
    r.grid = field_bool(s.fields, "grid", false);
    return s.desktop.capture_screenshot(r, s.session);
}

Json op_ocr_read(const Step& s) {
    flows::OcrReadRequest r;
    r.window = window_filter(s.fields);
    r.region = field_str(s.fields, "region");
    return s.desktop.tiers().ocr_read(s.session, r);
}

Json op_ocr_find(const Step& s) {
    flows::OcrFindRequest r;
    r.query = required_text(s.fields, "query", "Missing 'query' field");
    r.window = window_filter(s.fields);
    r.click = field_bool(s.fields, "click", false);
    r.double_click = field_bool(s.fields, "double_click", false);
    r.right_click = field_bool(s.fields, "right_click", false);
    return s.desktop.tiers().ocr_find(s.session, r);
}

Json op_mouse_move(const Step& s) {
    int32_t x, y;
    if (auto p = target_point(s)) {
        x = *p->x;
        y = *p->y;
    } else {
        x = required_i32(s.fields, "x");
        y = required_i32(s.fields, "y");
    }
    return s.desktop.mouse_move(x, y, count_field(s.fields, "duration_ms", 0));
}

Json op_mouse_click(const Step& s) {
    StepPoint p;
    if (auto t = target_point(s)) {
        p = *t;
    } else {
        p = {i32_field(s.fields, "x"), i32_field(s.fields, "y")};
    }
    const std::string button = text_or(s.fields, "button", "left");
    const uint64_t count = count_field(s.fields, "count", 1);
    return s.desktop.mouse_click(p.x, p.y, button, static_cast<uint32_t>(count));
}

Json op_mouse_drag(const Step& s) {
    const Json& f = s.fields;
    const int32_t x1 = required_i32(f, "x1");
    const int32_t y1 = required_i32(f, "y1");
    const int32_t x2 = required_i32(f, "x2");
    const int32_t y2 = required_i32(f, "y2");
    const std::string button = text_or(f, "button", "left");
    return s.desktop.mouse_drag(x1, y1, x2, y2, button, count_field(f, "duration_ms", 180));
}

Json op_mouse_scroll(const Step& s) {
    const Json& f = s.fields;
    return s.desktop.mouse_scroll(i32_field(f, "clicks").value_or(-3), field_bool(f, "horizontal", false),
                                  i32_field(f, "x"), i32_field(f, "y"));
}

Json op_key_type(const Step& s) {
    const Json& f = s.fields;
    const std::string text = content_text(s, "text").value_or("");
    const uint64_t delay = count_field(f, "delay_ms", 0);
    return s.desktop.type_text(text, delay, field_bool(f, "clear", false), field_bool(f, "enter", false));
}

Json op_key_press(const Step& s) {
    const Json& f = s.fields;
    const Json* keys = nullptr;
    if (f.contains("keys")) {
        keys = &f["keys"];
    } else if (f.contains("combo")) {
        keys = &f["combo"];
    }
    std::vector<std::string> chords;
    if (keys && keys->is_string()) {
        chords.push_back(keys->get<std::string>());
    } else if (keys && keys->is_array()) {
        chords = string_items(*keys);
    } else {
        throw Error("Missing 'keys' or 'combo' field");
    }
    return s.desktop.press_key_chords(chords, count_field(f, "interval_ms", 15));
}

Json op_wait_window(const Step& s) {
    const Json& f = s.fields;
    const auto title = field_str(f, "title");
    const auto process = field_str(f, "process");
    const bool gone = field_bool(f, "gone", false);
    const bool focus = field_bool(f, "focus", false);
    const uint64_t timeout = field_timeout(f, 15000);
    return wait::wait_window(title, process, gone, focus, timeout, 80, s.session, s.desktop);
}

Json op_wait_ui(const Step& s) {
    const Json& f = s.fields;
    const auto name = field_str(f, "name");
    const auto type = field_str(f, "type");
    const auto auto_id = field_str(f, "auto_id");
    const flows::WindowFilter w = window_filter(f);
    const bool gone = field_bool(f, "gone", false);
    const bool then_click = field_bool(f, "then_click", false);
    const uint64_t timeout = field_timeout(f, 15000);
    return wait::wait_ui(name, type, auto_id, w.window, w.hwnd, w.title, true, gone, then_click, timeout, 100,
                         s.session, s.desktop);
}

Json op_wait_ocr(const Step& s) {
    const Json& f = s.fields;
    const std::string query = required_text(f, "query", "Missing 'query' field");
    const flows::WindowFilter w = window_filter(f);
    const bool gone = field_bool(f, "gone", false);
    const bool then_click = field_bool(f, "then_click", false);
    const uint64_t timeout = field_timeout(f, 15000);
    return wait::wait_ocr(query, w.window, w.hwnd, w.title, std::nullopt, gone, then_click, timeout, 200, s.session,
                          s.desktop);
}

Json op_wait_process(const Step& s) {
    const Json& f = s.fields;
    if (!f.contains("target")) throw Error("Missing 'target' field");
    const std::string target = value_text(f["target"]);
    const bool gone = field_bool(f, "gone", false);
    const uint64_t timeout = field_timeout(f, 30000);
    return wait::wait_process(target, gone, timeout, 150, s.desktop);
}

Json op_sys_clipboard_set(const Step& s) { return s.desktop.clipboard_set(content_text(s, "text").value_or("")); }

Json op_sys_run(const Step& s) {
    const Json& f = s.fields;
    const std::string executable = required_text(f, "executable", "Missing 'executable'");
    std::optional<std::vector<std::string>> args;
    if (f.contains("args") && f["args"].is_array()) {
        std::vector<std::string> items = string_items(f["args"]);
        if (!items.empty()) args = std::move(items);
    }
    return s.desktop.run_process(executable, args, field_bool(f, "elevated", false), field_bool(f, "wait", false));
}

Json op_web(const Step& s) { return execute_web_step(s.op, s.fields, s.session); }

struct StepEntry {
    std::string_view op;
    StepFn run;
};

// Every step name, in the order the unsupported-op message lists them.
constexpr StepEntry kSteps[] = {
    {"sleep", op_sleep},
    {"window.focus", op_window_focus},
    {"window.state", op_window_state},
    {"window.move", op_window_move},
    {"window.close", op_window_close},
    {"ui.tree", op_ui_tree},
    {"ui.find", op_ui_find},
    {"ui.click", op_ui_click},
    {"ui.set_value", op_ui_set_value},
    {"ui.toggle", op_ui_toggle},
    {"ui.select", op_ui_select},
    {"ui.scroll", op_ui_scroll},
    {"screen.capture", op_screen_capture},
    {"ocr.read", op_ocr_read},
    {"ocr.find", op_ocr_find},
    {"mouse.move", op_mouse_move},
    {"mouse.click", op_mouse_click},
    {"mouse.drag", op_mouse_drag},
    {"mouse.scroll", op_mouse_scroll},
    {"key.type", op_key_type},
    {"key.press", op_key_press},
    {"wait.window", op_wait_window},
    {"wait.ui", op_wait_ui},
    {"wait.ocr", op_wait_ocr},
    {"wait.process", op_wait_process},
    {"sys.clipboard_set", op_sys_clipboard_set},
    {"sys.run", op_sys_run},
    {"web.open", op_web},
    {"web.tree", op_web},
    {"web.click", op_web},
    {"web.type", op_web},
    {"web.select", op_web},
    {"web.wait", op_web},
    {"web.eval", op_web},
    {"web.show", op_web},
    {"web.hide", op_web},
    {"web.visible", op_web},
};

}  // namespace

const std::vector<std::string_view>& op_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const StepEntry& e : kSteps) v.push_back(e.op);
        return v;
    }();
    return names;
}

Json execute_step(const Json& step, LoadedSession& session, Desktop& desktop) {
    const std::string op(trim_unicode(field_str(step, "op").value_or("")));
    for (const StepEntry& e : kSteps) {
        if (e.op == op) return e.run(Step{e.op, step, session, desktop});
    }
    throw Error("Unhandled op '" + op + "'");
}

Json execute_step(const Json& step, LoadedSession& session) {
    return execute_step(step, session, flows::live_desktop());
}

}  // namespace tovak::batch
