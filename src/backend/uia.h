#pragma once
// The accessibility tree (UI Automation) as a small element interface. The
// windows build talks to CUIAutomation (win32_uia/); the linux build answers
// "UI Automation requires Windows". The logic above it (core/ui) reads and
// drives elements only through these classes, so tests script a fake tree.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tovak::uia {

// A bounding rectangle by its edges, as the platform reports it.
struct Edges {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// The control patterns the program uses, in the order they are probed and listed.
enum class Pattern { Invoke, Value, Toggle, SelectionItem, ExpandCollapse, Scroll, LegacyIAccessible };

// ScrollAmount values of the scroll pattern.
enum class ScrollAmount : int32_t {
    LargeDecrement = 0,
    SmallDecrement = 1,
    NoAmount = 2,
    LargeIncrement = 3,
    SmallIncrement = 4,
};

// Outcome of one call through a control pattern.
struct PatternCall {
    enum Status { Missing, Failed, Done };
    Status status = Missing;
    std::string error;  // the platform's error text when Failed
    bool done() const { return status == Done; }
};

// One live element. Every read answers none when the platform call fails; no
// method throws. Dropping the object releases the live element.
class Element {
public:
    virtual ~Element() = default;

    virtual std::optional<int32_t> control_type() = 0;
    virtual std::optional<std::string> name() = 0;
    virtual std::optional<std::string> automation_id() = 0;
    virtual std::optional<std::string> class_name() = 0;
    virtual std::optional<bool> is_enabled() = 0;
    virtual std::optional<bool> is_offscreen() = 0;
    virtual std::optional<bool> has_keyboard_focus() = 0;
    virtual std::optional<uint64_t> native_window_handle() = 0;
    virtual std::optional<Edges> bounding_rectangle() = 0;

    // True when the pattern object and its interface can both be obtained.
    virtual bool has_pattern(Pattern pattern) = 0;
    // Current value of the Value pattern, of the LegacyIAccessible pattern;
    // current state of the Toggle pattern (0 off, 1 on, 2 indeterminate).
    virtual std::optional<std::string> value() = 0;
    virtual std::optional<std::string> legacy_value() = 0;
    virtual std::optional<int32_t> toggle_state() = 0;
    // The LegacyIAccessible pattern's role and state bits (the ROLE_SYSTEM_ and
    // STATE_SYSTEM_ values of the accessibility API before UI Automation).
    virtual std::optional<uint32_t> legacy_role() = 0;
    virtual std::optional<uint32_t> legacy_state() = 0;
    // Whether the SelectionItem pattern reports the element selected.
    virtual std::optional<bool> is_selected() = 0;

    // Control-view navigation; null when there is none or the call fails.
    virtual std::unique_ptr<Element> first_child() = 0;
    virtual std::unique_ptr<Element> next_sibling() = 0;

    virtual bool set_focus() = 0;
    virtual PatternCall invoke() = 0;             // Invoke
    virtual PatternCall select() = 0;             // SelectionItem.Select
    virtual PatternCall toggle() = 0;             // Toggle
    virtual PatternCall do_default_action() = 0;  // LegacyIAccessible
    virtual PatternCall set_value(const std::string& text) = 0;  // Value
    virtual PatternCall expand() = 0;             // ExpandCollapse
    virtual PatternCall scroll(ScrollAmount horizontal, ScrollAmount vertical) = 0;  // Scroll
};

// One automation object: the entry points into the tree.
class Automation {
public:
    virtual ~Automation() = default;
    // The window's element, navigated in the control view. Throws tovak::Error
    // "ElementFromHandle(0x{}) failed" or "ControlViewWalker failed" with the
    // platform error as cause.
    virtual std::unique_ptr<Element> window_element(uint64_t hwnd) = 0;
    // The element at a screen point. Throws "ElementFromPoint({}, {}) failed".
    virtual std::unique_ptr<Element> element_from_point(int32_t x, int32_t y) = 0;
};

// A new automation object (COM is initialised once per process, on the calling
// thread). Throws "Failed to instantiate CUIAutomation" with the platform error
// as cause; the linux build throws "UI Automation requires Windows".
std::unique_ptr<Automation> create_automation();

}  // namespace tovak::uia
