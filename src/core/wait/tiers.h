#pragma once
// The accessibility (UI Automation) and OCR tiers as the waits, the batch steps
// and the preview bundles call them: one function per operation, so tests can
// put scripted tiers in their place. built_tiers() holds the real ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/session/session.h"
#include "support/error.h"
#include "support/json.h"

namespace tovak::flows {

// The window a UI or OCR operation searches: a handle or title text, a
// decimal handle, a title substring (each absent when not given).
struct WindowFilter {
    std::optional<std::string> window;
    std::optional<uint64_t> hwnd;
    std::optional<std::string> title;
};

// Which elements a UI operation means.
struct UiCriteria {
    std::optional<std::string> target;  // an @eN ref or the element text
    std::optional<std::string> name;
    std::optional<std::string> control_type;
    std::optional<std::string> auto_id;
    std::optional<std::string> class_name;
};

struct UiTreeQuery {
    WindowFilter window;
    uint64_t depth = 8;
    uint64_t max_elements = 350;
    bool interactive_only = true;
    bool include_offscreen = false;
};

struct UiFindQuery {
    UiCriteria criteria;  // `target` unused
    bool enabled_only = false;
    WindowFilter window;
    uint64_t depth = 10;
};

struct UiClickRequest {
    UiCriteria criteria;
    uint64_t index = 0;
    WindowFilter window;
    std::string method = "auto";
    std::string button = "left";
    bool double_click = false;
};

struct UiTypeRequest {
    std::string text;
    UiCriteria criteria;
    WindowFilter window;
    std::string method = "auto";
    bool press_enter = false;
};

struct UiToggleRequest {
    std::string state = "toggle";
    UiCriteria criteria;
    WindowFilter window;
};

struct UiSelectRequest {
    std::optional<std::string> item;
    UiCriteria criteria;
    WindowFilter window;
};

struct UiScrollRequest {
    std::string direction = "down";
    int32_t clicks = 5;
    UiCriteria criteria;
    WindowFilter window;
};

struct OcrReadRequest {
    WindowFilter window;
    std::optional<std::string> region;
    bool focus = false;
    bool force_dark = false;
    bool allow_cache = true;
};

struct OcrFindRequest {
    std::string query;
    WindowFilter window;
    std::optional<std::string> region;
    bool click = false;
    bool double_click = false;
    bool right_click = false;
    uint64_t index = 0;
    bool force_dark = false;
    bool escape_on_miss = false;
    bool allow_cache = true;
};

using Session = session::LoadedSession;

struct Tiers {
    // The session is absent for a walk that binds no refs.
    std::function<Json(Session*, const UiTreeQuery&)> ui_tree;
    std::function<Json(Session&, const UiFindQuery&)> ui_find;
    std::function<Json(Session&, const UiClickRequest&)> ui_click;
    std::function<Json(Session&, const UiTypeRequest&)> ui_type;
    std::function<Json(Session&, const UiToggleRequest&)> ui_toggle;
    std::function<Json(Session&, const UiSelectRequest&)> ui_select;
    std::function<Json(Session&, const UiScrollRequest&)> ui_scroll;
    std::function<Json(Session&, const OcrReadRequest&)> ocr_read;
    std::function<Json(Session&, const OcrFindRequest&)> ocr_find;
};

// The tiers of this build: every entry is set (tiers.cpp).
const Tiers& built_tiers();

}  // namespace tovak::flows
