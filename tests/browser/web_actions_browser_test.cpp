// Page actions against a real headless Chromium: dialogs answered by a later
// process, uploads, option choice.
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"
#include "text.h"

namespace tovak::test {
namespace {

class WebActions : public WebBrowser {
protected:
    std::vector<std::string> on(const web::CdpTab& tab, std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port_text(), "--tab", tab.id});
        return args;
    }
    json eval(const web::CdpTab& tab, const std::string& expression) {
        return run_ok(on(tab, {"web", "eval", expression}))["value"];
    }
};

TEST_F(WebActions, DialogsAreAnsweredByALaterProcess) {
    const web::CdpTab tab = open_fixture_tab("actions.html");
    const struct {
        const char* button;
        std::vector<std::string> answer;
        const char* type;
        const char* check;
        json expect;
    } cases[] = {
        {"alert", {"accept"}, "alert", "document.title", "Tovak Actions Page"},
        {"confirm", {"dismiss"}, "confirm", "window.confirmed", false},
        {"confirm", {" OK "}, "confirm", "window.confirmed", true},
        {"prompt", {"accept", "--text", "He said \"héllo\" \\ 한글"}, "prompt", "window.answer",
         "He said \"héllo\" \\ 한글"},
        {"prompt", {"cancel"}, "prompt", "window.answer", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + c.answer[0]);
        run_ok(on(tab, {"web", "eval", std::string("setTimeout(() => document.getElementById('") + c.button +
                                           "').click(), 0); 1"}));
        // Another command on the tab fails at once with the dialog instead of waiting on the page.
        const auto start = std::chrono::steady_clock::now();
        const ProcessResult blocked = run_tovak(on(tab, {"web", "eval", "1+1"}));
        EXPECT_EQ(blocked.exit_code, 1);
        EXPECT_NE(blocked.err.find(std::string("JS dialog blocking page (type=") + c.type), std::string::npos)
            << describe(blocked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

        std::vector<std::string> args{"web", "dialog"};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        const json r = run_ok(on(tab, args));
        EXPECT_EQ(r["dialog"]["type"], c.type);
        EXPECT_EQ(r["target_id"], tab.id);
        EXPECT_EQ(eval(tab, c.check), c.expect);
    }
    EXPECT_EQ(eval(tab, "1+1"), 2);
    // The relay tab is no page of the user's.
    const json tabs = run_ok({"web", "tabs", "--port", port_text()});
    for (const auto& t : tabs["tabs"]) {
        EXPECT_EQ(t["url"].get<std::string>().find("tovak-dialog-relay"), std::string::npos);
    }
    const ProcessResult none = run_tovak(on(tab, {"web", "dialog", "accept"}));
    EXPECT_EQ(none.err, "Error: CDP error (-32602) in Page.handleJavaScriptDialog: No dialog is showing\n")
        << describe(none);
}

TEST_F(WebActions, UploadsAndOptions) {
    const web::CdpTab tab = open_fixture_tab("actions.html");
    write_file(dir() / "a b.txt", "one");
    write_file(dir() / "second.csv", "two");
    json r = run_ok(on(tab, {"web", "upload", "--target", " #files ", "-f", (dir() / "a b.txt").string(),
                             (dir() / "second.csv").string()}));
    EXPECT_EQ(r["attached_count"], 2);
    EXPECT_EQ(r["selector"], "#files");
    EXPECT_EQ(eval(tab, "document.getElementById('picked').textContent"), "a b.txt,second.csv");

    // A selector without a match falls back to the page's file input.
    r = run_ok(on(tab, {"web", "upload", "--target", "#nothing", "--files", (dir() / "second.csv").string()}));
    EXPECT_EQ(r["selector"], "input[type='file']");
    EXPECT_EQ(r["attached_count"], 1);
    ProcessResult bad = run_tovak(on(tab, {"web", "upload", "--target", "#name", "-f", (dir() / "a b.txt").string()}));
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_NE(bad.err.find("in DOM.setFileInputFiles"), std::string::npos) << describe(bad);

    r = run_ok(on(tab, {"web", "select", "#plan", "--value", "pro"}));
    EXPECT_EQ(r["result"], (json{{"found", true}, {"matched", true}, {"value", "pro"}, {"text", "Professional"}}));
    r = run_ok(on(tab, {"web", "select", "#plan", "--value", "Team plan"}));
    EXPECT_EQ(r["result"]["value"], "team");
    EXPECT_EQ(r["result"]["text"], "Team plan");
    EXPECT_EQ(eval(tab, "document.getElementById('log').textContent"), "plan=pro;plan=team;");

    const struct {
        std::vector<std::string> args;
        std::string error;
    } errors[] = {
        {{"#plan", "--value", "gold"}, "Error: Option 'gold' not found inside '#plan'\n"},
        {{"#missing", "--value", "x"}, "Error: Select element '#missing' not found\n"},
        {{"#name", "--value", "x"}, "Error: Option 'x' not found inside '#name'\n"},
    };
    for (const auto& e : errors) {
        std::vector<std::string> args{"web", "select"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        EXPECT_EQ(run_tovak(on(tab, args)).err, e.error);
    }
    // An unknown ref goes to the page as a selector, which it rejects.
    bad = run_tovak(on(tab, {"web", "select", "@w9", "--value", "x"}));
    EXPECT_NE(bad.err.find("Error: Browser JS error: SyntaxError"), std::string::npos) << describe(bad);
}

}  // namespace
}  // namespace tovak::test
