// Commands that cannot do what was asked must say so: an address that cannot
// be reached, a browser that dies mid-command, an element that takes no text,
// a text no element shows, a ref whose element is gone or no longer unique, a
// visibility switch that could not start the browser again; and when the
// desktop fallback fails too, the page's own cause still leads the error.
// Refs inside open shadow roots reach their own element. Against real
// headless Chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

#include "browser/browser_fixture.h"
#include "loopback_server.h"
#include "text.h"

namespace tovak::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class WebFailures : public WebBrowser {
protected:
    std::vector<std::string> on(const web::CdpTab& tab, std::vector<std::string> args) const {
        args.insert(args.end(), {"--port", port_text(), "--tab", tab.id});
        return args;
    }
    // Runs a command that must fail; its error line.
    std::string failure(const std::vector<std::string>& args) {
        const ProcessResult r = run_tovak(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        return r.err;
    }
    static std::string log_of(const web::CdpTab& tab) {
        return eval_in(tab, "document.getElementById('log').textContent").get<std::string>();
    }
    // The ref `web tree` bound to the element whose `key` is `value`.
    std::string ref_of(const web::CdpTab& tab, const std::string& key, const std::string& value) {
        const json tree = run_ok(on(tab, {"web", "tree", "--no-fallback"}));
        for (const auto& e : tree["elements"]) {
            if (e.value(key, "") == value) return e["ref"];
        }
        ADD_FAILURE() << "no element with " << key << " '" << value << "' in " << tree.dump(1);
        return "@w0";
    }
    static json eval_in_port(uint16_t port, const web::CdpTab& tab, const std::string& expression) {
        auto [cdp, picked] = web::connect_page(port, tab.id, std::nullopt);
        return web::cdp_evaluate(cdp, expression, false);
    }
    static std::set<std::string> tab_ids(uint16_t port) {
        std::set<std::string> ids;
        for (const auto& t : web::list_page_tabs(port)) ids.insert(t.id);
        return ids;
    }
};

TEST_F(WebFailures, OpenOfAnAddressThatCannotBeReachedFails) {
    const web::CdpTab tab = open_fixture_tab();
    run_ok(on(tab, {"web", "open", page_url(), "--no-fallback"}));  // the session names this tab
    const std::string url = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
    const std::string expected = "Error: Could not open '" + url + "': net::ERR_CONNECTION_REFUSED\n";
    // The launch fallback stays out of it: the browser works, the address does not.
    const std::vector<std::vector<std::string>> routes{{"--tab", tab.id}, {"--new-tab"}};
    for (const auto& route : routes) {
        std::vector<std::string> args{"web", "open", url, "--port", port_text()};
        args.insert(args.end(), route.begin(), route.end());
        const size_t tabs_before = web::list_page_tabs(port_).size();
        EXPECT_EQ(failure(args), expected) << route[0];
        EXPECT_EQ(session_json()["web_target_id"], tab.id) << route[0];
        EXPECT_EQ(web::list_page_tabs(port_).size(), tabs_before + (route[0] == "--new-tab")) << route[0];
    }
    // A page the server answers with an error status is still a page that loaded.
    const json r = run_ok(on(tab, {"web", "open", site_->url("no-such-page.html"), "--no-fallback"}));
    EXPECT_EQ(r["url"], site_->url("no-such-page.html"));
}

// The test owns a browser and kills it while the command waits for the page.
// A server that takes the connection and never answers: no page comes, and a
// browser launched on the address would wait the same, so the command fails
// rather than reporting the page opened in another tab.
TEST_F(WebFailures, OpenOfAnAddressThatNeverAnswersFails) {
    uint16_t silent_port = 0;
    const int silent = listen_loopback(silent_port);  // never accepts: the kernel holds the connections
    const std::string url = "http://127.0.0.1:" + std::to_string(silent_port) + "/never";
    const web::CdpTab tab = open_fixture_tab();
    const std::set<std::string> before = tab_ids(port_);
    const ProcessResult r = run_tovak({"web", "open", url, "--port", port_text(), "--tab", tab.id}, {}, 60s);
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_EQ(r.err.rfind("Error: Could not open '" + url + "': no page came within 12 s", 0), 0u) << describe(r);
    EXPECT_EQ(tab_ids(port_), before);
    // In a new tab, which stays blank while it waits, no better.
    const ProcessResult n = run_tovak({"web", "open", url, "--port", port_text(), "--new-tab"}, {}, 60s);
    ::close(silent);
    EXPECT_EQ(n.exit_code, 1) << describe(n);
    EXPECT_EQ(n.err.rfind("Error: Could not open '" + url + "': no page came within 10 s", 0), 0u) << describe(n);
}

TEST_F(WebFailures, ABrowserThatDiesMidCommandFailsItAtOnce) {
    const struct {
        const char* command;
        const char* error;
    } cases[] = {
        {"open", "Error: Browser connection lost while opening '"},
        {"reload", "Error: Browser connection lost while reloading the tab: "},
    };
    for (const auto& c : cases) {
        auto browser = std::make_unique<HeadlessChromium>();
        const uint16_t port = browser->port();
        ASSERT_NE(port, 0);
        const std::string port_arg = std::to_string(port);
        const std::string never = site_->url("never-loads");
        const std::string command = c.command;
        web::CdpTab tab = web::list_page_tabs(port).front();
        std::vector<std::string> args{"web", "open", never, "--port", port_arg, "--tab", tab.id, "--no-fallback"};
        json loaded_at;  // the document's start, which a reload replaces
        if (command == "reload") {
            run_ok({"web", "open", never, "--port", port_arg, "--tab", tab.id, "--no-wait", "--no-fallback"});
            loaded_at = eval_in_port(port, tab, "performance.timeOrigin");
            args = {"web", "reload", "--port", port_arg, "--tab", tab.id};
        }
        auto running = std::async(std::launch::async, [&] { return run_tovak(args, {}, 60s); });

        // Killed once the new document is loading: the command waits for it then.
        const auto started = Clock::now();
        for (;;) {
            ASSERT_LT(Clock::now() - started, 60s) << command << ": the page never started loading";
            tab = web::list_page_tabs(port).front();
            const bool loading = tab.url == never && (command == "open" ||
                                                      eval_in_port(port, tab, "performance.timeOrigin") != loaded_at);
            if (loading) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        const auto killed = Clock::now();
        browser.reset();
        const ProcessResult r = running.get();
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << describe(r);
        // The page's own wait is 8-10 s: a dead connection ends it at once.
        EXPECT_LT(Clock::now() - killed, 5s) << command;
    }
}

// Mouse events go to whatever lies on top of the element's centre: a click or
// typing there would act on the banner, not on the element asked for.
TEST_F(WebFailures, AnElementCoveredAtItsCentreIsNotClickedOrTypedInto) {
    const web::CdpTab tab = open_tab("covered.html");
    const std::string covered = "is covered at its centre by <div id=\"banner\"> (\"We use cookies\")";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"web", "click", "#buy"}, "Error: Target element <button> " + covered + ": nothing was clicked\n"},
        {{"web", "click", "#buy", "--method", "dom"}, "Error: Target element <button> " + covered + ": nothing was clicked\n"},
        {{"web", "type", "#email", "hello"}, "Error: Target element <input> " + covered + ": nothing was typed\n"},
        // An element that takes no pointer events, with only the page beneath it.
        {{"web", "click", "#inert"},
         "Error: Target element <span> lets the pointer through at its centre to the page's <body>: nothing was "
         "clicked\n"},
        {{"web", "wait", "--selector", "#buy", "--click", "--timeout-ms", "600"},
         "Error: Timed out after 600ms waiting for web condition (an element matching '#buy' to show up): Target "
         "element <button> " + covered +
             ": nothing was clicked\n"},
        // A control that is not shown, or takes no pointer events: its container would take the click.
        {{"web", "click", "#hidden-tool"},
         "Error: Target element <button> takes no pointer input at its centre: it goes to the <div> around it: "
         "nothing was clicked\n"},
        {{"web", "click", "#off-link", "--method", "dom"},
         "Error: Target element <a> takes no pointer input at its centre: it goes to the <div> around it: "
         "nothing was clicked\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = on(tab, c.args);
        args.push_back("--no-fallback");
        EXPECT_EQ(failure(args), c.error) << c.args[1];
    }
    EXPECT_EQ(log_of(tab), "");
    EXPECT_EQ(eval_in(tab, "document.getElementById('email').value"), "");

    // What lets the pointer through to the element is no cover: a part that
    // takes no pointer events (its button is pressed) and a label over its input.
    run_ok(on(tab, {"web", "click", "Go ahead", "--no-fallback"}));
    run_ok(on(tab, {"web", "click", "#agree", "--no-fallback"}));
    EXPECT_EQ(log_of(tab), "go;agree;");
    EXPECT_EQ(eval_in(tab, "document.getElementById('agree').checked"), true);

    // A link that wraps onto a second line: the centre of its box lies between
    // its lines, over its paragraph, so the pointer goes to a line of the link.
    EXPECT_EQ(eval_in(tab, "(() => { const a = document.getElementById('wrapped'); a.scrollIntoView(); "
                           "const b = a.getBoundingClientRect(); return a.getClientRects().length + ' ' + "
                           "document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2).tagName; })()"),
              "2 P");
    for (const char* method : {"auto", "dom"})
        run_ok(on(tab, {"web", "click", "#wrapped", "--method", method, "--no-fallback"}));
    EXPECT_EQ(log_of(tab), "go;agree;wrapped;wrapped;");

    eval_in(tab, "document.getElementById('banner').remove(), 1");
    run_ok(on(tab, {"web", "click", "#buy", "--no-fallback"}));
    EXPECT_EQ(log_of(tab), "go;agree;wrapped;wrapped;buy;");
}

// A disabled control takes no pointer and no choice: clicking it, or the text
// inside it, typing into it would report an effect that never happened;
// choosing from it or giving it files would make a change no user could.
TEST_F(WebFailures, ADisabledControlIsNotClickedTypedIntoChosenFromOrGivenFiles) {
    const web::CdpTab tab = open_tab("disabled.html");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } refused[] = {
        {{"web", "click", "#send"}, "Error: Target element <button> is disabled: nothing was clicked\n"},
        {{"web", "click", "#send", "--method", "dom"}, "Error: Target element <button> is disabled: nothing was clicked\n"},
        {{"web", "click", "#send-label"},
         "Error: Target element <span> lies in a disabled <button>: nothing was clicked\n"},
        {{"web", "type", "#code", "1234"}, "Error: Target element <input> is disabled: nothing was typed\n"},
        // Found by its label, outside or around it: the field is what is disabled.
        {{"web", "type", "1234", "--label", "PIN"},
         "Error: Target element <label> is the label 'PIN' of a disabled <input>: nothing was typed\n"},
        {{"web", "type", "1234", "--label", "Note"},
         "Error: Target element <label> is the label 'Note' of a disabled <textarea>: nothing was typed\n"},
        {{"web", "wait", "--selector", "#send", "--click", "--timeout-ms", "600"},
         "Error: Timed out after 600ms waiting for web condition (an element matching '#send' to show up): Target "
         "element <button> is disabled: nothing was clicked\n"},
        // Disabled by its fieldset, by its group, by itself.
        {{"web", "select", "#size", "--value", "l"}, "Error: Select element '#size' is disabled: nothing was selected\n"},
        {{"web", "select", "#ship", "--value", "Air"}, "Error: Option 'Air' inside '#ship' is disabled: nothing was selected\n"},
        {{"web", "select", "#ship", "--value", "sea"}, "Error: Option 'sea' inside '#ship' is disabled: nothing was selected\n"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args = on(tab, c.args);
        if (c.args[1] != "select") args.push_back("--no-fallback");
        EXPECT_EQ(failure(args), c.error) << joined(c.args);
    }
    const std::filesystem::path file = dir() / "note.txt";
    write_file(file, "note");
    EXPECT_EQ(failure(on(tab, {"web", "upload", "--target", "#attach", "-f", file.string()})),
              "Error: The file input '#attach' is disabled: nothing was uploaded\n");
    EXPECT_EQ(log_of(tab), "");
    EXPECT_EQ(eval_in(tab, "[code.value, size.value, ship.value, attach.files.length]"),
              json::array({"", "s", "post", 0}));

    // What a disabled fieldset holds besides its controls still takes the pointer.
    run_ok(on(tab, {"web", "click", "#help", "--no-fallback"}));
    EXPECT_EQ(log_of(tab), "help;click:help;");
    // Enabled, the same control is clicked.
    eval_in(tab, "document.getElementById('send').disabled = false, 1");
    run_ok(on(tab, {"web", "click", "#send-label", "--no-fallback"}));
    EXPECT_EQ(log_of(tab), "help;click:help;send;click:send-label;");
}

// What a password field holds is read out nowhere: not in the typing's
// answer, the element listing or the refs it stores, and a text search does
// not find the field by it.
TEST_F(WebFailures, APasswordFieldsContentIsNeverReadOut) {
    const web::CdpTab tab = open_tab("form.html");
    const std::string secret = "Hunter2Secret";
    const ProcessResult typed = run_tovak(on(tab, {"web", "type", "input[name=password]", secret, "--no-fallback"}));
    ASSERT_EQ(typed.exit_code, 0) << describe(typed);
    ASSERT_EQ(eval_in(tab, "document.querySelector('input[name=password]').value"), secret);
    EXPECT_EQ(typed.out.find(secret), std::string::npos) << typed.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"web", "tree", "--all", "--no-fallback"},
                                                 std::vector<std::string>{"web", "find", "--text", "Password"}}) {
        const ProcessResult r = run_tovak(on(tab, args));
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        EXPECT_EQ(r.out.find(secret), std::string::npos) << args[1] << ": " << r.out;
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        if (!entry.is_regular_file() || !entry.path().filename().string().starts_with("session")) continue;
        EXPECT_EQ(read_file(entry.path()).find(secret), std::string::npos) << entry.path();
    }
    const std::string err = failure(on(tab, {"web", "click", "--text", secret, "--no-fallback"}));
    EXPECT_EQ(err.rfind("Error: Target element not found in DOM", 0), 0u) << err;
}

TEST_F(WebFailures, TypingNeedsAFieldThatTakesTheText) {
    const web::CdpTab tab = open_tab("targets.html");
    const struct {
        const char* target;
        const char* text;
        const char* error;  // the start of the error line; none: typed
        const char* check;  // an expression whose value is `value` afterwards
        const char* value;
        bool clear = false;
    } cases[] = {
        {"#para", "hello",
         "Error: Target element <p> takes no text: after the click the focus is on <body>, no input, text area or "
         "editable element\n",
         "document.getElementById('para').textContent", "A plain paragraph"},
        {"#item", "hello", "Error: Target element <li> takes no text", "document.getElementById('item').textContent",
         "A list item"},
        {"#fixed", "hello",
         "Error: Target element <input> takes no text: after the click the focus is on a read-only, disabled or "
         "non-text <input>\n",
         "document.getElementById('fixed').value", "fixed"},
        {"#digits", "abc", "Error: The text did not reach the <input> field: its content did not change\n",
         "document.getElementById('digits').value", ""},
        {"#digits", "42", nullptr, "document.getElementById('digits').value", "42"},
        {"#refusing", "abc", "Error: The text did not reach the <input> field: its content did not change\n",
         "document.getElementById('refusing').value", ""},
        {"#field", "plain", nullptr, "document.getElementById('field').value", "plain"},
        // The focus already on the target, or on the control of the label that
        // is the target, or on the editable element the target lies in: the
        // click chose it again.
        {"#field", " again", nullptr, "document.getElementById('field').value", "plain again"},
        // A button that keeps the focus where it was: the field the focus
        // stayed on is not the target's.
        {"#keep", "DROP",
         "Error: Target element <button> did not take the focus: it stayed on another <input>; nothing was typed\n",
         "document.getElementById('field').value", "plain again"},
        {"#named-label", "Ada", nullptr, "document.getElementById('named').value", "Ada"},
        {"#named-label", " Byron", nullptr, "document.getElementById('named').value", "Ada Byron"},
        {"#area", "two words", nullptr, "document.getElementById('area').value", "two words"},
        {"#editable", " more", nullptr, "document.getElementById('editable').textContent", "Edit here more"},
        {"#bold", "X", nullptr, "document.getElementById('editable').textContent.replace('X', '')", "Edit here more"},
        // --clear on an editable element: the text replaces its content, the
        // same text too; one that the page takes out again did not arrive.
        {"#editable", "new text", nullptr, "document.getElementById('editable').textContent", "new text", true},
        {"#editable", "new text", nullptr, "document.getElementById('editable').textContent", "new text", true},
        {"#refusing-editable", "abc", "Error: The text did not reach the <div> field: its content was left empty\n",
         "document.getElementById('refusing-editable').textContent", "", true},
        {"#swap", "swapped", nullptr, "document.getElementById('swapped').value", "swapped"},
        {"#code1", "7", nullptr, "document.getElementById('code1').value + document.activeElement.id", "7code2"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"web", "type", c.target, c.text};
        if (c.clear) args.push_back("--clear");
        if (c.error) {
            // No desktop fallback either: it would type into the same place.
            const std::string err = failure(on(tab, args));
            EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.target << ": " << err;
        } else {
            args.push_back("--no-fallback");
            const json r = run_ok(on(tab, args));
            EXPECT_EQ(r["backend"], "cdp") << c.target;
        }
        EXPECT_EQ(eval_in(tab, c.check), c.value) << c.target;
    }
}

// A field inside a frame of another origin is checked as any other: in a
// world of tovak's own when the frame shares the page's process, through the
// frame's own target when it has a process of its own. A button that leaves
// the focus in such a frame's field sends no text there.
TEST_F(WebFailures, TypingIntoAFrameOfAnotherOriginIsChecked) {
    const web::CdpTab tab = open_tab("typing_frames.html");
    // Both ways in are taken only if the other site's frame is a target of its own.
    web::CdpSession browser = web::cdp_connect_bare(web::fetch_cdp_version(port_)["webSocketDebuggerUrl"]);
    const json targets = web::cdp_call(browser, "Target.getTargets", json::object(), std::chrono::seconds(5));
    std::set<std::string> frame_targets;
    for (const auto& t : targets["targetInfos"]) {
        if (t["type"] == "iframe") frame_targets.insert(t["url"].get<std::string>().substr(0, 16));
    }
    ASSERT_EQ(frame_targets, std::set<std::string>{"http://localhost"});
    const struct {
        const char* frame;
        const char* error;  // the start of the error line; none: typed
        const char* value;  // the field's content as the frame posted it
    } cases[] = {
        {"#site", nullptr, "typed"},
        {"#keep",
         "Error: Target element <button> did not take the focus: it stayed on another <iframe>; nothing was typed\n",
         "undefined"},
        {"#other", nullptr, "typed"},
        {"#refusing", "Error: The text did not reach the <input> field: its content did not change\n", ""},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> args = on(tab, {"web", "type", c.frame, "typed", "--clear", "--no-fallback"});
        if (c.error) {
            EXPECT_EQ(failure(args), c.error) << c.frame;
        } else {
            EXPECT_EQ(run_ok(args)["backend"], "cdp") << c.frame;
        }
        const std::string name = std::string(c.frame).substr(1);
        EXPECT_EQ(eval_in(tab, "String(window.typed['" + name + "'])"), c.value) << c.frame;
    }
    EXPECT_EQ(eval_in(tab, "window.typed.site"), "typed");
}

TEST_F(WebFailures, ClickByTextNeedsAnElementThatShowsIt) {
    const web::CdpTab tab = open_tab("targets.html");
    const struct {
        const char* text;
        const char* error;  // none: clicked
        const char* log;
    } cases[] = {
        // Held only by the page's script, or spread over two elements: the
        // page as a whole shows it, no element does.
        {"Launch sequence", "Error: Target element not found in DOM: no visible element shows 'Launch sequence'\n", ""},
        {"Alpha Beta", "Error: Target element not found in DOM: no visible element shows 'Alpha Beta'\n", ""},
        {"alpha", nullptr, "click:span;"},
        {"Shadow press", nullptr, "click:span;shadow;click:button;"},
    };
    for (const auto& c : cases) {
        if (c.error) {
            EXPECT_EQ(failure(on(tab, {"web", "click", "--text", c.text, "--no-fallback"})), c.error);
        } else {
            run_ok(on(tab, {"web", "click", "--text", c.text, "--no-fallback"}));
        }
        EXPECT_EQ(log_of(tab), c.log) << c.text;
    }
}

TEST_F(WebFailures, RefsReachTheirOwnElementInsideShadowRoots) {
    const web::CdpTab tab = open_tab("targets.html");
    const std::string press = ref_of(tab, "text", "Shadow press");
    const std::string field = ref_of(tab, "placeholder", "Shadow field");
    // Their selectors alone ("button", "input") name light elements of the page first.
    const json stored = session_json()["web_refs"][press];
    EXPECT_EQ(stored["selector"], "button");
    EXPECT_EQ(stored["scope_path"], json::parse(R"([{"shadow": "#host"}])"));

    run_ok(on(tab, {"web", "click", press, "--no-fallback"}));
    run_ok(on(tab, {"web", "click", press, "--method", "dom", "--no-fallback"}));
    const json typed = run_ok(on(tab, {"web", "type", field, "in the shadow", "--no-fallback"}));
    EXPECT_EQ(typed["element"]["tag"], "input");
    EXPECT_EQ(log_of(tab), "shadow;click:button;shadow;click:button;click:input;");
    EXPECT_EQ(eval_in(tab, "[document.getElementById('host').shadowRoot.querySelector('input').value, "
                           "document.getElementById('field').value]"),
              json::array({"in the shadow", ""}));
}

TEST_F(WebFailures, ARefThatNoLongerNamesOneElementFails) {
    const web::CdpTab tab = open_tab("targets.html");
    const std::string go = ref_of(tab, "text", "Go");
    const std::string press = ref_of(tab, "text", "Shadow press");
    const struct {
        const char* change;
        std::string ref;
        std::string error;
    } cases[] = {
        {"document.getElementById('rows').insertAdjacentHTML('afterbegin', "
         "'<div class=\"row\"><button name=\"go\">Go</button></div>')",
         go,
         "Error: Target element not found in DOM: 2 elements now look like the one " + go +
             " was bound to (button 'Go'); run `tovak web tree` again\n"},
        {"document.getElementById('host').shadowRoot.querySelector('button').textContent = 'Renamed'", press,
         "Error: Target element not found in DOM: the page no longer holds the element " + press +
             " was bound to (button 'Shadow press'); run `tovak web tree` again\n"},
    };
    for (const auto& c : cases) {
        eval_in(tab, c.change);
        // Without --no-fallback: the stored place on the screen is not clicked instead.
        EXPECT_EQ(failure(on(tab, {"web", "click", c.ref})), c.error);
        EXPECT_EQ(log_of(tab), "");
    }
}

// A selector the page cannot parse is the caller's to mend: no route can use
// it, so each command fails naming it rather than reading or scrolling the
// whole window, or typing wherever the focus is, through the desktop.
TEST_F(WebFailures, ASelectorThePageCannotParseFailsNamingIt) {
    const web::CdpTab tab = open_tab("targets.html");
    const std::filesystem::path file = dir() / "note.txt";
    write_file(file, "note");
    const std::vector<std::vector<std::string>> commands{
        {"web", "text", "--selector", "div["},
        {"web", "scroll", "down", "--selector", "div["},
        {"web", "click", "--selector", "div["},
        {"web", "type", "--selector", "div[", "kittens"},
        {"web", "wait", "--selector", "div[", "--text", "Sign in", "--timeout-ms", "600"},
        {"web", "select", "div[", "--value", "x"},
        {"web", "upload", "--target", "div[", "-f", file.string()},
    };
    for (const auto& args : commands) {
        const std::string err = failure(on(tab, args));
        EXPECT_EQ(err.rfind("Error: Invalid CSS selector 'div[': ", 0), 0u) << joined(args) << "\n" << err;
        EXPECT_EQ(err.find("desktop fallback"), std::string::npos) << joined(args) << "\n" << err;
    }
    EXPECT_EQ(log_of(tab), "");
}

// With the desktop fallback allowed and failing as well (there is no desktop
// here), the error still leads with what went wrong in the page.
TEST_F(WebFailures, TheDevToolsCauseLeadsWhenTheFallbackFailsToo) {
    const web::CdpTab tab = open_tab("targets.html");
    std::string err = failure(on(tab, {"web", "click", "--text", "Nothing shows this"}));
    EXPECT_EQ(err.rfind("Error: Target element not found in DOM: no visible element shows 'Nothing shows this'; "
                        "desktop fallback: ",
                        0),
              0u)
        << err;
    // A dialog the page opened before any command ran.
    eval_in(tab, "setTimeout(() => alert('Stop here'), 0); 1");
    err = failure(on(tab, {"web", "text"}));
    EXPECT_EQ(err.rfind("Error: JS dialog blocking page (type=alert", 0), 0u) << err;
    EXPECT_NE(err.find("Stop here"), std::string::npos) << err;
    EXPECT_NE(err.find("; desktop fallback: "), std::string::npos) << err;
    run_ok(on(tab, {"web", "dialog", "accept"}));
    EXPECT_EQ(log_of(tab), "");
}

// The test owns the browser that the switch must not lose.
TEST_F(WebFailures, ShowWithoutABrowserToStartKeepsTheRunningOne) {
    HeadlessChromium browser;
    ASSERT_NE(browser.port(), 0);
    const std::string port = std::to_string(browser.port());
    web::open_new_tab(browser.port(), page_url());
    const std::set<std::string> before = tab_ids(browser.port());
    write_file(dir() / "a-file", "");
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"web", "show", "--browser", (dir() / "no-browser-here").string()},
         "Error: Requested browser executable '" + (dir() / "no-browser-here").string() + "' not found\n"},
        {{"web", "visible", "toggle", "--browser", "no-such-browser-program"},
         "Error: Requested browser executable 'no-such-browser-program' not found\n"},
        {{"web", "show", "--browser", kChromium, "--profile-dir", (dir() / "a-file" / "profile").string()},
         "Error: Cannot create browser profile folder '" + (dir() / "a-file" / "profile").string() + "': "},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", port});
        const std::string err = failure(args);
        EXPECT_EQ(err.rfind(c.error, 0), 0u) << err;
        EXPECT_EQ(tab_ids(browser.port()), before) << args[1];
    }
}

}  // namespace
}  // namespace tovak::test
