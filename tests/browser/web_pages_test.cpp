// Opening pages, element listings with @wN refs, the locate script, page text,
// scrolling and history against a real headless Chromium and the fixture site.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "browser/browser_fixture.h"
#include "loopback_server.h"
#include "core/web/page_scripts.h"
#include "core/web/prefetch.h"
#include "text.h"
#include "unit/error_text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const json* element_with(const json& elements, const std::string& key, const std::string& value) {
    for (const auto& e : elements) {
        if (e.value(key, "") == value) return &e;
    }
    return nullptr;
}

TEST_F(WebBrowser, TreeCollectsFramesShadowRootsAndBindsRefs) {
    const web::CdpTab tab = open_tab("form.html");
    const std::string globals = "Object.getOwnPropertyNames(window).length";
    const json globals_before = eval_in(tab, globals);
    const size_t targets_before = page_targets_seen_by_a_new_client().size();
    const json r = run_ok({"web", "tree", "--port", port_text(), "--tab", tab.id, "--no-fallback"});
    EXPECT_EQ(r["backend"], "cdp");
    EXPECT_EQ(r["title"], "Tovak Form");
    EXPECT_EQ(r["target_id"], tab.id);
    EXPECT_EQ(r["cross_origin_iframes"], 1);
    const json& elements = r["elements"];
    EXPECT_EQ(r["count"], elements.size());

    // Interactive elements only: no headings or labels, nothing hidden.
    std::set<std::string> texts;
    for (const auto& e : elements) {
        EXPECT_TRUE(e["interactive"].get<bool>()) << e.dump();
        texts.insert(e["text"].get<std::string>());
    }
    for (const char* absent : {"Sign in to Tovak", "Invisible", "No target", "Hidden by style", "Email"}) {
        EXPECT_EQ(texts.count(absent), 0u) << absent;
    }

    const json* email = element_with(elements, "selector", "#email");
    ASSERT_NE(email, nullptr) << elements.dump(1);
    EXPECT_EQ((*email)["input_type"], "email");
    EXPECT_EQ((*email)["placeholder"], "you@example.com");
    const json* remember = element_with(elements, "selector", "[data-testid=\"remember\"]");
    ASSERT_NE(remember, nullptr);
    EXPECT_EQ((*remember)["checked"], true);
    EXPECT_NE(element_with(elements, "selector", "input[name=\"password\"]"), nullptr);
    EXPECT_NE(element_with(elements, "selector", "textarea[aria-label=\"Comment box\"]"), nullptr);
    const json* toggle = element_with(elements, "text", "Toggle");
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ((*toggle)["role"], "button");
    EXPECT_EQ((*toggle)["checked"], true);  // aria-pressed
    const json* link = element_with(elements, "text", "Rows");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ((*link)["href"], "rows.html");

    // The button inside the open shadow root, with a selector valid in that root.
    const json* shadow = element_with(elements, "text", "Shadow action");
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ((*shadow)["in_shadow"], true);
    EXPECT_EQ((*shadow)["selector"], "button");
    EXPECT_EQ((*shadow)["scope_path"], json::parse(R"([{"shadow": "#host"}])"));
    EXPECT_FALSE((*email).contains("scope_path"));

    // The same-origin frame at (100, 600) of the page, its button at (10, 20) inside.
    const json* inner = element_with(elements, "text", "Inner button");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ((*inner)["iframe_path"], json::array({"#same"}));
    EXPECT_EQ((*inner)["in_iframe"], true);
    EXPECT_EQ((*inner)["selector"], "#inner");
    EXPECT_EQ((*inner)["rect"], json::parse(R"({"x":110,"y":620,"width":100,"height":30,"center_x":160,"center_y":635})"));
    // The cross-origin frame contributes nothing.
    int frame_inputs = 0;
    for (const auto& e : elements) frame_inputs += e.value("placeholder", "") == "Search inside";
    EXPECT_EQ(frame_inputs, 1);

    // The refs are bound in order, with screen rectangles the desktop commands use.
    const json session = session_json();
    EXPECT_EQ(session["web_cdp_port"], port_);
    EXPECT_EQ(session["web_target_id"], tab.id);
    ASSERT_EQ(session["web_refs"].size(), elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const std::string ref = "@w" + std::to_string(i + 1);
        EXPECT_EQ(elements[i]["ref"], ref);
        EXPECT_EQ(session["web_refs"][ref], elements[i]);
        EXPECT_GE(elements[i]["screen_rect"]["width"].get<int>(), 1) << elements[i].dump();
    }

    // --all adds text-bearing elements; --max bounds the walk (0 counts as 1).
    const json all = run_ok({"web", "tree", "--port", port_text(), "--tab", tab.id, "--all"});
    EXPECT_NE(element_with(all["elements"], "text", "Sign in to Tovak"), nullptr);
    EXPECT_NE(element_with(all["elements"], "text", "shadow words"), nullptr);
    EXPECT_EQ(element_with(all["elements"], "text", "Hidden by style"), nullptr);
    const json one = run_ok({"web", "tree", "--port", port_text(), "--tab", tab.id, "--max", "0"});
    EXPECT_EQ(one["count"], 1);
    EXPECT_EQ(session_json()["web_refs"].size(), 1u);  // the next listing replaces the refs

    // The page scripts leave nothing behind: no globals, no extra targets.
    EXPECT_EQ(eval_in(tab, globals), globals_before);
    EXPECT_EQ(page_targets_seen_by_a_new_client().size(), targets_before);
}

TEST_F(WebBrowser, TreeOfManyRowsAndItsLimit) {
    const web::CdpTab tab = open_tab("rows.html");
    json r = run_ok({"web", "tree", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["count"], 300);
    EXPECT_EQ(r["elements"][299]["text"], "Open 300");
    EXPECT_EQ(r["elements"][299]["ref"], "@w300");
    // Rows below the viewport are collected too, with their page positions.
    EXPECT_GT(r["elements"][299]["rect"]["y"].get<int>(), r["elements"][0]["rect"]["y"].get<int>() + 3000);
    r = run_ok({"web", "tree", "--port", port_text(), "--tab", tab.id, "--max", "25"});
    EXPECT_EQ(r["count"], 25);
}

TEST_F(WebBrowser, FindFiltersButBindsTheWholeList) {
    const web::CdpTab tab = open_tab("form.html");
    json r = run_ok({"web", "find", "--port", port_text(), "--tab", tab.id, "--role", "BUTTON"});
    std::set<std::string> texts;
    for (const auto& m : r["matches"]) texts.insert(m["text"].get<std::string>());
    // button elements and the element whose role attribute says button
    EXPECT_TRUE(texts.count("Sign in") && texts.count("Toggle") && texts.count("Shadow action") &&
                texts.count("Inner button"))
        << r.dump(1);
    EXPECT_EQ(r["count"], r["matches"].size());
    EXPECT_EQ(r["cross_origin_iframes"], 1);

    // Text-bearing elements count too: the heading, the placeholder "Sign In",
    // the button and the span inside it.
    r = run_ok({"web", "find", "--port", port_text(), "--tab", tab.id, "--text", "sign in"});
    ASSERT_EQ(r["count"], 4) << r.dump(1);
    EXPECT_EQ(r["matches"][0]["tag"], "h1");
    EXPECT_EQ(r["matches"][1]["placeholder"], "Sign In");
    EXPECT_EQ(r["matches"][2]["tag"], "button");
    EXPECT_EQ(r["matches"][3]["tag"], "span");
    // Matches keep their numbers in the whole list, which is bound entirely.
    const json refs = session_json()["web_refs"];
    EXPECT_GT(refs.size(), 2u);
    for (const auto& m : r["matches"]) EXPECT_EQ(refs[m["ref"].get<std::string>()], m);

    r = run_ok({"web", "find", "--port", port_text(), "--tab", tab.id, "--selector", "NAME=\"PASS"});
    ASSERT_EQ(r["count"], 1);
    EXPECT_EQ(r["matches"][0]["selector"], "input[name=\"password\"]");
}

TEST_F(WebBrowser, LocateScriptFindsAcrossRootsAndFrames) {
    const web::CdpTab tab = open_tab("form.html");
    auto [cdp, picked] = web::connect_page(port_, tab.id, std::nullopt);
    using O = std::optional<std::string>;
    auto locate = [&](O selector, O text, O role, uint64_t index, std::vector<std::string> frames,
                      std::vector<web::ScopeStep> scope = {}, std::optional<json> expect = {}) {
        web::LocateQuery q;
        q.selector = std::move(selector);
        q.text = std::move(text);
        q.role = std::move(role);
        q.index = index;
        q.iframe_path = std::move(frames);
        q.scope_path = std::move(scope);
        q.expect = std::move(expect);
        return web::locate_element(cdp, q);
    };

    json r = locate(O(".inside"), {}, {}, 0, {});  // only inside the shadow root
    EXPECT_EQ(r["found"], true);
    EXPECT_EQ(r["text"], "Shadow action");

    // Direct lookup through the frame path; the frame's offset is added.
    r = locate(O("#inner"), O("no such text"), O("h1"), 4, {"#same"});
    EXPECT_EQ(r["tag"], "button");
    EXPECT_EQ(r["rect"]["width"], 100);
    const json frame = eval_in(tab, "(() => { const r = document.getElementById('same').getBoundingClientRect();"
                                    " return [r.left, r.top]; })()");
    EXPECT_EQ(r["rect"]["x"], frame[0].get<double>() + 10);
    EXPECT_EQ(r["rect"]["y"], frame[1].get<double>() + 20);
    EXPECT_DOUBLE_EQ(r["cx"].get<double>(), frame[0].get<double>() + 60);

    // A text names the element that carries it, not the form or body around it.
    r = locate({}, O("SIGN IN"), O("button"), 0, {});
    EXPECT_EQ(r["tag"], "button");
    EXPECT_EQ(r["text"], "Sign in");
    r = locate({}, O("inner button"), {}, 0, {});
    EXPECT_EQ(r["tag"], "button");
    EXPECT_EQ(r["text"], "Inner button");

    // Visible text only: the inline script's words, or words of two separate
    // elements that only the page as a whole shows, name nothing.
    EXPECT_EQ(locate({}, O("attachShadow"), {}, 0, {}), json::parse(R"({"found":false})"));
    EXPECT_EQ(locate({}, O("Tovak Email"), {}, 0, {}), json::parse(R"({"found":false})"));

    // A ref's look and path: its selector ("button" here) is taken in the
    // recorded scope, and only an element that still looks as recorded, once.
    const std::vector<web::ScopeStep> in_host{{false, "#host"}};
    const json action{{"tag", "button"}, {"text", "Shadow action"}, {"aria_label", ""}};
    const struct {
        std::vector<web::ScopeStep> scope;
        json expect;
        json found;  // the text found, or the whole result when nothing is
    } refs[] = {
        {in_host, action, "Shadow action"},
        {{}, action, "Shadow action"},  // a ref stored without a path: the one button like it
        {in_host, json{{"tag", "button"}, {"text", "Renamed"}}, json::parse(R"({"found":false,"reason":"stale"})")},
        {{{false, "#nowhere"}}, json{{"tag", "button"}, {"text", "Renamed"}},
         json::parse(R"({"found":false,"reason":"stale"})")},
        {{}, json{{"tag", "button"}}, json::parse(R"({"found":false,"reason":"ambiguous","count":3})")},
    };
    for (const auto& ref : refs) {
        r = locate(O("button"), {}, {}, 0, {}, ref.scope, ref.expect);
        EXPECT_EQ(ref.found.is_string() ? r["text"] : r, ref.found) << ref.expect.dump();
    }

    EXPECT_EQ(locate({}, {}, O("button"), 50, {}), json::parse(R"({"found":false})"));
    EXPECT_EQ(locate(O("#nothing"), {}, {}, 0, {}), json::parse(R"({"found":false})"));
    EXPECT_EQ(locate({}, {}, {}, 0, {}), json::parse(R"({"found":false})"));

    // User text reaches the page as data: quotes, backslashes, a closing script
    // tag and non-ASCII text change nothing in the script.
    r = locate({}, O("He said \"hi\" \\ back </script> h\u00e9llo \u2713"), {}, 0, {});
    EXPECT_EQ(r["found"], true);
    EXPECT_EQ(r["tag"], "button");
    for (const char* attack : {"'); throw new Error('x'); ('", "\"); throw 1; (\"", "`${alert(1)}`", "no\\such", "\u2028"}) {
        EXPECT_EQ(locate(O(std::string("[data-x=\"") + "\"]"), O(attack), {}, 0, {})["found"], false) << attack;
    }
    EXPECT_EQ(error_of([&] { locate(O("[["), {}, {}, 0, {}); }).rfind("Browser JS error: SyntaxError", 0), 0u);
    (void)picked;
}

TEST_F(WebBrowser, TextOfPageAndElement) {
    const web::CdpTab tab = open_tab("form.html");
    json r = run_ok({"web", "text", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["backend"], "cdp");
    EXPECT_EQ(r["found"], true);
    EXPECT_EQ(r["title"], "Tovak Form");
    const std::string text = r["text"];
    for (const char* in : {"Sign in to Tovak", "Hidden by style", "Not displayed", "shadow words",
                           "He said \"hi\" \\ back </script> h\u00e9llo \u2713"}) {
        EXPECT_NE(text.find(in), std::string::npos) << in;
    }
    for (const char* out : {"Scripts are off", "attachShadow", "font:"}) EXPECT_EQ(text.find(out), std::string::npos) << out;

    r = run_ok({"web", "text", "--port", port_text(), "--tab", tab.id, "--selector", "#quoted"});
    EXPECT_EQ(r["text"], "He said \"hi\" \\ back </script> h\u00e9llo \u2713");
    EXPECT_EQ(r["length"], 37);  // characters, not bytes
    r = run_ok({"web", "text", "--port", port_text(), "--tab", tab.id, "--selector", "#nothing"});
    EXPECT_EQ(r["found"], false);
    EXPECT_EQ(r["text"], "");
    EXPECT_EQ(r["length"], 0);
    // A selector is data, not script (a valid one, in quotes, that matches nothing).
    r = run_ok({"web", "text", "--port", port_text(), "--tab", tab.id, "--selector", "[title=\"x\\\"); throw 1; (\\\"\"]"});
    EXPECT_EQ(r["found"], false);

    const ProcessResult bad =
        run_tovak({"web", "text", "--port", port_text(), "--tab", tab.id, "--selector", "[[", "--no-fallback"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_TRUE(bad.err.starts_with("Error: Invalid CSS selector '[[': Browser JS error: SyntaxError")) << describe(bad);
}

TEST_F(WebBrowser, ScrollMovesTheWindowOrAnElement) {
    const web::CdpTab tab = open_tab("rows.html");
    json r = run_ok({"web", "scroll", "Down", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r, (json{{"backend", "cdp"}, {"port", port_}, {"target_id", tab.id}, {"direction", "Down"},
                       {"dx", 0}, {"dy", 500}, {"scrolled_x", 0}, {"scrolled_y", 500}, {"ok", true},
                       {"elapsed_ms", r["elapsed_ms"]}}));
    EXPECT_EQ(eval_in(tab, "window.scrollY"), 500);
    // A selector that matches nothing scrolls nothing, not the window in its place.
    const ProcessResult missing = run_tovak({"web", "scroll", "up", "--amount=-300", "--selector", "#nothing",
                                             "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Error: No element matches the selector '#nothing': nothing was scrolled\n")
        << describe(missing);
    EXPECT_EQ(eval_in(tab, "window.scrollY"), 500);
    // What moved is reported: the whole distance on a page that scrolls
    // smoothly, what was left at the end of the page.
    eval_in(tab, "document.documentElement.style.scrollBehavior = 'smooth'; 1");
    r = run_ok({"web", "scroll", "up", "--amount=-300", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["scrolled_y"], -300);
    EXPECT_EQ(eval_in(tab, "window.scrollY"), 200);
    r = run_ok({"web", "scroll", "up", "--amount=-300", "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["dy"], -300);
    EXPECT_EQ(r["scrolled_y"], -200);
    EXPECT_EQ(eval_in(tab, "window.scrollY"), 0);

    const web::CdpTab form = open_tab("form.html");
    eval_in(form, "document.getElementById('login').style.cssText = 'height: 20px; overflow: scroll; padding-bottom: 300px'");
    r = run_ok({"web", "scroll", "down", "--amount", "10", "--selector", "#login", "--port", port_text(), "--tab",
                form.id});
    EXPECT_EQ(r["scrolled_y"], 50);
    EXPECT_EQ(eval_in(form, "[document.getElementById('login').scrollTop, window.scrollY]"), json::parse("[50, 0]"));
}

// Back, forward and reload report the document they brought once it has
// come (each visit of /two takes 400 ms), and fail where no page came.
TEST_F(WebBrowser, HistoryAndReloadReportTheDocumentTheyBrought) {
    std::atomic<int> served{0};
    auto server = std::make_unique<LoopbackServer>([&](const std::string&, const std::string& target) {
        HttpReply reply;
        reply.content_type = "text/html";
        reply.headers = {{"Cache-Control", "no-store"}};  // every visit asks the server again
        if (target == "/one") {
            reply.body = "<title>One</title><p>one</p>";
        } else if (target == "/two") {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));  // longer than a glance
            reply.body = "<title>Two " + std::to_string(++served) + "</title><p>two</p>";
        } else {
            reply.status = 404;
        }
        return reply;
    });
    const std::string one = server->url("/one"), two = server->url("/two");
    const web::CdpTab tab = web::open_new_tab(port_, one);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 400; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(25))) {
            try {
                if (eval_in(tab, "[location.href, document.readyState]") == json::array({one, "complete"})) return true;
            } catch (const Error&) {
            }
        }
        return false;
    }());
    const auto in_tab = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--port", port_text(), "--tab", tab.id});
        return args;
    };
    const auto failure = [&](const std::vector<std::string>& args) {
        const ProcessResult r = run_tovak(in_tab(args));
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        return r.err;
    };
    const auto shown = [&] { return eval_in(tab, "document.title"); };

    // Each visit of /two is served anew and numbered. The browser may ask more
    // than once for one visit (a retried connection on a loaded machine), so a
    // later document is one with a higher number, not the next one.
    const auto served_number = [](const json& title) {
        const std::string t = title.is_string() ? title.get<std::string>() : "";
        return t.rfind("Two ", 0) == 0 ? std::stoi(t.substr(4)) : -1;
    };
    EXPECT_EQ(failure({"web", "back"}), "Error: There is no earlier page in the tab's history: nothing was done\n");
    const int opened = served_number(run_ok(in_tab({"web", "open", two}))["title"]);
    EXPECT_GE(opened, 1);
    json r = run_ok(in_tab({"web", "back"}));
    EXPECT_EQ(r["url"], one);
    EXPECT_EQ(r["title"], "One");
    r = run_ok(in_tab({"web", "forward"}));
    EXPECT_EQ(r["url"], two);
    const int forward = served_number(r["title"]);
    EXPECT_GT(forward, opened) << r.dump();
    r = run_ok(in_tab({"web", "reload"}));
    const int reloaded = served_number(r["title"]);
    EXPECT_GT(reloaded, forward) << r.dump();
    EXPECT_EQ(shown(), r["title"]);
    EXPECT_EQ(failure({"web", "forward"}), "Error: There is no later page in the tab's history: nothing was done\n");

    // With the server gone the browser shows its error page: that is no page.
    server.reset();
    EXPECT_EQ(failure({"web", "reload"}), "Error: Could not reload '" + two + "': ERR_CONNECTION_REFUSED\n");
    EXPECT_EQ(failure({"web", "back"}), "Error: Going back did not bring a page: ERR_CONNECTION_REFUSED\n");
}

TEST_F(WebBrowser, OpenNavigatesAndHistoryMoves) {
    const web::CdpTab tab = open_fixture_tab();
    json r = run_ok({"web", "open", site_->url("form.html"), "--port", port_text(), "--tab", tab.id});
    EXPECT_EQ(r["backend"], "cdp");
    EXPECT_EQ(r["target_id"], tab.id);
    EXPECT_EQ(r["url"], site_->url("form.html"));
    EXPECT_EQ(r["title"], "Tovak Form");
    EXPECT_TRUE(r["frame_id"].is_string()) << r.dump();
    json session = session_json();
    EXPECT_EQ(session["web_target_id"], tab.id);
    EXPECT_EQ(session["web_cdp_port"], port_);

    // The saved tab and port serve the next commands.
    r = run_ok({"web", "back"});
    EXPECT_EQ(r, (json{{"backend", "cdp"}, {"action", "back"}, {"target_id", tab.id}, {"url", page_url()},
                       {"title", "Tovak Fixture Page"}, {"ok", true}, {"elapsed_ms", r["elapsed_ms"]}}));
    r = run_ok({"web", "forward"});
    EXPECT_EQ(r["url"], site_->url("form.html"));
    r = run_ok({"web", "reload", "--ignore-cache"});
    EXPECT_EQ(r["action"], "reload");
    EXPECT_EQ(r["ignore_cache"], true);
    EXPECT_EQ(r["title"], "Tovak Form");
    EXPECT_FALSE(r.contains("port"));

    // --no-wait still reads the location at once.
    r = run_ok({"web", "open", site_->url("rows.html"), "--no-wait"});
    EXPECT_EQ(r["target_id"], tab.id);
    EXPECT_TRUE(r["url"].is_string() && r["title"].is_string());

    // A new tab becomes the saved target.
    r = run_ok({"web", "open", page_url(), "--new-tab"});
    EXPECT_EQ(r["new_tab"], true);
    const std::string opened = r["tab"]["id"];
    EXPECT_NE(opened, tab.id);
    EXPECT_EQ(session_json()["web_target_id"], opened);
    run_ok({"web", "close-tab"});
}

TEST_F(WebBrowser, OpenReusesAPrefetchedTab) {
    const web::CdpTab tab = open_tab("rows.html");
    const fs::path cache = dir() / "prefetch.json";
    web::PrefetchCacheFile file;
    web::add_tab_record(file, port_, tab.id, site_->url("rows.html/") + "?from=cache", web::now_epoch_ms());
    write_file(cache, web::prefetch_cache_to_text(file));
    const EnvOverrides env{{"TOVAK_PREFETCH_CACHE_PATH", cache.string()}};
    const std::string before = read_file(cache);

    ProcessResult p = run_tovak({"web", "open", site_->url("rows.html#x"), "--port", port_text(), "--new-tab"}, {},
                                30s, env);
    json r = parse_output(p);
    EXPECT_EQ(r["reused_prefetched_tab"], true) << describe(p);
    EXPECT_EQ(r["new_tab"], false);
    EXPECT_EQ(r["target_id"], tab.id);
    EXPECT_EQ(r["title"], "Tovak Rows");
    EXPECT_EQ(r["requested_url"], site_->url("rows.html#x"));  // what was asked, not what was recorded
    EXPECT_EQ(session_json()["web_target_id"], tab.id);
    EXPECT_EQ(read_file(cache), before);  // only read

    // Another page of the same site, however near, is opened in a tab of its
    // own: the recorded tab stands only for the page it shows.
    std::string https = site_->url("rows.html");
    https.replace(0, 4, "https");
    for (const std::string& near : {site_->url("rows.html?id=2"), site_->url(""), site_->url("rows.html/"), https}) {
        p = run_tovak({"web", "open", near, "--port", port_text(), "--new-tab", "--no-wait"}, {}, 30s, env);
        r = parse_output(p);
        EXPECT_FALSE(r.contains("reused_prefetched_tab")) << near << "\n" << describe(p);
        EXPECT_EQ(r["new_tab"], true) << near;
        EXPECT_NE(r["tab"].value("id", ""), tab.id) << near;
        EXPECT_NE(session_json()["web_target_id"], tab.id) << near;
    }
    EXPECT_EQ(eval_in(tab, "location.href"), site_->url("rows.html"));

    // --tab and --no-reuse skip the cache: the tab is navigated.
    const web::CdpTab other = open_fixture_tab();
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--tab", other.id},
                                                 std::vector<std::string>{"--no-reuse"}}) {
        std::vector<std::string> args{"web", "open", site_->url("rows.html"), "--port", port_text()};
        args.insert(args.end(), extra.begin(), extra.end());
        p = run_tovak(args, {}, 30s, env);
        r = parse_output(p);
        EXPECT_FALSE(r.contains("reused_prefetched_tab")) << describe(p);
        EXPECT_TRUE(r.contains("frame_id")) << describe(p);
    }

    // Once the recorded tab has gone to another page it no longer stands for
    // the one asked: the saved tab is navigated to it instead.
    p = run_tovak({"web", "open", page_url(), "--port", port_text(), "--tab", tab.id}, {}, 30s, env);
    ASSERT_EQ(p.exit_code, 0) << describe(p);
    p = run_tovak({"web", "open", site_->url("rows.html"), "--port", port_text()}, {}, 30s, env);
    r = parse_output(p);
    EXPECT_FALSE(r.contains("reused_prefetched_tab")) << describe(p);
    EXPECT_TRUE(r.contains("frame_id")) << describe(p);
    EXPECT_EQ(r["target_id"], tab.id);  // the saved target, now navigated
    EXPECT_EQ(r["url"], site_->url("rows.html"));
    EXPECT_EQ(r["title"], "Tovak Rows");
}

// A recorded tab stands in for opening its page only while it holds that page
// loaded: not the browser's error page, not a page its server refused, not a
// page still loading. Otherwise the page is opened as without the record.
TEST_F(WebBrowser, OpenReusesOnlyAPrefetchedTabThatHoldsItsPage) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/";
    const struct {
        std::string url;
        bool reused;
    } cases[] = {
        {site_->url("rows.html"), true},
        {site_->url("status/500"), false},
        {site_->url("status/404"), false},
        {closed, false},
        {site_->url("never-loads"), false},
    };
    const fs::path cache = dir() / "prefetch.json";
    const EnvOverrides env{{"TOVAK_PREFETCH_CACHE_PATH", cache.string()}};
    for (const auto& c : cases) {
        const web::CdpTab tab = web::open_new_tab(port_, c.url);
        // Until its document (or the error page) has come, the tab shows about:blank.
        for (int i = 0; i < 200; ++i) {
            try {
                if (eval_in(tab, "location.href") != "about:blank") break;
            } catch (const Error&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        web::PrefetchCacheFile file;
        web::add_tab_record(file, port_, tab.id, c.url, web::now_epoch_ms());
        write_file(cache, web::prefetch_cache_to_text(file));
        const ProcessResult p =
            run_tovak({"web", "open", c.url, "--port", port_text(), "--new-tab", "--no-wait"}, {}, 30s, env);
        ASSERT_EQ(p.exit_code, 0) << describe(p);
        const json r = parse_output(p);
        EXPECT_EQ(r.value("reused_prefetched_tab", false), c.reused) << c.url << "\n" << describe(p);
        EXPECT_EQ(r["new_tab"], !c.reused) << c.url;
        EXPECT_EQ(session_json()["web_target_id"] == tab.id, c.reused) << c.url;
    }
}

TEST_F(WebBrowser, OpenOfAPageThatNeverLoadsEndsAfterItsWait) {
    const web::CdpTab tab = open_fixture_tab();
    const auto start = Clock::now();
    const ProcessResult p = run_tovak({"web", "open", site_->url("never-loads"), "--port", port_text(), "--tab", tab.id},
                                      {}, 60s);
    const auto took = Clock::now() - start;
    ASSERT_EQ(p.exit_code, 0) << describe(p);
    const json r = parse_output(p);
    EXPECT_EQ(r["url"], site_->url("never-loads"));
    EXPECT_EQ(r["title"], "Never Loads");
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(eval_in(tab, "document.readyState"), "loading");
}

TEST_F(WebBrowser, ScreenshotsOfABackgroundTabInOneSecond) {
    const web::CdpTab back = open_fixture_tab();
    open_tab("form.html");  // now in front
    std::set<std::string> outputs;
    // Behind another tab, every second capture used to time out.
    for (int i = 0; i < 4; ++i) {
        const json r = run_ok({"web", "screenshot", "--port", port_text(), "--tab", back.id, "--no-fallback"});
        outputs.insert(r["output"].get<std::string>());
        EXPECT_EQ(fs::file_size(r["output"].get<std::string>()), r["file_size"].get<uint64_t>());
    }
    EXPECT_EQ(outputs.size(), 4u);  // no capture replaced another
}

}  // namespace
}  // namespace tovak::test
