// Page actions without a browser: target kinds, dialog words, upload
// selectors, the relay tab's place in listings, dialogs met by input events,
// and the desktop fallback chain over a scripted desktop.
#include <gtest/gtest.h>

#include <deque>

#include "core/web/actions.h"
#include "core/web/cdp.h"
#include "core/web/os_fallback.h"
#include "error_text.h"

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
    s.data.web_refs = Json{{"@w2", {{"ref", "@w2"}, {"selector", "#files"}}}, {"@w3", {{"ref", "@w3"}}}};
    const struct {
        std::optional<std::string> target;
        const char* selector;
    } cases[] = {
        {std::nullopt, "input[type='file']"}, {"  ", "input[type='file']"},  {"@w2", "#files"},
        {" @w2 ", "#files"},                  {"@W2", "input[type='file']"}, {"@w3", "input[type='file']"},
        {"@w9", "input[type='file']"},        {"  #up ", "#up"},
    };
    for (const auto& c : cases) EXPECT_EQ(upload_selector(s, c.target), c.selector) << c.target.value_or("(none)");
    EXPECT_EQ(error_of([&] { upload_files(s, std::nullopt, {}, 1, std::nullopt); }),
              "At least one file path is required for `web upload`");
}

TEST(WebSelect, ScriptCarriesValuesAsLiterals) {
    const std::string script = select_option_script("select[name=\"a\\b\"]", "x'</script>\"");
    EXPECT_NE(script.find(R"(document.querySelector("select[name=\"a\\b\"]"))"), std::string::npos) << script;
    EXPECT_NE(script.find(R"(const want = "x'</script>\"";)"), std::string::npos) << script;
}

TEST(WebClick, PointScriptNumbers) {
    EXPECT_EQ(click_at_point_script(100, 12.5),
              "(() => { const el = document.elementFromPoint(100, 12.5); if (!el) return false; el.click(); return "
              "true; })()");
    EXPECT_EQ(number_text(0.1), "0.1");
    EXPECT_EQ(number_text(-3), "-3");
    EXPECT_EQ(number_text(1e21), "1000000000000000000000");
}

TEST(DialogRelay, KeptOutOfThePageTabs) {
    const PageTargets t = page_targets_from_text(
        R"([{"id":"old","type":"page","url":"about:blank#tovak-dialog-relay-0"},
            {"id":"R","type":"page","url":"about:blank#tovak-dialog-relay-1","webSocketDebuggerUrl":"ws://r"},
            {"id":"A","type":"page","url":"about:blank"},
            {"id":"S","type":"service_worker","url":"about:blank#tovak-dialog-relay-1"}])");
    ASSERT_EQ(t.tabs.size(), 1u);
    EXPECT_EQ(t.tabs[0].id, "A");
    ASSERT_TRUE(t.relay.has_value());
    EXPECT_EQ(t.relay->id, "R");
    // A relay of another version is hidden but not used.
    const PageTargets old = page_targets_from_text(R"([{"id":"old","type":"page","url":"about:blank#tovak-dialog-relay-0"}])");
    EXPECT_TRUE(old.tabs.empty());
    EXPECT_FALSE(old.relay.has_value());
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
    EXPECT_TRUE(s.page_enabled);
    // The release opens the dialog; its reply would only come once it is closed.
    peer->respond = [](const Json&) { return std::vector<std::string>{kOpening}; };
    EXPECT_EQ(cdp_call(s, "Input.dispatchMouseEvent", Json{{"type", "mouseReleased"}}, std::chrono::seconds(1)),
              Json::object());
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

struct FakeDesktop {
    std::vector<std::string> calls;
    bool uia_ok = false;
    bool ocr_ok = false;
    bool window_ok = true;
    OsDesktop desktop;

    FakeDesktop() {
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
            return Json{{"clicked", false}, {"match_count", 0}};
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
        FakeDesktop f;
        f.uia_ok = true;
        const Json out = os_fallback_click(s, f.desktop, "Chrome", "tab", "Sign in", r, "left", false, "why");
        EXPECT_EQ(out["backend"], "os_fallback_uia");
        EXPECT_EQ(out["fallback_reason"], "why");
        EXPECT_EQ(out["fallback_used"], true);
        EXPECT_EQ(out["window"]["hwnd"], 0x42);
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window Chrome tab", "focus 66", "sleep 80", "uia Sign in left"}));
    }
    {
        // OCR's answer ends the chain even without a match: the rectangle is not clicked.
        FakeDesktop f;
        f.ocr_ok = true;
        const Json out = os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "Right", true, "why");
        EXPECT_EQ(out["backend"], "os_fallback_ocr");
        EXPECT_EQ(out["result"]["clicked"], false);
        EXPECT_EQ(f.calls.back(), "ocr Sign in click right double hwnd=66");
    }
    {
        FakeDesktop f;
        const Json out = os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "Sign in", r, "left", true, "why");
        EXPECT_EQ(out["backend"], "os_fallback_mouse");
        EXPECT_EQ(out["screen_rect"]["center_x"], 60);
        EXPECT_EQ(f.calls.back(), "mouse 60,40 left x2");
    }
    {
        // A blank text skips UI Automation and OCR.
        FakeDesktop f;
        os_fallback_click(s, f.desktop, std::nullopt, std::nullopt, "  ", r, "left", false, "why");
        EXPECT_EQ(f.calls, (std::vector<std::string>{"window - -", "focus 66", "sleep 80", "mouse 60,40 left x1"}));
    }
    {
        FakeDesktop f;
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

}  // namespace
}  // namespace tovak::web
