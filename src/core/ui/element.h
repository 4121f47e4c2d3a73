#pragma once
// UiElement, the program's record of one accessibility element, read from a
// live element and written as JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/uia.h"
#include "backend/records.h"
#include "support/json.h"

namespace tovak {

struct UiElement {
    std::optional<std::string> ref;  // "@eN" once a listing bound it
    uint64_t depth = 0;              // 0 for the window itself (and for a point query)
    uint64_t window_hwnd = 0;        // 0 for an element taken at a screen point
    uint64_t native_hwnd = 0;
    std::string control_type = "Unknown";
    int32_t control_type_id = 0;
    std::string name;
    std::string automation_id;
    std::string class_name;
    bool enabled = true;
    bool offscreen = false;
    bool focused = false;
    std::vector<std::string> patterns;  // in probe order
    std::string value;
    std::optional<std::string> toggle_state;
    Rect rect;
};

}  // namespace tovak

namespace tovak::ui {

// "Button" for 50000 ... "Pane" for 50033; "Unknown" for every other id and
// for the four ids the program does not name (Calendar, ToolTip, Thumb, DataGrid).
std::string control_type_name(int32_t id);
// One of the 15 interactive control type names (exact comparison).
bool is_interactive(std::string_view control_type);
// "off", "on", "indeterminate"; "unknown" for any other value.
std::string toggle_state_name(int32_t state);
// The name a pattern is listed under in `patterns`.
const char* pattern_name(uia::Pattern pattern);

// Reads a live element. Never fails: each unreadable property keeps its default.
UiElement element_record(uia::Element& element, uint64_t depth, uint64_t window_hwnd);
// The JSON object of a record: `ref` only when bound, `toggle_state` always (null when absent).
Json ui_element_to_json(const UiElement& element);

}  // namespace tovak::ui
