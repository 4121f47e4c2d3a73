// Page actions against a real headless Chromium: dialogs answered by a later
// process, uploads, option choice.
#include <gtest/gtest.h>

#include <algorithm>

#include "browser/browser_fixture.h"
#include "text.h"

namespace tovak::test {
namespace {

using nlohmann::json;

class WebActions : public WebBrowser {
protected:
    std::vector<std::string> on(const web::CdpTab& tab, std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port_text(), "--tab", tab.id});
        return args;
    }
    static json eval(const web::CdpTab& tab, const std::string& expression) { return eval_in(tab, expression); }
};

TEST_F(WebActions, DialogsAreAnsweredByALaterProcess) {
    const web::CdpTab tab = open_tab("actions.html");
    const size_t pages_before = page_targets_seen_by_a_new_client().size();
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
        const json clicked = run_ok(on(tab, {"web", "click", std::string("#") + c.button, "--no-fallback"}));
        EXPECT_EQ(clicked["backend"], "cdp");
        // Another command on the tab fails at once with the dialog instead of waiting on the page
        // (its own time, without the process start, is far below the 12 s read limit).
        const ProcessResult blocked = run_tovak(on(tab, {"--json", "web", "eval", "1+1"}));
        EXPECT_EQ(blocked.exit_code, 1);
        const json failure = parse_output(blocked);
        EXPECT_EQ(failure["error"].get<std::string>().rfind(std::string("JS dialog blocking page (type=") + c.type, 0),
                  0u)
            << describe(blocked);
        EXPECT_LT(failure["elapsed_ms"].get<double>(), 4000.0);

        std::vector<std::string> args{"web", "dialog"};
        args.insert(args.end(), c.answer.begin(), c.answer.end());
        const json r = run_ok(on(tab, args));
        EXPECT_EQ(r["dialog"]["type"], c.type);
        EXPECT_EQ(r["target_id"], tab.id);
        EXPECT_EQ(eval(tab, c.check), c.expect);
    }
    EXPECT_EQ(run_ok(on(tab, {"web", "eval", "1+1"}))["value"], 2);
    // Answering dialogs added no page to the browser.
    EXPECT_EQ(page_targets_seen_by_a_new_client().size(), pages_before);
    // A dialog that opens as the pointer comes over the element stops the
    // click before its press: nothing was clicked, and the command says so.
    const ProcessResult hovered = run_tovak(on(tab, {"web", "click", "#hover", "--no-fallback"}));
    EXPECT_EQ(hovered.err,
              "Error: JS dialog blocking page (type=alert, message=\"Hovered\"): handle with `tovak web dialog accept` "
              "or `tovak web dialog dismiss`\n")
        << describe(hovered);
    run_ok(on(tab, {"web", "dialog", "accept"}));
    EXPECT_EQ(eval(tab, "String(window.hoverClicked)"), "undefined");
    // With no dialog open the browser's bare error is said in words.
    for (const char* word : {"accept", "dismiss"}) {
        const ProcessResult none = run_tovak(on(tab, {"web", "dialog", word}));
        EXPECT_EQ(none.err, std::string("Error: CDP error (-32602) in Page.handleJavaScriptDialog: No dialog is "
                                        "showing: the tab 'Tovak Actions Page' has no JavaScript dialog (alert, confirm or "
                                        "prompt) open that tovak can answer; nothing was ") +
                                (word == std::string("accept") ? "accepted" : "dismissed") + "\n")
            << describe(none);
    }
}

TEST_F(WebActions, UploadsAndOptions) {
    const web::CdpTab tab = open_tab("actions.html");
    write_file(dir() / "a b.txt", "one");
    write_file(dir() / "second.csv", "two");
    json r = run_ok(on(tab, {"web", "upload", "--target", " #files ", "-f", (dir() / "a b.txt").string(),
                             (dir() / "second.csv").string()}));
    EXPECT_EQ(r["attached_count"], 2);
    EXPECT_EQ(r["selector"], "#files");
    EXPECT_EQ(eval(tab, "document.getElementById('picked').textContent"), "a b.txt,second.csv");

    // The page's change handler ran once, on the browser's own event.
    EXPECT_EQ(eval(tab, "window.fileChanges"), 1);

    // Only the input asked for takes files; a file that is not there is
    // refused before it could arrive as an empty one.
    const std::string second = (dir() / "second.csv").string();
    const struct {
        std::vector<std::string> args;
        std::string error;  // the start of the error line
    } refused[] = {
        {{"--target", "#nothing", "-f", second}, "Error: No matching file input found for selector '#nothing'\n"},
        // Not a file input: the browser would only say "Node is not a file input element".
        {{"--target", "#name", "-f", second},
         "Error: The <input type=text> that '#name' names is no file input (<input type=\"file\">): nothing was "
         "uploaded; name the page's file input with --target, or leave --target out to use the first one\n"},
        {{"--target", "#submit", "-f", second}, "Error: The <button> that '#submit' names is no file input"},
        {{"--target", "#single", "-f", second, second},
         "Error: The file input '#single' holds 1 of the 2 files (one file only, unless it is marked `multiple`)\n"},
        {{"--target", "#files", "-f", (dir() / "gone.txt").string()}, "Error: Cannot upload '"},
    };
    for (const auto& c : refused) {
        std::vector<std::string> args{"web", "upload"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult bad = run_tovak(on(tab, args));
        EXPECT_EQ(bad.exit_code, 1);
        EXPECT_EQ(bad.err.rfind(c.error, 0), 0u) << describe(bad);
    }
    EXPECT_EQ(eval(tab, "document.getElementById('picked').textContent"), "a b.txt,second.csv");
    EXPECT_EQ(eval(tab, "window.fileChanges"), 1);

    r = run_ok(on(tab, {"web", "select", "#plan", "--value", "pro"}));
    EXPECT_EQ(r["result"], (json{{"found", true}, {"matched", true}, {"value", "pro"}, {"text", "Professional"}}));
    r = run_ok(on(tab, {"web", "select", "#plan", "--value", "Team plan"}));
    EXPECT_EQ(r["result"]["value"], "team");
    EXPECT_EQ(r["result"]["text"], "Team plan");
    EXPECT_EQ(eval(tab, "document.getElementById('log').textContent"), "plan=pro;plan=team;");
    // A whole text, in any case, wins over an earlier text that holds it.
    eval(tab, "document.body.insertAdjacentHTML('beforeend', '<select id=\"country\"><option value=\"KP\">North "
              "Korea</option><option value=\"KR\">Korea</option></select>'), 1");
    EXPECT_EQ(run_ok(on(tab, {"web", "select", "#country", "--value", "korea"}))["result"]["value"], "KR");

    const struct {
        std::vector<std::string> args;
        std::string error;  // the start of the error line
    } errors[] = {
        {{"#plan", "--value", "gold"}, "Error: Option 'gold' not found inside '#plan'\n"},
        // A part that several texts share names none of them.
        {{"#plan", "--value", "R"}, "Error: Option 'R' matches several options inside '#plan': Free tier, Professional\n"},
        {{"#missing", "--value", "x"}, "Error: Select element '#missing' not found\n"},
        // An element without options is no list to choose from.
        {{"#name", "--value", "x"},
         "Error: Option 'x' not found inside '#name': the <input> it names is no list with options (<select>); a list "
         "the page draws itself opens with `tovak web click` on it, and its option is clicked the same way\n"},
        {{"#mouse", "--value", "x"}, "Error: Option 'x' not found inside '#mouse': the <button> it names is no list"},
    };
    for (const auto& e : errors) {
        std::vector<std::string> args{"web", "select"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        const std::string err = run_tovak(on(tab, args)).err;
        EXPECT_EQ(err.rfind(e.error, 0), 0u) << err;
    }
    // An unknown ref goes to the page as a selector, which it rejects.
    const ProcessResult bad = run_tovak(on(tab, {"web", "select", "@w9", "--value", "x"}));
    EXPECT_TRUE(bad.err.starts_with("Error: Invalid CSS selector '@w9': Browser JS error: SyntaxError")) << describe(bad);
}

// The selector and the value reach the page as the texts they are: quotes,
// backslashes and a closing script tag neither end the string nor run.
TEST_F(WebActions, SelectTakesSelectorAndValueAsLiterals) {
    const web::CdpTab tab = open_tab("actions.html");
    const std::vector<std::string> values{"x'</script>\"\\", "\"); window.hacked = 1; (\"", "it's `${1+1}`"};
    json setup = json::array();
    for (const auto& v : values) setup.push_back(v);
    eval(tab, "(() => { const s = document.createElement('select'); s.name = 'a\"b\\\\c'; "
              "s.addEventListener('change', () => { window.changed = (window.changed || 0) + 1; }); "
              "for (const v of ['none', ..." + setup.dump() + "]) { const o = document.createElement('option'); "
              "o.value = v; o.textContent = 'option ' + v; s.appendChild(o); } document.body.appendChild(s); })()");
    const std::string selector = R"(select[name="a\"b\\c"])";
    for (const auto& v : values) {
        const json r = run_ok(on(tab, {"web", "select", selector, "--value", v}));
        EXPECT_EQ(r["result"]["value"], v);
        EXPECT_EQ(r["result"]["text"], "option " + v);
        EXPECT_EQ(eval(tab, "document.querySelector(" + json(selector).dump() + ").value"), v);
    }
    EXPECT_EQ(eval(tab, "[window.changed, typeof window.hacked]"), json::array({3, "undefined"}));
}

// A ref names the <select> the listing found inside a frame or a shadow root;
// the top document's <select> with the same selector is left alone.
TEST_F(WebActions, SelectByRefActsInTheFrameOrShadowRootOfItsElement) {
    const web::CdpTab tab = open_tab("actions.html");
    const std::string make = "const s = d.createElement('select'); s.id = 'plan'; "
                             "s.innerHTML = '<option value=\"x\">Other</option><option value=\"pro\">Inner "
                             "pro</option>';";
    eval(tab, "(() => { const d = document.getElementById('frame').contentDocument; " + make +
                  " d.body.append(s); return 1; })()");
    eval(tab, "(() => { const d = document; " + make +
                  " document.getElementById('host').shadowRoot.append(s); return 1; })()");
    const json tree = run_ok(on(tab, {"web", "tree", "--no-fallback"}));
    std::string in_frame, in_shadow;
    for (const auto& e : tree["elements"]) {
        if (e["tag"] != "select") continue;
        if (e["in_iframe"] == true) in_frame = e["ref"];
        if (e["in_shadow"] == true) in_shadow = e["ref"];
    }
    ASSERT_FALSE(in_frame.empty() || in_shadow.empty()) << tree.dump(1);

    const struct {
        const std::string& ref;
        std::string value_there;
    } cases[] = {
        {in_frame, "document.getElementById('frame').contentDocument.getElementById('plan').value"},
        {in_shadow, "document.getElementById('host').shadowRoot.getElementById('plan').value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ref);
        const json r = run_ok(on(tab, {"web", "select", c.ref, "--value", "pro"}));
        EXPECT_EQ(r["result"]["text"], "Inner pro") << r.dump();
        EXPECT_EQ(eval(tab, c.value_there), "pro");
        EXPECT_EQ(eval(tab, "document.getElementById('plan').value"), "free");
    }
    EXPECT_EQ(eval(tab, "document.getElementById('log').textContent"), "");

    // The element gone: the ref is refused, not sent to another <select>.
    eval(tab, "document.getElementById('host').shadowRoot.getElementById('plan').remove(), 1");
    const ProcessResult gone = run_tovak(on(tab, {"web", "select", in_shadow, "--value", "pro"}));
    EXPECT_EQ(gone.exit_code, 1);
    EXPECT_NE(gone.err.find("Select element '"), std::string::npos) << describe(gone);
    EXPECT_EQ(eval(tab, "document.getElementById('plan').value"), "free");
}

TEST_F(WebActions, FillsAFormByLabelPlaceholderSelectorAndRef) {
    const web::CdpTab tab = open_tab("actions.html");
    const std::string exact = "He said \"héllo\" \\ 한글 </script>";
    json r = run_ok(on(tab, {"web", "type", "Full name", "Ada Lovelace", "--no-fallback"}));
    EXPECT_EQ(r["backend"], "cdp");
    EXPECT_EQ(r["method"], "Input.insertText");
    EXPECT_EQ(r["typed_chars"], 12);
    run_ok(on(tab, {"web", "type", "--placeholder", "Search the site", "kittens", "--no-fallback"}));
    r = run_ok(on(tab, {"web", "type", "#notes", exact, "--no-fallback"}));
    EXPECT_EQ(r["typed_chars"], 30);
    EXPECT_EQ(r["element"]["tag"], "textarea");

    // A ref bound by `web find`; --clear replaces what the input held.
    eval(tab, "document.getElementById('nick').value = 'old'");
    const json found = run_ok(on(tab, {"web", "find", "--selector", "nick"}));
    ASSERT_EQ(found["count"], 1) << found.dump(2);
    const std::string ref = found["matches"][0]["ref"];
    r = run_ok(on(tab, {"web", "type", ref, "Ziggy", "--clear", "--no-fallback"}));
    EXPECT_EQ(r["clear"], true);

    // --enter submits the form the input belongs to.
    r = run_ok(on(tab, {"web", "type", "ada@example.com", "--label", "Email address", "--enter", "--no-fallback"}));
    EXPECT_EQ(r["press_enter"], true);

    EXPECT_EQ(eval(tab, "JSON.stringify(['name', 'search', 'notes', 'nick', 'email', 'submitted'].map((id) => { "
                        "const el = document.getElementById(id); return 'value' in el ? el.value : el.textContent; }))"),
              json::array({"Ada Lovelace", "kittens", exact, "Ziggy", "ada@example.com", "submitted ada@example.com"})
                  .dump());

    const ProcessResult missing = run_tovak(on(tab, {"web", "type", "hello", "--no-fallback"}));
    EXPECT_EQ(missing.err, "Error: Target input element not found in DOM\n") << describe(missing);
}

TEST_F(WebActions, ClicksInFramesShadowRootsAndWithEveryButton) {
    const web::CdpTab tab = open_tab("actions.html");
    const std::vector<std::vector<std::string>> clicks{
        {"Frame button"},
        {"Frame button", "--method", "dom"},
        {"--text", "Shadow button"},
        {"Counter", "--index", "1"},
        {"#mouse"},
        {"#mouse", "--double"},
        {"#mouse", "--button", "R"},
        {"#mouse", "--method", "DOM"},
    };
    for (const auto& c : clicks) {
        std::vector<std::string> args{"web", "click"};
        args.insert(args.end(), c.begin(), c.end());
        args.push_back("--no-fallback");
        const json r = run_ok(on(tab, args));
        EXPECT_EQ(r["backend"], "cdp") << c[0];
        EXPECT_EQ(r["element"]["found"], true) << c[0];
    }
    EXPECT_EQ(eval(tab, "document.getElementById('log').textContent"),
              "frame;frame;shadow;c2;click1;click2;dblclick;context;click0;");

    const json r = run_ok(on(tab, {"web", "click", "#mouse", "--button", "MIDDLE", "--no-fallback"}));
    const double click_in_front = r["elapsed_ms"];
    EXPECT_EQ(r["button"], "middle");
    EXPECT_TRUE(r["stored_ref"].is_null());
    const ProcessResult missing = run_tovak(on(tab, {"web", "click", "Nothing like this", "--no-fallback"}));
    EXPECT_EQ(missing.err, "Error: Target element not found in DOM: no visible element shows 'Nothing like this'\n")
        << describe(missing);

    // A tab behind another takes typing and clicks at once too: a wait on the
    // page's throttled timers or frames would add a second or more to each. The
    // bound grows with what the same commands take in a tab in front (the
    // slower of the two), as a loaded machine slows both.
    const double in_front = std::max(
        click_in_front,
        run_ok(on(tab, {"web", "type", "#nick", "Front", "--clear", "--no-fallback"}))["elapsed_ms"].get<double>());
    const web::CdpTab behind = open_tab("actions.html");
    eval(behind, "document.getElementById('nick').value = 'old'");
    for (const auto& args : std::vector<std::vector<std::string>>{{"web", "type", "#nick", "Behind", "--clear"},
                                                                   {"web", "click", "#mouse"}}) {
        open_tab("page.html");  // now in front
        ASSERT_EQ(eval(behind, "document.visibilityState"), "hidden");
        std::vector<std::string> command = args;
        command.push_back("--no-fallback");
        EXPECT_LT(run_ok(on(behind, command))["elapsed_ms"].get<double>(), std::max(2500.0, 3 * in_front))
            << args[1] << " (in front: " << in_front << " ms)";
    }
    EXPECT_EQ(eval(behind, "document.getElementById('nick').value + ' ' + document.getElementById('log').textContent"),
              "Behind click1;");
}

TEST_F(WebActions, WaitsForContentToComeAndGo) {
    const web::CdpTab tab = open_tab("actions.html");
    run_ok(on(tab, {"web", "click", "Start timer", "--no-fallback"}));
    json r = run_ok(on(tab, {"web", "wait", "--text", "Arrived late", "--timeout-ms", "8000", "--no-fallback"}));
    EXPECT_EQ(r["matched"], true);
    EXPECT_EQ(r["element"]["text"], "Arrived late");
    EXPECT_EQ(r["clicked"], false);
    r = run_ok(on(tab, {"web", "wait", "--selector", "#soon", "--gone", "--click", "--no-fallback"}));
    EXPECT_EQ(r["gone"], true);
    EXPECT_EQ(r["clicked"], false);
    EXPECT_EQ(r["element"], (json{{"found", false}}));

    const auto start = std::chrono::steady_clock::now();
    const ProcessResult late =
        run_tovak(on(tab, {"web", "wait", "--text", "Never shown", "--timeout-ms", "300", "--no-fallback"}));
    EXPECT_EQ(late.err,
              "Error: Timed out after 300ms waiting for web condition (the text 'Never shown' to show up): the page "
              "never met it; see what it shows with `tovak web text` or `tovak web screenshot`, or wait longer with "
              "--timeout-ms\n")
        << describe(late);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // The time-out names what it waited for.
    const ProcessResult stays = run_tovak(
        on(tab, {"web", "wait", "--selector", "#late", "--text", "Arrived", "--gone", "--timeout-ms", "0", "--no-fallback"}));
    EXPECT_EQ(stays.err.rfind("Error: Timed out after 0ms waiting for web condition (an element matching '#late' with "
                              "the text 'Arrived' to go): the page never met it",
                              0),
              0u)
        << describe(stays);
}

// A desktop pointer command on a page element of a headless browser has no
// point of the screen to go to: it fails, and says to use the web command.
TEST_F(WebActions, PointerCommandsOnRefsOfAHeadlessBrowserFail) {
    const web::CdpTab tab = open_tab("actions.html");
    const json tree = run_ok(on(tab, {"web", "tree"}));
    ASSERT_GE(tree["count"].get<int>(), 1);
    const std::string refusal = "Page element @w1 belongs to a browser (DevTools port " + port_text() +
                                ") that is headless and has no window on this desktop, so its point on the screen "
                                "holds something else: act on it with the `web` commands, which reach the page "
                                "itself (`tovak web click @w1`), or `tovak web show` to see the browser";
    for (const char* command : {"click", "double-click", "right-click", "middle-click"}) {
        const ProcessResult r = run_tovak({"mouse", command, "@w1"});
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.err, "Error: " + refusal + "\n") << command;
    }
    const ProcessResult batch = run_tovak({"batch", "run", R"([{"op": "mouse.move", "target": "w1"}])", "--json"});
    EXPECT_EQ(batch.exit_code, 1) << describe(batch);
    EXPECT_EQ(parse_output(batch)["results"][0]["error"], refusal) << batch.out;
    EXPECT_EQ(eval(tab, "document.getElementById('log').textContent"), "");
}

TEST_F(WebActions, BatchesOfWebAndDesktopSteps) {
    const web::CdpTab tab = open_tab("actions.html");
    json r = run_ok(on(tab, {"web", "batch", "--steps", R"([
        {"action": "fill", "selector": "#name", "text": "Grace"},
        {"action": "Click", "selector": "#mouse"},
        {"action": "select", "target": "#plan", "value": "Team"},
        {"action": "wait", "ms": 5},
        {"action": "tree", "max": 3},
        {"action": "eval", "expression": "[document.getElementById('name').value, document.getElementById('log').textContent]"}
    ])"}));
    EXPECT_EQ(r["completed_steps"], 6);
    EXPECT_EQ(r["results"][1]["action"], "click");
    EXPECT_EQ(r["results"][3]["result"], (json{{"slept_ms", 5}}));
    EXPECT_LE(r["results"][4]["result"]["count"].get<int>(), 3);
    EXPECT_EQ(r["results"][5]["result"]["value"], json::array({"Grace", "click1;plan=team;"}));

    // A failing step ends the web batch with its own error; earlier steps stay done.
    const ProcessResult failed = run_tovak(on(tab, {"web", "batch", "--steps", R"([
        {"action": "fill", "selector": "#name", "text": "Hopper", "clear": false},
        {"action": "click", "selector": "#no-such-thing"},
        {"action": "eval", "expression": "1"}])"}));
    EXPECT_EQ(failed.err, "Error: Target element not found in DOM: no element matches '#no-such-thing'\n")
        << describe(failed);
    EXPECT_EQ(eval(tab, "document.getElementById('name').value"), "GraceHopper");

    // A dialog step without its answer word answers nothing: the confirm is
    // still there for the step that says how to answer it.
    run_ok(on(tab, {"web", "click", "#confirm", "--no-fallback"}));
    const struct {
        const char* step;
        const char* error;
    } unanswered[] = {
        {R"({"action": "dialog", "accept": false})", "Step 0 (dialog) missing 'dialog_action' or 'value'"},
        {R"({"action": "dialog", "value": null})",
         R"(Step 0 (dialog) 'value' must be a string such as "accept" or "dismiss")"},
        {R"({"action": "dialog", "dialog_action": true, "value": "accept"})",
         R"(Step 0 (dialog) 'dialog_action' must be a string such as "accept" or "dismiss")"},
    };
    for (const auto& c : unanswered) {
        const ProcessResult refused = run_tovak(on(tab, {"web", "batch", "--steps", std::string("[") + c.step + "]"}));
        EXPECT_EQ(refused.err, "Error: " + std::string(c.error) + "\n") << describe(refused);
    }
    r = run_ok(on(tab, {"web", "batch", "--steps", R"([{"action": "dialog", "value": "dismiss"}])"}));
    EXPECT_EQ(r["results"][0]["result"]["dialog"]["message"], "Delete it?");
    EXPECT_EQ(eval(tab, "window.confirmed"), false);

    // A desktop batch mixes web steps with desktop ones.
    const std::string where = R"(, "port": )" + port_text() + R"(, "tab": ")" + tab.id + R"(")";
    r = run_ok({"batch", "run", R"([{"op": "web.type", "selector": "#nick", "text": "Bo")" + where + R"(},
        {"op": "sleep", "ms": 5},
        {"op": "web.click", "target": "Counter")" + where + R"(},
        {"op": "web.eval", "script": "document.getElementById('nick').value + document.getElementById('log').textContent")" +
                    where + R"(}])"});
    EXPECT_EQ(r["completed"], true) << r.dump(2);
    EXPECT_EQ(r["results"][3]["result"]["value"], "Boclick1;plan=team;c1;");
}

}  // namespace
}  // namespace tovak::test
