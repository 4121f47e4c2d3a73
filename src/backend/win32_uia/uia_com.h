#pragma once
// The UI Automation client interfaces this program calls, declared here because
// mingw-w64 ships none of them. Every interface lists its methods in vtable
// order up to the last one we call; the methods we never call are kept as
// placeholders so the slots line up.
#include <windows.h>
#include <oaidl.h>
#include <unknwn.h>

namespace tovak::uia::com {

// Placeholder for a vtable slot this program never calls.
#define TOVAK_UIA_SLOT(n) virtual HRESULT STDMETHODCALLTYPE unused_##n() = 0

// {FF48DBA4-60EF-4201-AA87-54103EEF594E}
inline constexpr CLSID CLSID_CUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
// {30CBE57D-D9D0-452A-AB13-7AC5AC4825EE}
inline constexpr IID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
// {FB377FBE-8EA6-46D5-9C73-6499642D3059}
inline constexpr IID IID_IUIAutomationInvokePattern = {
    0xfb377fbe, 0x8ea6, 0x46d5, {0x9c, 0x73, 0x64, 0x99, 0x64, 0x2d, 0x30, 0x59}};
// {A94CD8B1-0844-4CD6-9D2D-640537AB39E9}
inline constexpr IID IID_IUIAutomationValuePattern = {
    0xa94cd8b1, 0x0844, 0x4cd6, {0x9d, 0x2d, 0x64, 0x05, 0x37, 0xab, 0x39, 0xe9}};
// {94CF8058-9B8D-4AB9-8BFD-4CD0A33C8C70}
inline constexpr IID IID_IUIAutomationTogglePattern = {
    0x94cf8058, 0x9b8d, 0x4ab9, {0x8b, 0xfd, 0x4c, 0xd0, 0xa3, 0x3c, 0x8c, 0x70}};
// {A8EFA66A-0FDA-421A-9194-38021F3578EA}
inline constexpr IID IID_IUIAutomationSelectionItemPattern = {
    0xa8efa66a, 0x0fda, 0x421a, {0x91, 0x94, 0x38, 0x02, 0x1f, 0x35, 0x78, 0xea}};
// {619BE086-1F4E-4EE4-BAFA-210128738730}
inline constexpr IID IID_IUIAutomationExpandCollapsePattern = {
    0x619be086, 0x1f4e, 0x4ee4, {0xba, 0xfa, 0x21, 0x01, 0x28, 0x73, 0x87, 0x30}};
// {88F4D42A-E881-459D-A77C-73BBBB7E02DC}
inline constexpr IID IID_IUIAutomationScrollPattern = {
    0x88f4d42a, 0xe881, 0x459d, {0xa7, 0x7c, 0x73, 0xbb, 0xbb, 0x7e, 0x02, 0xdc}};
// {828055AD-355B-4435-86D5-3B51C14A9B1B}
inline constexpr IID IID_IUIAutomationLegacyIAccessiblePattern = {
    0x828055ad, 0x355b, 0x4435, {0x86, 0xd5, 0x3b, 0x51, 0xc1, 0x4a, 0x9b, 0x1b}};

// Pattern ids.
inline constexpr int UIA_InvokePatternId = 10000;
inline constexpr int UIA_ValuePatternId = 10002;
inline constexpr int UIA_ScrollPatternId = 10004;
inline constexpr int UIA_ExpandCollapsePatternId = 10005;
inline constexpr int UIA_SelectionItemPatternId = 10010;
inline constexpr int UIA_TogglePatternId = 10015;
inline constexpr int UIA_LegacyIAccessiblePatternId = 10018;

struct IUIAutomationElement;

struct IUIAutomationTreeWalker : public IUnknown {
    TOVAK_UIA_SLOT(GetParentElement);
    virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* element,
                                                           IUIAutomationElement** first) = 0;
    TOVAK_UIA_SLOT(GetLastChildElement);
    virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* element,
                                                            IUIAutomationElement** next) = 0;
};

struct IUIAutomationElement : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    TOVAK_UIA_SLOT(GetRuntimeId);
    TOVAK_UIA_SLOT(FindFirst);
    TOVAK_UIA_SLOT(FindAll);
    TOVAK_UIA_SLOT(FindFirstBuildCache);
    TOVAK_UIA_SLOT(FindAllBuildCache);
    TOVAK_UIA_SLOT(BuildUpdatedCache);
    TOVAK_UIA_SLOT(GetCurrentPropertyValue);
    TOVAK_UIA_SLOT(GetCurrentPropertyValueEx);
    TOVAK_UIA_SLOT(GetCachedPropertyValue);
    TOVAK_UIA_SLOT(GetCachedPropertyValueEx);
    TOVAK_UIA_SLOT(GetCurrentPatternAs);
    TOVAK_UIA_SLOT(GetCachedPatternAs);
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern_id, IUnknown** pattern) = 0;
    TOVAK_UIA_SLOT(GetCachedPattern);
    TOVAK_UIA_SLOT(GetCachedParent);
    TOVAK_UIA_SLOT(GetCachedChildren);
    TOVAK_UIA_SLOT(get_CurrentProcessId);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* id) = 0;
    TOVAK_UIA_SLOT(get_CurrentLocalizedControlType);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentName(BSTR* name) = 0;
    TOVAK_UIA_SLOT(get_CurrentAcceleratorKey);
    TOVAK_UIA_SLOT(get_CurrentAccessKey);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentHasKeyboardFocus(BOOL* focused) = 0;
    TOVAK_UIA_SLOT(get_CurrentIsKeyboardFocusable);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsEnabled(BOOL* enabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentAutomationId(BSTR* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentClassName(BSTR* name) = 0;
    TOVAK_UIA_SLOT(get_CurrentHelpText);
    TOVAK_UIA_SLOT(get_CurrentCulture);
    TOVAK_UIA_SLOT(get_CurrentIsControlElement);
    TOVAK_UIA_SLOT(get_CurrentIsContentElement);
    TOVAK_UIA_SLOT(get_CurrentIsPassword);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentNativeWindowHandle(HWND* hwnd) = 0;  // UIA_HWND
    TOVAK_UIA_SLOT(get_CurrentItemType);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsOffscreen(BOOL* offscreen) = 0;
    TOVAK_UIA_SLOT(get_CurrentOrientation);
    TOVAK_UIA_SLOT(get_CurrentFrameworkId);
    TOVAK_UIA_SLOT(get_CurrentIsRequiredForForm);
    TOVAK_UIA_SLOT(get_CurrentItemStatus);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentBoundingRectangle(RECT* rect) = 0;
};

struct IUIAutomation : public IUnknown {
    TOVAK_UIA_SLOT(CompareElements);
    TOVAK_UIA_SLOT(CompareRuntimeIds);
    TOVAK_UIA_SLOT(GetRootElement);
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, IUIAutomationElement** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT pt, IUIAutomationElement** element) = 0;
    TOVAK_UIA_SLOT(GetFocusedElement);
    TOVAK_UIA_SLOT(GetRootElementBuildCache);
    TOVAK_UIA_SLOT(ElementFromHandleBuildCache);
    TOVAK_UIA_SLOT(ElementFromPointBuildCache);
    TOVAK_UIA_SLOT(GetFocusedElementBuildCache);
    TOVAK_UIA_SLOT(CreateTreeWalker);
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(IUIAutomationTreeWalker** walker) = 0;
};

struct IUIAutomationInvokePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Invoke() = 0;
};

struct IUIAutomationValuePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetValue(BSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
};

struct IUIAutomationTogglePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Toggle() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentToggleState(int* state) = 0;  // ToggleState
};

struct IUIAutomationSelectionItemPattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Select() = 0;
    TOVAK_UIA_SLOT(AddToSelection);
    TOVAK_UIA_SLOT(RemoveFromSelection);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentIsSelected(BOOL* selected) = 0;
};

struct IUIAutomationExpandCollapsePattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Expand() = 0;
};

struct IUIAutomationScrollPattern : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Scroll(int horizontal, int vertical) = 0;  // ScrollAmount
};

struct IUIAutomationLegacyIAccessiblePattern : public IUnknown {
    TOVAK_UIA_SLOT(Select);
    virtual HRESULT STDMETHODCALLTYPE DoDefaultAction() = 0;
    TOVAK_UIA_SLOT(SetValue);
    TOVAK_UIA_SLOT(get_CurrentChildId);
    TOVAK_UIA_SLOT(get_CurrentName);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentValue(BSTR* value) = 0;
    TOVAK_UIA_SLOT(get_CurrentDescription);
    virtual HRESULT STDMETHODCALLTYPE get_CurrentRole(DWORD* role) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentState(DWORD* state) = 0;
};

#undef TOVAK_UIA_SLOT

}  // namespace tovak::uia::com
