#pragma once
// A scripted accessibility tree and desktop for the ui logic: nodes with
// properties, patterns and children; every pattern call and every input event
// is appended to one log that the tests compare.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend/uia.h"
#include "backend/records.h"
#include "core/ui/desktop.h"
#include "support/error.h"

namespace tovak::test {

using uia::Pattern;

// Control type ids of the accessibility tree.
constexpr int32_t kButton = 50000, kCheckBox = 50002, kComboBox = 50003, kEdit = 50004, kListItem = 50007,
                  kList = 50008, kTabItem = 50019, kGroup = 50026, kWindow = 50032, kPane = 50033;

struct FakeNode {
    int32_t type = 50025;  // Custom
    std::string name;
    std::string auto_id;
    std::string class_name;
    bool enabled = true;
    bool offscreen = false;
    bool vanished = false;  // every read fails, as for an element that went away
    uia::Edges rect{};
    std::set<Pattern> patterns;
    std::string value;
    std::string legacy;
    std::optional<int32_t> toggle;
    bool three_state = false;  // Toggle goes off, on, indeterminate, off
    // The LegacyIAccessible role and state bits; a click on a node with
    // clicks_check flips its checked bit (0x10), as a check box does, and on
    // one with clicks_select selects it.
    std::optional<uint32_t> legacy_role, legacy_state;
    bool clicks_check = false;
    bool clicks_select = false;
    // SelectionItem's IsSelected; Select sets it unless "select_sticks" fails.
    std::optional<bool> selected;
    // call ("invoke", "set_value"...) -> platform error; "take_focus": SetFocus
    // answers success but the focus stays where it was; "toggle_sticks": Toggle
    // answers success but the state stays; "select_sticks": the same for Select
    std::map<std::string, std::string> failing;
    std::vector<FakeNode> children;
};

// A node with a name, a type and a rectangle given by its origin and size.
inline FakeNode node(int32_t type, std::string name, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0) {
    FakeNode n;
    n.type = type;
    n.name = std::move(name);
    n.rect = {x, y, x + w, y + h};
    return n;
}

struct FakeWorld {
    FakeNode root;
    std::vector<std::string> log;
    int reads = 0;  // elements whose control type was read
    // The name of the element with the keyboard focus. SetFocus moves it there;
    // a click moves it to the innermost element under the point, unless
    // clicks_focus is off (a window in front took the click).
    std::string focused;
    bool clicks_focus = true;
};

// The innermost node with a rectangle that holds the point, or null.
inline FakeNode* node_at(FakeNode& n, int32_t x, int32_t y) {
    for (FakeNode& c : n.children)
        if (FakeNode* hit = node_at(c, x, y)) return hit;
    const bool inside = x >= n.rect.left && x < n.rect.right && y >= n.rect.top && y < n.rect.bottom;
    return inside ? &n : nullptr;
}

class FakeElement final : public uia::Element {
public:
    FakeElement(FakeWorld& world, FakeNode* node, FakeNode* parent, size_t index)
        : w_(world), n_(*node), parent_(parent), index_(index) {}

    std::optional<int32_t> control_type() override {
        ++w_.reads;
        return read(n_.type);
    }
    std::optional<std::string> name() override { return read(n_.name); }
    std::optional<std::string> automation_id() override { return read(n_.auto_id); }
    std::optional<std::string> class_name() override { return read(n_.class_name); }
    std::optional<bool> is_enabled() override { return read(n_.enabled); }
    std::optional<bool> is_offscreen() override { return read(n_.offscreen); }
    std::optional<bool> has_keyboard_focus() override { return read(!n_.name.empty() && w_.focused == n_.name); }
    std::optional<uint64_t> native_window_handle() override { return read(uint64_t(0)); }
    std::optional<uia::Edges> bounding_rectangle() override { return read(n_.rect); }
    bool has_pattern(Pattern p) override { return !n_.vanished && n_.patterns.count(p); }
    std::optional<std::string> value() override {
        if (fails("value")) return std::nullopt;
        return has_pattern(Pattern::Value) ? std::optional(n_.value) : std::nullopt;
    }
    std::optional<std::string> legacy_value() override {
        return has_pattern(Pattern::LegacyIAccessible) ? std::optional(n_.legacy) : std::nullopt;
    }
    std::optional<int32_t> toggle_state() override {
        if (fails("toggle_state")) return std::nullopt;
        return has_pattern(Pattern::Toggle) ? n_.toggle : std::nullopt;
    }
    std::optional<uint32_t> legacy_role() override {
        return has_pattern(Pattern::LegacyIAccessible) ? n_.legacy_role : std::nullopt;
    }
    std::optional<uint32_t> legacy_state() override {
        return has_pattern(Pattern::LegacyIAccessible) ? n_.legacy_state : std::nullopt;
    }
    std::optional<bool> is_selected() override {
        return has_pattern(Pattern::SelectionItem) ? n_.selected : std::nullopt;
    }
    std::unique_ptr<uia::Element> first_child() override {
        if (n_.children.empty()) return nullptr;
        return std::make_unique<FakeElement>(w_, &n_.children[0], &n_, 0);
    }
    std::unique_ptr<uia::Element> next_sibling() override {
        if (!parent_ || index_ + 1 >= parent_->children.size()) return nullptr;
        return std::make_unique<FakeElement>(w_, &parent_->children[index_ + 1], parent_, index_ + 1);
    }
    bool set_focus() override {
        w_.log.push_back("set_focus:" + n_.name);
        if (fails("set_focus")) return false;
        if (!fails("take_focus")) w_.focused = n_.name;
        return true;
    }
    uia::PatternCall invoke() override { return call(Pattern::Invoke, "invoke"); }
    uia::PatternCall select() override {
        auto c = call(Pattern::SelectionItem, "select");
        if (c.done() && !fails("select_sticks")) n_.selected = true;
        return c;
    }
    uia::PatternCall toggle() override {
        auto c = call(Pattern::Toggle, "toggle");
        if (c.done() && !fails("toggle_sticks"))
            n_.toggle = n_.three_state ? (n_.toggle.value_or(0) + 1) % 3 : (n_.toggle == 0 ? 1 : 0);
        return c;
    }
    uia::PatternCall do_default_action() override { return call(Pattern::LegacyIAccessible, "default_action"); }
    uia::PatternCall set_value(const std::string& text) override {
        auto c = call(Pattern::Value, "set_value", text);
        if (c.done()) n_.value = text;
        return c;
    }
    uia::PatternCall expand() override { return call(Pattern::ExpandCollapse, "expand"); }
    uia::PatternCall scroll(uia::ScrollAmount h, uia::ScrollAmount v) override {
        return call(Pattern::Scroll, "scroll", std::to_string(int(h)) + "," + std::to_string(int(v)));
    }

private:
    template <class T>
    std::optional<T> read(const T& value) const {
        if (n_.vanished) return std::nullopt;
        return value;
    }
    bool fails(const std::string& what) const { return n_.failing.count(what) > 0; }
    uia::PatternCall call(Pattern p, const std::string& what, const std::string& arg = "") {
        if (!has_pattern(p)) return {};
        w_.log.push_back(what + ":" + n_.name + (arg.empty() ? "" : ":" + arg));
        if (fails(what)) return {uia::PatternCall::Failed, n_.failing.at(what)};
        return {uia::PatternCall::Done, {}};
    }

    FakeWorld& w_;
    FakeNode& n_;
    FakeNode* parent_;
    size_t index_;
};

class FakeAutomation final : public uia::Automation {
public:
    explicit FakeAutomation(FakeWorld& world) : w_(world) {}
    std::unique_ptr<uia::Element> window_element(uint64_t hwnd) override {
        w_.log.push_back("walk:" + std::to_string(hwnd));
        return std::make_unique<FakeElement>(w_, &w_.root, nullptr, 0);
    }
    std::unique_ptr<uia::Element> element_from_point(int32_t, int32_t) override {
        return std::make_unique<FakeElement>(w_, &w_.root, nullptr, 0);
    }

private:
    FakeWorld& w_;
};

class FakeUiDesktop final : public ui::Desktop {
public:
    FakeWorld world;
    WindowInfo window;
    std::optional<std::string> window_error;  // resolve_window throws this
    // The arguments of the last window resolution: explicit handle and fallback.
    std::optional<uint64_t> asked_hwnd, asked_fallback;
    std::optional<std::string> asked_target;

    FakeUiDesktop() {
        window.hwnd = 0x1234;
        window.title = "Fixture";
        window.rect = make_rect(100, 100, 400, 300);
    }

    std::vector<std::string>& log() { return world.log; }

    std::unique_ptr<uia::Automation> automation() override { return std::make_unique<FakeAutomation>(world); }
    WindowInfo resolve_window(const std::optional<std::string>& target, std::optional<uint64_t> hwnd,
                              const std::optional<std::string>&, const std::optional<std::string>&,
                              std::optional<uint32_t>, std::optional<uint64_t> fallback) override {
        asked_target = target;
        asked_hwnd = hwnd;
        asked_fallback = fallback;
        if (window_error) throw Error(*window_error);
        return window;
    }
    void focus_window(uint64_t hwnd) override { log().push_back("focus_window:" + std::to_string(hwnd)); }
    // A window of another program over the whole desktop, when set.
    std::optional<std::string> covering;
    std::optional<std::string> other_program_at(int32_t, int32_t, uint64_t) override { return covering; }
    Json click_with_fallback(int32_t x, int32_t y, const std::string& button, uint32_t count, uint64_t) override {
        log().push_back("click:" + std::to_string(x) + "," + std::to_string(y) + ":" + button + ":" +
                        std::to_string(count));
        return {{"x", x}, {"y", y}, {"count", count}};
    }
    Json left_click(int32_t x, int32_t y) override {
        log().push_back("left_click:" + std::to_string(x) + "," + std::to_string(y));
        FakeNode* hit = node_at(world.root, x, y);
        if (hit && world.clicks_focus) world.focused = hit->name;
        if (hit && hit->clicks_check && hit->legacy_state) *hit->legacy_state ^= 0x10u;
        if (hit && hit->clicks_select) hit->selected = true;
        return {{"x", x}, {"y", y}};
    }
    Json mouse_scroll(int32_t clicks, bool horizontal, int32_t x, int32_t y) override {
        log().push_back("wheel:" + std::to_string(clicks) + (horizontal ? ":h:" : ":v:") + std::to_string(x) + "," +
                        std::to_string(y));
        return {{"clicks", clicks}, {"horizontal", horizontal}, {"x", x}, {"y", y}};
    }
    Json type_text(const std::string& text, uint64_t delay_ms, bool clear_first, bool press_enter) override {
        log().push_back("type_text:" + text + ":" + std::to_string(delay_ms) + (clear_first ? ":clear" : "") +
                        (press_enter ? ":enter" : ""));
        return {{"typed", text}};
    }
    void press_enter() override { log().push_back("enter"); }
    void sleep_ms(uint32_t ms) override { log().push_back("sleep:" + std::to_string(ms)); }
};

}  // namespace tovak::test
