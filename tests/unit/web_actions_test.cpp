// Page actions without a browser: target kinds, dialog words, upload
// selectors, blank tabs older versions left in listings, dialogs met by input events,
// and the desktop fallback chain over a scripted desktop.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "core/ui/commands.h"
#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "env_guard.h"
#include "error_text.h"
#include "loopback_server.h"

namespace tovak::web {
namespace {

using test::error_of;

TEST(WebTarget, Kinds) {
    const struct {
        const char* target;
        TargetKind kind;
    } cases[] = {
        {"@w3", TargetKind::ref},   {"w3", TargetKind::ref},       {"W3", TargetKind::ref},
        {"@W3", TargetKind::ref},   {"@wx", TargetKind::ref},      {"w", TargetKind::text},
        {"w3x", TargetKind::text},  {"Sign in", TargetKind::text}, {"#login", TargetKind::css},
        {".btn", TargetKind::css},  {"form > button", TargetKind::css},
        {"input[name=q]", TargetKind::css}, {"@", TargetKind::text}, {"", TargetKind::text},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_target(c.target), c.kind) << c.target;
}

TEST(WebDialog, Words) {
    for (const char* w : {"accept", " OK ", "Yes", "CONFIRM"}) EXPECT_TRUE(dialog_accepts(w)) << w;
    for (const char* w : {"dismiss", "no", "Cancel", "  close"}) EXPECT_FALSE(dialog_accepts(w)) << w;
    EXPECT_EQ(error_of([] { dialog_accepts("  Maybe "); }),
              "Unsupported dialog action 'maybe' (expected 'accept' or 'dismiss')");
}

TEST(WebUpload, SelectorChoice) {
    session::LoadedSession s;
    s.data.web_refs = Json{{"@w2", {{"ref", "@w2"}, {"selector", "#files"}}},
                           {"@w3", {{"ref", "@w3"}}},
                           {"@w4", {{"ref", "@w4"}, {"selector", "#inner"}, {"iframe_path", {"#frame"}}}},
                           {"@w5", {{"ref", "@w5"}, {"selector", "#deep"}, {"scope_path", {{{"kind", "shadow"}}}}}}};
    const struct {
        std::optional<std::string> target;
        const char* selector;  // or the error
    } cases[] = {
        {std::nullopt, "input[type='file']"},
        {"  ", "input[type='file']"},
        {"@w2", "#files"},
        {" @w2 ", "#files"},
        {"  #up ", "#up"},
        // A ref that cannot name its input is an error, never some other input.
        {"@W2", "Reference '@W2' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` "
                "(@wN) first."},
        {"@w9", "Reference '@w9' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` "
                "(@wN) first."},
        {"@w3", "Reference '@w3' has no selector to find its file input by"},
        {"@w4", "Reference '@w4' is inside a frame or shadow root, where `web upload` cannot reach"},
        {"@w5", "Reference '@w5' is inside a frame or shadow root, where `web upload` cannot reach"},
    };
    for (const auto& c : cases) {
        const std::string label = c.target.value_or("(none)");
        std::string got;
        try {
            got = upload_selector(s, c.target);
        } catch (const Error& e) {
            got = e.message();
        }
        EXPECT_EQ(got, c.selector) << label;
    }
    EXPECT_EQ(error_of([&] { upload_files(s, std::nullopt, {}, 1, std::nullopt); }),
              "At least one file path is required for `web upload`");
    // A file that is not there fails before the browser is reached (port 1 listens to nothing).
    EXPECT_EQ(error_of([&] { upload_files(s, std::nullopt, {"/no/such/file.txt"}, 1, std::nullopt); }),
              "Cannot upload '/no/such/file.txt': the file does not exist or cannot be opened");
}

TEST(WebTabs, BlankTabsOfOlderVersionsAreNoPagesOfTheUser) {
    const std::vector<CdpTab> tabs = page_tabs_from_text(
        R"([{"id":"old","type":"page","url":"about:blank#tovak-dialog-relay-0"},
            {"id":"R","type":"page","url":"about:blank#tovak-dialog-relay-1","webSocketDebuggerUrl":"ws://r"},
            {"id":"A","type":"page","url":"about:blank"},
            {"id":"B","type":"page","url":"https://example.com/#tovak-dialog-relay-1"},
            {"id":"S","type":"service_worker","url":"https://example.com/sw.js"}])");
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].id, "A");
    EXPECT_EQ(tabs[1].id, "B");
    // Never the tab a command works on, even when it is the only one.
    EXPECT_EQ(error_of([] {
                  pick_page_tab(page_tabs_from_text(R"([{"id":"R","type":"page","url":"about:blank#tovak-dialog-relay-1"}])"),
                                std::nullopt, std::string("R"));
              }),
              "No open browser page tabs found via CDP");
}

// ---- dialogs met by input events, over a scripted peer ----

class Peer : public ws::Connection {
public:
    std::deque<ws::Message> incoming;
    std::vector<Json> sent;
    std::function<std::vector<std::string>(const Json&)> respond;
    void set_read_timeout(std::chrono::milliseconds) override {}
    void send_text(std::string_view text) override {
        sent.push_back(Json::parse(text));
        if (respond)
            for (auto& m : respond(sent.back())) incoming.push_back({ws::Kind::text, m});
    }
    void send_pong(std::string_view) override {}
    ws::Message read() override {
        if (incoming.empty()) throw Error("timed out");
        ws::Message m = std::move(incoming.front());
        incoming.pop_front();
        return m;
    }
};

std::string reply_to(const Json& cmd) { return R"({"id":)" + cmd["id"].dump() + R"(,"result":{}})"; }
const char* kOpening = R"({"method":"Page.javascriptDialogOpening","params":{"type":"alert","message":"Saved!"}})";

TEST(CdpSessionDialogs, InputEventThatOpensADialogCountsAsDelivered) {
    auto owned = std::make_unique<Peer>();
    Peer* peer = owned.get();
    peer->respond = [](const Json& cmd) { return std::vector<std::string>{reply_to(cmd)}; };
    CdpSession s = cdp_open(std::move(owned));
    // The release opens the dialog; its reply would only come once it is closed.
    peer->respond = [](const Json&) { return std::vector<std::string>{kOpening}; };
    EXPECT_EQ(cdp_call(s, "Input.dispatchMouseEvent", Json{{"type", "mouseReleased"}}, std::chrono::seconds(1)),
              Json::object());
    EXPECT_TRUE(s.page_enabled);
    ASSERT_TRUE(s.pending_dialog.has_value());

    // From then on, calls the blocked page would have to answer fail at once, unsent.
    const size_t sent = peer->sent.size();
    const std::string dialog =
        "JS dialog blocking page (type=alert, message=\"Saved!\"): handle with `tovak web dialog accept` or `tovak "
        "web dialog dismiss`";
    for (const char* method : {"Input.insertText", "DOM.getDocument", "Runtime.evaluate", "Page.captureScreenshot"}) {
        EXPECT_EQ(error_of([&] { cdp_call(s, method, Json::object(), std::chrono::seconds(1)); }), dialog) << method;
    }
    EXPECT_EQ(peer->sent.size(), sent);
    // Navigation and the dialog's answer still go out.
    peer->respond = [](const Json& cmd) { return std::vector<std::string>{reply_to(cmd)}; };
    cdp_call(s, "Page.handleJavaScriptDialog", Json{{"accept", true}}, std::chrono::seconds(1));
    cdp_call(s, "Page.navigate", Json{{"url", "about:blank"}}, std::chrono::seconds(1));
    EXPECT_EQ(peer->sent.size(), sent + 2);
}

TEST(CdpSessionDialogs, DomCallFailsWhenADialogOpensWhileWaiting) {
    auto owned = std::make_unique<Peer>();
    Peer* peer = owned.get();
    CdpSession s = cdp_open(std::move(owned));  // Page.enable unanswered
    EXPECT_FALSE(s.page_enabled);
    peer->respond = [](const Json&) { return std::vector<std::string>{kOpening}; };
    EXPECT_NE(error_of([&] { cdp_call(s, "DOM.querySelector", Json::object(), std::chrono::seconds(1)); })
                  .find("JS dialog blocking page (type=alert"),
              std::string::npos);
}

// ---- the desktop click chain over a scripted desktop ----

struct ScriptedOsDesktop {
    std::vector<std::string> calls;
    bool uia_ok = false;
    bool ocr_ok = false;
    bool ocr_match = false;  // the search found the text and clicked it
    bool window_ok = true;
    std::optional<std::string> covering;  // another program's window on top of every point
    OsDesktop desktop;

    ScriptedOsDesktop() {
        desktop.browser_window = [this](const std::optional<std::string>& w, const std::optional<std::string>& t) {
            calls.push_back("window " + w.value_or("-") + " " + t.value_or("-"));
            if (!window_ok) throw Error("No visible browser OS window found for OS fallback");
            WindowInfo info;
            info.hwnd = 0x42;
            info.title = "Browser";
            return info;
        };
        desktop.focus = [this](uint64_t h) {
            calls.push_back("focus " + std::to_string(h));
            throw Error("focus refused");  // ignored by the chain
        };
        desktop.sleep_ms = [this](uint32_t ms) { calls.push_back("sleep " + std::to_string(ms)); };
        desktop.uia_click = [this](uint64_t, const std::string& name, const std::string& button, bool dbl) {
            calls.push_back("uia " + name + " " + button + (dbl ? " double" : ""));
            if (!uia_ok) throw Error("No matching UI Automation element found");
            return Json{{"clicked", name}};
        };
        desktop.ocr_find = [this](session::LoadedSession&, const ocr::FindOptions& o) {
            calls.push_back("ocr " + o.query + (o.click ? " click" : "") + (o.right ? " right" : "") +
                            (o.double_click ? " double" : "") + " hwnd=" + std::to_string(o.target.hwnd.value_or(0)));
            if (!ocr_ok) throw Error("capture failed");
            // As the OCR search answers: the click it made, else null.
            const Json click = ocr_match ? Json{{"x", 60}, {"y", 40}, {"method", "SendInput"}} : Json(nullptr);
            return Json{{"clicked", click}, {"match_count", ocr_match ? 1 : 0}};
        };
        desktop.other_program_at = [this](int32_t, int32_t, uint64_t hwnd) {
            EXPECT_EQ(hwnd, 0x42u);  // asked of the browser's window
            return covering;
        };
        desktop.mouse_click = [this](int32_t x, int32_t y, const std::string& button, uint32_t count, uint64_t) {
            calls.push_back("mouse " + std::to_string(x) + "," + std::to_string(y) + " " + button + " x" +
                            std::to_string(count));
            return Json{{"x", x}, {"y", y}};
        };
        desktop.uia_type = [this](uint64_t, const std::string& name, const std::string& text, bool enter) -> Json {
            calls.push_back("uia-type " + name + " " + text + (enter ? " enter" : ""));
            throw Error("no such element");
        };
        desktop.type_keys = [this](const std::string& text, uint64_t delay, bool clear, bool enter) {
            calls.push_back("keys " + text + " " + std::to_string(delay) + (clear ? " clear" : "") +
                            (enter ? " enter" : ""));
            return Json{{"typed", text}};
        };
    }
};

Rect rect_at(int32_t x, int32_t y, int32_t w, int32_t h) { return Rect{x, y, w, h, x + w / 2, y + h / 2}; }

TEST(WebOsFallback, ClickChainOrder) {
    session::LoadedSession s;
    const auto r = rect_at(10, 20, 100, 40);
    {
        ScriptedOsDesktop f;
        f.uia_ok = true;
        const Json out = os_fallback_click(s, f.desktop, "Chrome", "tab", "Sign in", r, "left", false, "why");
        EXPECT_EQ(out["backend"], "os_fallback_uia");
        EXPECT_EQ(out["fallback_reason"], "why");
        EXPECT_EQ(out["fallback_used"], true);
        EXPECT_EQ(out["window"]["hwnd"], 0x42);
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window Chrome tab", "focus 66", "sleep 80", "uia Sign in left"}));
    }
    {
        // OCR found and clicked the text: the chain ends there.
        ScriptedOsDesktop f;
        f.ocr_ok = f.ocr_match = true;
        const Json out = os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "Right", true, "why");
        EXPECT_EQ(out["backend"], "os_fallback_ocr");
        EXPECT_EQ(out["result"]["clicked"]["method"], "SendInput");
        EXPECT_EQ(f.calls.back(), "ocr Sign in click right double hwnd=66");
    }
    {
        // OCR read the window but found no such text, so it clicked nothing: the
        // rectangle is clicked, and without one the chain fails.
        ScriptedOsDesktop f;
        f.ocr_ok = true;
        const Json out = os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "left", false, "why");
        EXPECT_EQ(out["backend"], "os_fallback_mouse");
        EXPECT_EQ(f.calls.back(), "mouse 60,40 left x1");
        EXPECT_EQ(error_of([&] {
                      os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", std::nullopt, "left",
                                        false, "why");
                  }),
                  "CDP unavailable/unmatched (why) and no OS UIA, OCR, or screen coordinate fallback succeeded");
    }
    {
        ScriptedOsDesktop f;
        const Json out = os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "left", true, "why");
        EXPECT_EQ(out["backend"], "os_fallback_mouse");
        EXPECT_EQ(out["screen_rect"]["center_x"], 60);
        EXPECT_EQ(f.calls.back(), "mouse 60,40 left x2");
    }
    {
        // Another program's window over the rectangle's centre would take the click.
        ScriptedOsDesktop f;
        f.covering = "'Notes' (notes.exe)";
        EXPECT_EQ(error_of([&] {
                      os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "  ", r, "left", false, "why");
                  }),
                  "CDP unavailable/unmatched (why), and the element's screen rectangle was not clicked: its centre "
                  "(60, 40) is covered by the window 'Notes' (notes.exe) of another program; nothing was clicked");
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80"}));
    }
    {
        // UI Automation found the element disabled: OCR would click its text and
        // the rectangle its centre, which reach nothing or the window beneath.
        ScriptedOsDesktop f;
        f.ocr_ok = f.ocr_match = true;
        f.desktop.uia_click = [&f](uint64_t, const std::string& name, const std::string&, bool) -> Json {
            f.calls.push_back("uia " + name);
            throw ui::DisabledElement("Target UI element Button '" + name + "' is disabled: nothing was clicked");
        };
        EXPECT_EQ(error_of([&] {
                      os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "left", false, "why");
                  }),
                  "CDP unavailable/unmatched (why), and the desktop route stopped: Target UI element Button 'Sign in' "
                  "is disabled: nothing was clicked");
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80", "uia Sign in"}));
    }
    {
        // A blank text skips UI Automation and OCR.
        ScriptedOsDesktop f;
        os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "  ", r, "left", false, "why");
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80", "mouse 60,40 left x1"}));
    }
    {
        ScriptedOsDesktop f;
        EXPECT_EQ(error_of([&] {
                      os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Go", std::nullopt, "left", false,
                                        "Target element not found in DOM");
                  }),
                  "CDP unavailable/unmatched (Target element not found in DOM) and no OS UIA, OCR, or screen "
                  "coordinate fallback succeeded");
        f.window_ok = false;
        EXPECT_EQ(error_of([&] {
                      os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Go", r, "left", false, "why");
                  }),
                  "No visible browser OS window found for OS fallback");
    }
}


// ---- targets against the session's refs ----

session::LoadedSession with_web_refs() {
    session::LoadedSession s;
    s.data.web_refs = Json{
        {"@w3", {{"ref", "@w3"}, {"selector", "#q"}, {"text", "Search"}, {"aria_label", ""},
                 {"placeholder", "Find it"}, {"iframe_path", {"#outer", 7, "#inner"}},
                 {"screen_rect", {{"x", 10}, {"y", 20}, {"width", 30}, {"height", 40}}}}},
        {"@w4", {{"ref", "@w4"}, {"selector", ""}, {"text", ""},
                 {"screen_rect", {{"x", 1.5}, {"y", 2}, {"width", 3}, {"height", 4}}}}},
    };
    return s;
}

TEST(WebTargets, ClickResolution) {
    const session::LoadedSession s = with_web_refs();
    ClickRequest r;
    r.target = " w3 ";
    ResolvedTarget t = resolve_click_target(s, r);
    EXPECT_EQ(t.locate.selector, "#q");
    EXPECT_EQ(t.locate.text, "Search");
    EXPECT_EQ(t.locate.iframe_path, (std::vector<std::string>{"#outer", "#inner"}));
    ASSERT_TRUE(t.screen_rect.has_value());
    EXPECT_EQ(t.screen_rect->center_x, 25);
    EXPECT_EQ((*t.stored_ref)["ref"], "@w3");

    // Options win over the stored element; an empty stored text or selector is none,
    // a fractional rectangle unusable.
    r.target = "@w4";
    r.selector = "#own";
    t = resolve_click_target(s, r);
    EXPECT_EQ(t.locate.selector, "#own");
    EXPECT_FALSE(t.locate.text.has_value());
    EXPECT_FALSE(t.screen_rect.has_value());

    r = ClickRequest{};
    r.target = "#login";
    r.selector = "#other";
    EXPECT_EQ(resolve_click_target(s, r).locate.selector, "#other");
    r = ClickRequest{};
    r.target = " Sign in ";
    r.text = "Log in";
    EXPECT_EQ(resolve_click_target(s, r).locate.text, "Log in");
    r.text.reset();
    EXPECT_EQ(resolve_click_target(s, r).locate.text, "Sign in");

    r.target = "@W3";
    EXPECT_EQ(error_of([&] { resolve_click_target(s, r); }),
              "Reference '@W3' not found in current session. Run `ui tree` (@eN), `ocr read` (@tN), or `web tree` "
              "(@wN) first.");
}

TEST(WebTargets, TypingResolution) {
    session::LoadedSession s = with_web_refs();
    TypeRequest r;
    r.target = "@w3";
    ResolvedTarget t = resolve_type_target(s, r);
    // aria_label is empty: the placeholder comes before the text.
    EXPECT_EQ(t.locate.text, "Find it");
    EXPECT_EQ(t.locate.selector, "#q");

    r = TypeRequest{};
    r.target = "Email";
    EXPECT_EQ(resolve_type_target(s, r).locate.text, "Email");
    r.placeholder = "Search";
    EXPECT_EQ(resolve_type_target(s, r).locate.text, "Search");
    r.label = "Name";
    EXPECT_EQ(resolve_type_target(s, r).locate.text, "Name");
}

// With DevTools unreachable the commands fall back, or fail as they are told.
TEST(WebFallbacks, ReasonsAndForcedOsMethod) {
    test::EnvGuard env;
    env.unset("TOVAK_CDP_PORT");
    session::LoadedSession s = with_web_refs();
    const uint16_t closed = test::free_loopback_port();
    const std::string not_listening = "CDP port " + std::to_string(closed) + " is not listening on 127.0.0.1";

    ClickRequest click;
    click.port = closed;
    click.target = "#login";
    {
        ScriptedOsDesktop f;
        f.ocr_ok = f.ocr_match = true;
        const Json out = click_element(s, click, f.desktop);
        EXPECT_EQ(out["fallback_reason"], not_listening);
        // No text but a CSS target: the desktop is searched for the raw target.
        EXPECT_EQ(f.calls.at(3), "uia #login left");
    }
    {
        ScriptedOsDesktop f;
        click.method = "OS";
        click.allow_fallback = false;
        EXPECT_EQ(error_of([&] { click_element(s, click, f.desktop); }),
                  "CDP unavailable/unmatched (forced os method) and no OS UIA, OCR, or screen coordinate fallback "
                  "succeeded");
    }
    {
        // A stored element without text: its rectangle is clicked.
        ScriptedOsDesktop f;
        click.target = "@w3";
        click.allow_fallback = true;
        s.data.web_refs["@w3"]["text"] = "";
        const Json out = click_element(s, click, f.desktop);
        EXPECT_EQ(out["backend"], "os_fallback_mouse");
        EXPECT_EQ(out["fallback_reason"], "forced os method");
    }
    {
        // Another program's window over the stored rectangle: nothing is clicked,
        // and web type, which clicks the field first, types nothing.
        ScriptedOsDesktop f;
        f.covering = "'Notes' (notes.exe)";
        EXPECT_NE(error_of([&] { click_element(s, click, f.desktop); }).find("nothing was clicked"), std::string::npos);
        TypeRequest typing;
        typing.port = closed;
        typing.target = "@w3";
        typing.text = "secret";
        typing.method = "os";
        EXPECT_NE(error_of([&] { type_text(s, typing, f.desktop); }).find("nothing was clicked"), std::string::npos);
        for (const std::string& call : f.calls) {
            EXPECT_NE(call.rfind("mouse", 0), 0u) << call;
            EXPECT_NE(call.rfind("keys", 0), 0u) << call;
        }
    }
    {
        ScriptedOsDesktop f;
        click.method = "auto";
        click.allow_fallback = false;
        EXPECT_EQ(error_of([&] { click_element(s, click, f.desktop); }), not_listening);
        EXPECT_TRUE(f.calls.empty());
    }

    {
        // Keystrokes would send these as Enter or Tab: nothing is typed, on either route to the desktop.
        for (const char* text : {"line one\nline two", "a\r", "name\tpassword"}) {
            ScriptedOsDesktop f;
            f.ocr_ok = f.ocr_match = true;
            TypeRequest typing;
            typing.port = closed;
            typing.target = "Email";
            typing.text = text;
            typing.method = "os";
            EXPECT_EQ(error_of([&] { type_text(s, typing, f.desktop); }),
                      "The desktop route types by keystrokes, which would send the text's line break or tab as Enter "
                      "or Tab (submitting a form or moving to another field): nothing was typed");
            EXPECT_TRUE(f.calls.empty()) << text;
            typing.method = "auto";
            EXPECT_NE(error_of([&] { type_text(s, typing, f.desktop); }).find("nothing was typed"), std::string::npos);
            EXPECT_TRUE(f.calls.empty()) << text;
        }
    }

    TypeRequest type;
    type.port = closed;
    type.text = "héllo";
    type.method = "Os";
    type.allow_fallback = false;
    ScriptedOsDesktop f;
    EXPECT_EQ(error_of([&] { type_text(s, type, f.desktop); }), "forced os method");
    EXPECT_TRUE(f.calls.empty());
    // UI Automation refuses, so the input is clicked (here by OCR) and typed into key by key.
    f.ocr_ok = f.ocr_match = true;
    type.allow_fallback = true;
    type.target = "Email";
    type.clear = true;
    const Json out = type_text(s, type, f.desktop);
    EXPECT_EQ(out["backend"], "os_fallback_keyboard");
    EXPECT_EQ(out["fallback_reason"], "forced os method");
    EXPECT_EQ(out["click"]["backend"], "os_fallback_ocr");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80", "uia-type Email héllo",
                                                 "window - -", "focus 66", "sleep 80", "uia Email left",
                                                 "ocr Email click hwnd=66", "sleep 50", "keys héllo 2 clear"}));

    // UI Automation set the text but could not press Enter in the field: that
    // ends the chain, since typing the text again by keys would double it.
    f.calls.clear();
    f.desktop.uia_type = [](uint64_t, const std::string&, const std::string&, bool) -> Json {
        throw ui::EnterNotPressed("The text was set through the value pattern, but Enter was not pressed: why");
    };
    type.clear = false;
    type.enter = true;
    EXPECT_EQ(error_of([&] { type_text(s, type, f.desktop); }),
              "The text was set through the value pattern, but Enter was not pressed: why");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80"}));

    // UI Automation found the field disabled: neither clicked nor typed into by
    // keys, which would go to whatever holds the focus.
    f.calls.clear();
    f.desktop.uia_type = [](uint64_t, const std::string& name, const std::string&, bool) -> Json {
        throw ui::DisabledElement("Target UI element Edit '" + name + "' is disabled: nothing was typed");
    };
    EXPECT_EQ(error_of([&] { type_text(s, type, f.desktop); }),
              "CDP unavailable/unmatched (forced os method), and the desktop route stopped: Target UI element Edit "
              "'Email' is disabled: nothing was typed");
    EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80"}));
    // Found only by the click's lookup: the chain stops there too.
    f.calls.clear();
    f.desktop.uia_type = [](uint64_t, const std::string&, const std::string&, bool) -> Json {
        throw Error("no such element");
    };
    f.desktop.uia_click = [&f](uint64_t, const std::string& name, const std::string&, bool) -> Json {
        f.calls.push_back("uia " + name);
        throw ui::DisabledElement("Target UI element Edit '" + name + "' is disabled: nothing was clicked");
    };
    EXPECT_NE(error_of([&] { type_text(s, type, f.desktop); }).find("is disabled: nothing was clicked"),
              std::string::npos);
    EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80", "window - -", "focus 66",
                                                 "sleep 80", "uia Email"}));
}

// When the desktop route fails as well, the error leads with what made
// DevTools fail: that is what the user has to mend.
TEST(WebFallbacks, BothRoutesFailedNamesTheDevToolsCauseFirst) {
    test::EnvGuard env;
    env.unset("TOVAK_CDP_PORT");
    session::LoadedSession s = with_web_refs();
    const uint16_t closed = test::free_loopback_port();
    const std::string cause = "CDP port " + std::to_string(closed) + " is not listening on 127.0.0.1";
    const std::string no_window = "No visible browser OS window found for OS fallback";

    ClickRequest click;
    click.port = closed;
    click.target = "Go";
    TypeRequest type;
    type.port = closed;
    type.target = "#q";
    type.text = "x";
    WaitRequest wait;
    wait.port = closed;
    wait.timeout_ms = 0;
    wait.text = "Done";
    WaitRequest wait_selector = wait;
    wait_selector.text.reset();
    wait_selector.selector = "#done";
    WaitRequest wait_alone = wait;
    wait_alone.allow_fallback = false;
    const struct {
        const char* name;
        bool window_ok;
        std::function<void(ScriptedOsDesktop&)> run;
        std::string error;
    } cases[] = {
        {"click, no window", false, [&](ScriptedOsDesktop& f) { click_element(s, click, f.desktop); },
         cause + "; desktop fallback: " + no_window},
        {"click, nothing found", true, [&](ScriptedOsDesktop& f) { click_element(s, click, f.desktop); },
         cause + "; desktop fallback: CDP unavailable/unmatched (" + cause +
             ") and no OS UIA, OCR, or screen coordinate fallback succeeded"},
        {"type, no window", false, [&](ScriptedOsDesktop& f) { type_text(s, type, f.desktop); },
         cause + "; desktop fallback: " + no_window},
        {"wait, no window", false, [&](ScriptedOsDesktop& f) { wait_for(s, wait, f.desktop); },
         cause + "; desktop fallback: " + no_window},
        {"wait, text never read", true, [&](ScriptedOsDesktop& f) { wait_for(s, wait, f.desktop); },
         cause + "; desktop fallback: Timed out after 0ms waiting for web condition (the text 'Done' to show up)"},
        {"wait, selector only", true, [&](ScriptedOsDesktop& f) { wait_for(s, wait_selector, f.desktop); },
         cause + "; desktop fallback: CDP not reachable and selector-only wait cannot use OS OCR fallback"},
        {"wait, no fallback", true, [&](ScriptedOsDesktop& f) { wait_for(s, wait_alone, f.desktop); },
         "Timed out after 0ms waiting for web condition (the text 'Done' to show up): " + cause},
    };
    for (const auto& c : cases) {
        ScriptedOsDesktop f;
        f.window_ok = c.window_ok;
        EXPECT_EQ(error_of([&] { c.run(f); }), c.error) << c.name;
    }
}

// Waiting for text to go, on the desktop route: only a window that was read
// and showed no such text counts as the text being gone.
TEST(WebFallbacks, WaitForTextToGoNeedsAWindowThatWasRead) {
    test::EnvGuard env;
    env.unset("TOVAK_CDP_PORT");
    session::LoadedSession s;
    const uint16_t closed = test::free_loopback_port();
    const std::string cause = "CDP port " + std::to_string(closed) + " is not listening on 127.0.0.1";
    WaitRequest wait;
    wait.port = closed;
    wait.timeout_ms = 0;
    wait.text = "Loading";
    wait.gone = true;
    using Read = std::function<Json()>;
    const struct {
        const char* name;
        Read read;
        std::string error;  // empty: the wait ends with the text gone
    } cases[] = {
        {"read, no such text", [] { return Json{{"matches", Json::array()}}; }, ""},
        {"window closed", []() -> Json { throw WindowNotFound("No window matches 0x42"); }, ""},
        {"read failed", []() -> Json { throw Error("window is minimized"); },
         cause + "; desktop fallback: Timed out after 0ms waiting for web condition (the text 'Loading' to go); "
                 "the last look failed: window is minimized"},
        {"no OCR engine", []() -> Json { throw UnavailableError("Windows OCR requires Windows"); },
         cause + "; desktop fallback: Windows OCR requires Windows"},
        {"text still shown", [] { return Json{{"matches", Json::array({Json{{"text", "Loading"}}})}}; },
         cause + "; desktop fallback: Timed out after 0ms waiting for web condition (the text 'Loading' to go)"},
    };
    for (const auto& c : cases) {
        ScriptedOsDesktop f;
        f.desktop.ocr_find = [&c](session::LoadedSession&, const ocr::FindOptions&) { return c.read(); };
        if (c.error.empty()) {
            const Json out = wait_for(s, wait, f.desktop);
            EXPECT_EQ(out["gone"], true) << c.name;
            EXPECT_EQ(out["backend"], "os_fallback_ocr") << c.name;
        } else {
            EXPECT_EQ(error_of([&] { wait_for(s, wait, f.desktop); }), c.error) << c.name;
        }
    }
}

// ---- web step batches: what is settled before any browser is reached ----

TEST(WebBatch, StepsAndPayloadErrors) {
    session::LoadedSession s;
    EXPECT_EQ(run_web_batch(s, " [ ] ", 1, std::nullopt),
              (Json{{"backend", "cdp"}, {"completed_steps", 0}, {"results", Json::array()}}));
    const struct {
        const char* steps;
        std::string error;
    } cases[] = {
        {R"({"action":"open"})", "Invalid --steps JSON array: expected a JSON array, found object"},
        {"[1,", "Invalid --steps JSON array: "},
        {R"(["open"])", "Step 0 missing 'action' field"},
        {R"([{"action":"sleep","ms":1},{}])", "Step 1 missing 'action' field"},
        {R"([{"action":5}])", "Step 0 missing 'action' field"},
        {R"([{"action":" click"}])", "Step 0 unsupported web batch action ' click'"},
        {R"([{"action":"Open"}])", "Step 0 (open) missing 'url'"},
        {R"([{"action":"fill","text":5,"value":"x"}])", "Step 0 (fill/type) missing 'text'"},
        {R"([{"action":"select","value":"x"}])", "Step 0 (select) missing 'target'"},
        {R"([{"action":"select","target":"#p"}])", "Step 0 (select) missing 'value'"},
        {R"([{"action":"EVAL"}])", "Step 0 (eval) missing 'expression'"},
        {R"([{"action":"upload","file":5}])", "Step 0 (upload) missing 'file' or 'files'"},
        {R"([{"action":"upload","files":[1]}])", "At least one file path is required for `web upload`"},
    };
    for (const auto& c : cases) {
        const std::string got = error_of([&] { run_web_batch(s, c.steps, 1, std::nullopt); });
        EXPECT_EQ(got.substr(0, c.error.size()), c.error) << c.steps;
    }
}

}  // namespace
}  // namespace tovak::web
