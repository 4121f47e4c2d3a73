// UI Automation through the COM client object CUIAutomation.
#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <cstdio>

#include "backend/uia.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/win32_uia/uia_com.h"
#include "support/error.h"

namespace tovak::uia {

namespace {

using namespace com;

// Owns one COM reference; releases it when dropped.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    Ref(const Ref& other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_) p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters; the slot must be empty.
    T** put() { return &p_; }

private:
    T* p_ = nullptr;
};

// Owns one BSTR.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const std::string& text) {
        std::wstring wide = win32::to_wide(text);
        b_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    BSTR get() const { return b_; }
    BSTR* put() { return &b_; }
    std::string utf8() const { return b_ ? win32::to_utf8(b_, SysStringLen(b_)) : std::string(); }

private:
    BSTR b_ = nullptr;
};

Error com_error(HRESULT hr) { return win32::platform_error(static_cast<DWORD>(hr)); }

std::string hex_upper(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(value));
    return buf;
}

struct PatternInfo {
    int id;
    const IID* iid;
};

PatternInfo pattern_info(Pattern pattern) {
    switch (pattern) {
        case Pattern::Invoke: return {UIA_InvokePatternId, &IID_IUIAutomationInvokePattern};
        case Pattern::Value: return {UIA_ValuePatternId, &IID_IUIAutomationValuePattern};
        case Pattern::Toggle: return {UIA_TogglePatternId, &IID_IUIAutomationTogglePattern};
        case Pattern::SelectionItem: return {UIA_SelectionItemPatternId, &IID_IUIAutomationSelectionItemPattern};
        case Pattern::ExpandCollapse:
            return {UIA_ExpandCollapsePatternId, &IID_IUIAutomationExpandCollapsePattern};
        case Pattern::Scroll: return {UIA_ScrollPatternId, &IID_IUIAutomationScrollPattern};
        case Pattern::LegacyIAccessible:
            return {UIA_LegacyIAccessiblePatternId, &IID_IUIAutomationLegacyIAccessiblePattern};
    }
    return {0, nullptr};
}

class ComElement final : public Element {
public:
    // Takes ownership of `element`; `walker` may be empty (no navigation).
    ComElement(IUIAutomationElement* element, const Ref<IUIAutomationTreeWalker>& walker)
        : element_(element), walker_(walker) {}

    std::optional<int32_t> control_type() override {
        int id = 0;
        if (FAILED(element_->get_CurrentControlType(&id))) return std::nullopt;
        return id;
    }
    std::optional<std::string> name() override { return text(&IUIAutomationElement::get_CurrentName); }
    std::optional<std::string> automation_id() override {
        return text(&IUIAutomationElement::get_CurrentAutomationId);
    }
    std::optional<std::string> class_name() override { return text(&IUIAutomationElement::get_CurrentClassName); }
    std::optional<bool> is_enabled() override { return flag(&IUIAutomationElement::get_CurrentIsEnabled); }
    std::optional<bool> is_offscreen() override { return flag(&IUIAutomationElement::get_CurrentIsOffscreen); }
    std::optional<bool> has_keyboard_focus() override {
        return flag(&IUIAutomationElement::get_CurrentHasKeyboardFocus);
    }
    std::optional<uint64_t> native_window_handle() override {
        HWND hwnd = nullptr;
        if (FAILED(element_->get_CurrentNativeWindowHandle(&hwnd))) return std::nullopt;
        return reinterpret_cast<uintptr_t>(hwnd);
    }
    std::optional<Edges> bounding_rectangle() override {
        RECT r{};
        if (FAILED(element_->get_CurrentBoundingRectangle(&r))) return std::nullopt;
        return Edges{r.left, r.top, r.right, r.bottom};
    }

    bool has_pattern(Pattern pattern) override { return bool(pattern_as<IUnknown>(pattern)); }

    std::optional<std::string> value() override {
        auto p = pattern_as<IUIAutomationValuePattern>(Pattern::Value);
        if (!p) return std::nullopt;
        Bstr b;
        if (FAILED(p->get_CurrentValue(b.put()))) return std::nullopt;
        return b.utf8();
    }
    std::optional<std::string> legacy_value() override {
        auto p = pattern_as<IUIAutomationLegacyIAccessiblePattern>(Pattern::LegacyIAccessible);
        if (!p) return std::nullopt;
        Bstr b;
        if (FAILED(p->get_CurrentValue(b.put()))) return std::nullopt;
        return b.utf8();
    }
    std::optional<int32_t> toggle_state() override {
        auto p = pattern_as<IUIAutomationTogglePattern>(Pattern::Toggle);
        if (!p) return std::nullopt;
        int state = 0;
        if (FAILED(p->get_CurrentToggleState(&state))) return std::nullopt;
        return state;
    }

    std::optional<uint32_t> legacy_role() override {
        return legacy_number(&IUIAutomationLegacyIAccessiblePattern::get_CurrentRole);
    }
    std::optional<uint32_t> legacy_state() override {
        return legacy_number(&IUIAutomationLegacyIAccessiblePattern::get_CurrentState);
    }
    std::optional<bool> is_selected() override {
        auto p = pattern_as<IUIAutomationSelectionItemPattern>(Pattern::SelectionItem);
        BOOL selected = FALSE;
        if (!p || FAILED(p->get_CurrentIsSelected(&selected))) return std::nullopt;
        return selected != FALSE;
    }

    std::unique_ptr<Element> first_child() override {
        if (!walker_) return nullptr;
        IUIAutomationElement* child = nullptr;
        if (FAILED(walker_->GetFirstChildElement(element_.get(), &child)) || !child) return nullptr;
        return std::make_unique<ComElement>(child, walker_);
    }
    std::unique_ptr<Element> next_sibling() override {
        if (!walker_) return nullptr;
        IUIAutomationElement* next = nullptr;
        if (FAILED(walker_->GetNextSiblingElement(element_.get(), &next)) || !next) return nullptr;
        return std::make_unique<ComElement>(next, walker_);
    }

    bool set_focus() override { return SUCCEEDED(element_->SetFocus()); }

    PatternCall invoke() override {
        auto p = pattern_as<IUIAutomationInvokePattern>(Pattern::Invoke);
        return p ? outcome(p->Invoke()) : PatternCall{};
    }
    PatternCall select() override {
        auto p = pattern_as<IUIAutomationSelectionItemPattern>(Pattern::SelectionItem);
        return p ? outcome(p->Select()) : PatternCall{};
    }
    PatternCall toggle() override {
        auto p = pattern_as<IUIAutomationTogglePattern>(Pattern::Toggle);
        return p ? outcome(p->Toggle()) : PatternCall{};
    }
    PatternCall do_default_action() override {
        auto p = pattern_as<IUIAutomationLegacyIAccessiblePattern>(Pattern::LegacyIAccessible);
        return p ? outcome(p->DoDefaultAction()) : PatternCall{};
    }
    PatternCall set_value(const std::string& text) override {
        auto p = pattern_as<IUIAutomationValuePattern>(Pattern::Value);
        if (!p) return {};
        Bstr value(text);
        if (!value.get()) return {PatternCall::Failed, win32::platform_error_text(ERROR_OUTOFMEMORY)};
        return outcome(p->SetValue(value.get()));
    }
    PatternCall expand() override {
        auto p = pattern_as<IUIAutomationExpandCollapsePattern>(Pattern::ExpandCollapse);
        return p ? outcome(p->Expand()) : PatternCall{};
    }
    PatternCall scroll(ScrollAmount horizontal, ScrollAmount vertical) override {
        auto p = pattern_as<IUIAutomationScrollPattern>(Pattern::Scroll);
        return p ? outcome(p->Scroll(static_cast<int>(horizontal), static_cast<int>(vertical))) : PatternCall{};
    }

private:
    std::optional<uint32_t> legacy_number(
        HRESULT (STDMETHODCALLTYPE IUIAutomationLegacyIAccessiblePattern::*get)(DWORD*)) {
        auto p = pattern_as<IUIAutomationLegacyIAccessiblePattern>(Pattern::LegacyIAccessible);
        DWORD number = 0;
        if (!p || FAILED((p.get()->*get)(&number))) return std::nullopt;
        return static_cast<uint32_t>(number);
    }
    std::optional<std::string> text(HRESULT (STDMETHODCALLTYPE IUIAutomationElement::*get)(BSTR*)) {
        Bstr b;
        if (FAILED((element_.get()->*get)(b.put()))) return std::nullopt;
        return b.utf8();
    }
    std::optional<bool> flag(HRESULT (STDMETHODCALLTYPE IUIAutomationElement::*get)(BOOL*)) {
        BOOL value = FALSE;
        if (FAILED((element_.get()->*get)(&value))) return std::nullopt;
        return value != FALSE;
    }

    // GetCurrentPattern, then QueryInterface for the pattern's interface; empty
    // when either step fails or yields nothing.
    template <class T>
    Ref<T> pattern_as(Pattern pattern) {
        PatternInfo info = pattern_info(pattern);
        Ref<IUnknown> object;
        if (FAILED(element_->GetCurrentPattern(info.id, object.put())) || !object) return {};
        Ref<T> typed;
        if (FAILED(object->QueryInterface(*info.iid, reinterpret_cast<void**>(typed.put()))) || !typed) return {};
        return Ref<T>(typed);
    }

    static PatternCall outcome(HRESULT hr) {
        if (SUCCEEDED(hr)) return {PatternCall::Done, {}};
        return {PatternCall::Failed, win32::platform_error_text(static_cast<DWORD>(hr))};
    }

    Ref<IUIAutomationElement> element_;
    Ref<IUIAutomationTreeWalker> walker_;
};

class ComAutomation final : public Automation {
public:
    explicit ComAutomation(IUIAutomation* automation) : automation_(automation) {}

    std::unique_ptr<Element> window_element(uint64_t hwnd) override {
        IUIAutomationElement* raw = nullptr;
        HRESULT hr = automation_->ElementFromHandle(reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd)), &raw);
        Ref<IUIAutomationElement> element(raw);
        if (FAILED(hr) || !element) {
            throw Error::wrap(FAILED(hr) ? com_error(hr) : com_error(E_POINTER),
                              "ElementFromHandle(0x" + hex_upper(hwnd) + ") failed");
        }
        Ref<IUIAutomationTreeWalker> walker;
        hr = automation_->get_ControlViewWalker(walker.put());
        if (FAILED(hr) || !walker)
            throw Error::wrap(FAILED(hr) ? com_error(hr) : com_error(E_POINTER), "ControlViewWalker failed");
        IUIAutomationElement* owned = element.get();
        owned->AddRef();
        return std::make_unique<ComElement>(owned, walker);
    }

    std::unique_ptr<Element> element_from_point(int32_t x, int32_t y) override {
        IUIAutomationElement* raw = nullptr;
        HRESULT hr = automation_->ElementFromPoint(POINT{x, y}, &raw);
        if (FAILED(hr) || !raw) {
            if (raw) raw->Release();
            throw Error::wrap(FAILED(hr) ? com_error(hr) : com_error(E_POINTER),
                              "ElementFromPoint(" + std::to_string(x) + ", " + std::to_string(y) + ") failed");
        }
        return std::make_unique<ComElement>(raw, Ref<IUIAutomationTreeWalker>());
    }

private:
    Ref<IUIAutomation> automation_;
};

std::atomic<bool> com_started{false};

}  // namespace

std::unique_ptr<Automation> create_automation() {
    // COM comes up once per process, on the thread of the first call; its
    // result is not examined (an apartment set up earlier is fine too).
    if (!com_started.exchange(true)) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IUIAutomation* automation = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, IID_IUIAutomation,
                                  reinterpret_cast<void**>(&automation));
    if (FAILED(hr) || !automation) {
        if (automation) automation->Release();
        // Without the class there is no accessibility tree at all: no retry helps.
        throw UnavailableError(
            Error::wrap(FAILED(hr) ? com_error(hr) : com_error(E_POINTER), "Failed to instantiate CUIAutomation"));
    }
    return std::make_unique<ComAutomation>(automation);
}

}  // namespace tovak::uia
