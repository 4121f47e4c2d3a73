#include "core/ui/tree.h"

#include <limits>

#include "support/error.h"
#include "support/json.h"
#include "support/unicode.h"

namespace tovak::ui {

namespace {

constexpr size_t kNoMatch = std::numeric_limits<size_t>::max();

int32_t json_coordinate(const Json& object, const char* key) {
    auto rect = object.find("rect");
    if (rect == object.end() || !rect->is_object()) return 0;
    auto it = rect->find(key);
    if (it == rect->end()) return 0;
    if (it->is_number_unsigned()) return static_cast<int32_t>(it->get<uint64_t>());
    if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
    return 0;
}

}  // namespace

bool contains_ci(std::string_view text, std::string_view needle) {
    return to_lower_unicode(text).find(to_lower_unicode(needle)) != std::string::npos;
}

bool equals_ci(std::string_view a, std::string_view b) { return to_lower_unicode(a) == to_lower_unicode(b); }

void walk_element_tree(const std::shared_ptr<uia::Element>& element, uint64_t depth, const WalkLimits& limits,
                       uint64_t window_hwnd, std::vector<LiveEntry>& list) {
    if (list.size() >= limits.max_count || depth > limits.max_depth) return;
    UiElement record = element_record(*element, depth, window_hwnd);
    bool included = (limits.include_offscreen || !record.offscreen) &&
                    (!limits.interactive_only || is_interactive(record.control_type));
    if (included) list.push_back({std::move(record), element});
    if (depth >= limits.max_depth || list.size() >= limits.max_count) return;

    std::shared_ptr<uia::Element> child = element->first_child();
    while (child) {
        walk_element_tree(child, depth + 1, limits, window_hwnd, list);
        if (list.size() >= limits.max_count) return;
        child = child->next_sibling();
    }
}

std::vector<LiveEntry> walk_window_tree(uia::Automation& automation, uint64_t window_hwnd, const WalkLimits& limits) {
    std::shared_ptr<uia::Element> root = automation.window_element(window_hwnd);
    std::vector<LiveEntry> list;
    walk_element_tree(root, 0, limits, window_hwnd, list);
    return list;
}

std::vector<UiElement> collect_elements(uia::Automation& automation, uint64_t window_hwnd, const WalkLimits& limits) {
    std::vector<UiElement> out;
    for (auto& entry : walk_window_tree(automation, window_hwnd, limits)) out.push_back(std::move(entry.record));
    return out;
}

namespace {

// Several live elements share the stored id or name (a "Delete" button on every
// row): the ref means the one at its recorded centre, and only if exactly one is
// there. Taking the first would act on another row's element.
size_t one_of(const std::vector<UiElement>& entries, const std::vector<size_t>& candidates, const Json& stored,
              const std::string& shared) {
    if (candidates.size() == 1) return candidates.front();
    const int32_t cx = json_coordinate(stored, "center_x");
    const int32_t cy = json_coordinate(stored, "center_y");
    std::vector<size_t> at_centre;
    for (size_t i : candidates)
        if (entries[i].rect.center_x == cx && entries[i].rect.center_y == cy) at_centre.push_back(i);
    const bool has_centre = cx != 0 || cy != 0;
    if (has_centre && at_centre.size() == 1) return at_centre.front();

    std::string why = "it records no position";
    if (has_centre)
        why = (at_centre.empty() ? std::string("none is") : std::to_string(at_centre.size()) + " are") +
              " at its recorded centre (" + std::to_string(cx) + ", " + std::to_string(cy) + ")";
    const std::string ref = string_member(stored, "ref");
    throw Error((ref.empty() ? std::string("Stored UI ref") : "ref " + ref) + " no longer names one element: " +
                std::to_string(candidates.size()) + " live elements have its " + shared + " and " + why +
                "; list the window again");
}

// The window no longer holds the control the ref was bound to: it closed, moved
// or changed since the listing, which only a new listing can see.
Error stale_ref(const std::string& name, const std::string& type, const std::string& auto_id) {
    return Error("Stored UI ref did not match any live control (name='" + name + "', type='" + type + "', auto_id='" +
                 auto_id + "'): the window changed since it was listed; run `tovak ui tree` again and use its @eN "
                           "refs");
}

}  // namespace

size_t match_stored_ref(const std::vector<UiElement>& entries, const Json& stored) {
    std::string auto_id = string_member(stored, "automation_id");
    std::string name = string_member(stored, "name");
    std::string type = string_member(stored, "control_type");
    std::string class_name = string_member(stored, "class_name");
    auto type_ok = [&](const UiElement& e) { return type.empty() || e.control_type == type; };

    if (!auto_id.empty()) {
        std::vector<size_t> found;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].automation_id == auto_id && type_ok(entries[i])) found.push_back(i);
        if (!found.empty()) return one_of(entries, found, stored, "automation id '" + auto_id + "'");
    }
    if (!name.empty()) {
        std::vector<size_t> found;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name && type_ok(entries[i])) found.push_back(i);
        if (!found.empty()) return one_of(entries, found, stored, "name '" + name + "'");
    }
    int64_t cx = json_coordinate(stored, "center_x");
    int64_t cy = json_coordinate(stored, "center_y");
    if (!class_name.empty() && (cx != 0 || cy != 0)) {
        size_t best = kNoMatch;
        int64_t best_distance = 0;
        for (size_t i = 0; i < entries.size(); ++i) {
            const UiElement& e = entries[i];
            if (e.class_name != class_name || !type_ok(e)) continue;
            int64_t dx = e.rect.center_x - cx, dy = e.rect.center_y - cy;
            int64_t d = dx * dx + dy * dy;
            if (d > 6400) continue;
            if (best == kNoMatch || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
        if (best != kNoMatch) return best;
    }
    throw stale_ref(name, type, auto_id);
}

size_t match_criteria(const std::vector<UiElement>& entries, const ElementQuery& q) {
    uint64_t seen = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        const UiElement& e = entries[i];
        if (q.name && !contains_ci(e.name, *q.name)) continue;
        if (q.control_type && !equals_ci(e.control_type, *q.control_type)) continue;
        if (q.automation_id && !equals_ci(e.automation_id, *q.automation_id)) continue;
        if (q.class_name && !contains_ci(e.class_name, *q.class_name)) continue;
        if (seen++ == q.index) return i;
    }
    throw Error("No matching UI Automation element found");
}

LiveEntry find_element(uia::Automation& automation, uint64_t window_hwnd, const ElementQuery& query) {
    std::vector<LiveEntry> entries = walk_window_tree(automation, window_hwnd, {14, 1000, false, true});
    std::vector<UiElement> records;
    records.reserve(entries.size());
    for (const auto& e : entries) records.push_back(e.record);
    size_t chosen;
    if (query.stored_ref) {
        if (!query.stored_ref->is_object())
            throw stale_ref("", "", "");
        chosen = match_stored_ref(records, *query.stored_ref);
    } else {
        chosen = match_criteria(records, query);
    }
    // The other entries release their live elements when `entries` goes.
    return std::move(entries[chosen]);
}

}  // namespace tovak::ui
