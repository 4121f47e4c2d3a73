#pragma once
// Bounded pre-order walks of a window's control view, and the live lookup of
// one element by a stored ref or by search criteria.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/uia.h"
#include "core/ui/element.h"
#include "support/json.h"

namespace tovak::ui {

// A record together with its live element.
struct LiveEntry {
    UiElement record;
    std::shared_ptr<uia::Element> element;
};

struct WalkLimits {
    uint64_t max_depth = 10;
    uint64_t max_count = 300;
    bool interactive_only = false;
    bool include_offscreen = false;
};

// Walks the subtree of `element` at `depth` into `list`: an element is read
// unless the list is full or it lies deeper than max_depth; excluded elements
// still have their children walked; the list never exceeds max_count.
void walk_element_tree(const std::shared_ptr<uia::Element>& element, uint64_t depth, const WalkLimits& limits, uint64_t window_hwnd,
                       std::vector<LiveEntry>& list);
// The whole window from its own element at depth 0.
std::vector<LiveEntry> walk_window_tree(uia::Automation& automation, uint64_t window_hwnd, const WalkLimits& limits);
// The same, records only.
std::vector<UiElement> collect_elements(uia::Automation& automation, uint64_t window_hwnd, const WalkLimits& limits);

// What identifies the element an action works on.
struct ElementQuery {
    std::optional<Json> stored_ref;  // when present, the criteria and index are not used
    std::optional<std::string> name;
    std::optional<std::string> control_type;
    std::optional<std::string> automation_id;
    std::optional<std::string> class_name;
    uint64_t index = 0;
};

// Walks the window (depth 14, at most 1000 elements, everything included) and
// picks the element. "Stored UI ref did not match any live control (name='{}',
// type='{}', auto_id='{}')", "No matching UI Automation element found".
LiveEntry find_element(uia::Automation& automation, uint64_t window_hwnd, const ElementQuery& query);
// The choice alone, over entries already walked (position in `entries`).
size_t match_stored_ref(const std::vector<UiElement>& entries, const Json& stored_ref);
size_t match_criteria(const std::vector<UiElement>& entries, const ElementQuery& query);

// Case-insensitive tests (full Unicode lower-casing): contains and equals.
bool contains_ci(std::string_view text, std::string_view needle);
bool equals_ci(std::string_view a, std::string_view b);

}  // namespace tovak::ui
