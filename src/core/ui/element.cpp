#include "core/ui/element.h"

#include <algorithm>
#include <array>

namespace tovak::ui {

namespace {

// Names of the control type ids 50000..50033; empty where the program reports "Unknown".
constexpr std::array<const char*, 34> kControlTypes = {
    "Button",    "",          "CheckBox", "ComboBox",    "Edit",     "Hyperlink",   "Image",       "ListItem",
    "List",      "Menu",      "MenuBar",  "MenuItem",    "ProgressBar", "RadioButton", "ScrollBar", "Slider",
    "Spinner",   "StatusBar", "Tab",      "TabItem",     "Text",     "ToolBar",     "",            "Tree",
    "TreeItem",  "Custom",    "Group",    "",            "",         "DataItem",    "Document",    "SplitButton",
    "Window",    "Pane",
};

constexpr std::array<const char*, 15> kInteractive = {
    "Button",  "CheckBox", "ComboBox",    "Edit",    "Hyperlink", "ListItem",    "MenuItem", "RadioButton",
    "Slider",  "Spinner",  "TabItem",     "TreeItem", "SplitButton", "Document", "DataItem",
};

constexpr std::array<uia::Pattern, 7> kPatterns = {
    uia::Pattern::Invoke,         uia::Pattern::Value,  uia::Pattern::Toggle,
    uia::Pattern::SelectionItem,  uia::Pattern::ExpandCollapse, uia::Pattern::Scroll,
    uia::Pattern::LegacyIAccessible,
};

}  // namespace

std::string control_type_name(int32_t id) {
    if (id < 50000 || id > 50033) return "Unknown";
    const char* name = kControlTypes[size_t(id - 50000)];
    return *name ? name : "Unknown";
}

bool is_interactive(std::string_view control_type) {
    return std::find(kInteractive.begin(), kInteractive.end(), control_type) != kInteractive.end();
}

std::string toggle_state_name(int32_t state) {
    switch (state) {
        case 0: return "off";
        case 1: return "on";
        case 2: return "indeterminate";
        default: return "unknown";
    }
}

const char* pattern_name(uia::Pattern pattern) {
    switch (pattern) {
        case uia::Pattern::Invoke: return "Invoke";
        case uia::Pattern::Value: return "Value";
        case uia::Pattern::Toggle: return "Toggle";
        case uia::Pattern::SelectionItem: return "SelectionItem";
        case uia::Pattern::ExpandCollapse: return "ExpandCollapse";
        case uia::Pattern::Scroll: return "Scroll";
        case uia::Pattern::LegacyIAccessible: return "LegacyIAccessible";
    }
    return "";
}

UiElement element_record(uia::Element& element, uint64_t depth, uint64_t window_hwnd) {
    UiElement r;
    r.depth = depth;
    r.window_hwnd = window_hwnd;
    if (auto id = element.control_type()) {
        r.control_type_id = *id;
        r.control_type = control_type_name(*id);
    }
    r.name = element.name().value_or("");
    r.automation_id = element.automation_id().value_or("");
    r.class_name = element.class_name().value_or("");
    r.enabled = element.is_enabled().value_or(true);
    r.offscreen = element.is_offscreen().value_or(false);
    r.focused = element.has_keyboard_focus().value_or(false);
    r.native_hwnd = element.native_window_handle().value_or(0);
    if (auto e = element.bounding_rectangle()) {
        // Widths are computed in 64 bits so extreme edges cannot overflow.
        int64_t w = std::max<int64_t>(int64_t(e->right) - e->left, 0);
        int64_t h = std::max<int64_t>(int64_t(e->bottom) - e->top, 0);
        r.rect = make_rect(e->left, e->top, int32_t(std::min<int64_t>(w, INT32_MAX)),
                           int32_t(std::min<int64_t>(h, INT32_MAX)));
    }
    for (uia::Pattern p : kPatterns) {
        if (!element.has_pattern(p)) continue;
        r.patterns.push_back(pattern_name(p));
        if (p == uia::Pattern::Value) {
            r.value = element.value().value_or("");
        } else if (p == uia::Pattern::Toggle) {
            if (auto state = element.toggle_state()) r.toggle_state = toggle_state_name(*state);
        } else if (p == uia::Pattern::LegacyIAccessible && r.value.empty()) {
            r.value = element.legacy_value().value_or("");
        }
    }
    return r;
}

Json ui_element_to_json(const UiElement& e) {
    Json out = Json::object();
    if (e.ref) out["ref"] = *e.ref;
    out["depth"] = e.depth;
    out["window_hwnd"] = e.window_hwnd;
    out["native_hwnd"] = e.native_hwnd;
    out["control_type"] = e.control_type;
    out["control_type_id"] = e.control_type_id;
    out["name"] = e.name;
    out["automation_id"] = e.automation_id;
    out["class_name"] = e.class_name;
    out["enabled"] = e.enabled;
    out["offscreen"] = e.offscreen;
    out["focused"] = e.focused;
    out["patterns"] = e.patterns;
    out["value"] = e.value;
    out["toggle_state"] = e.toggle_state ? Json(*e.toggle_state) : Json(nullptr);
    win32::serialize_rect_field(out, e.rect);
    return out;
}

}  // namespace tovak::ui
