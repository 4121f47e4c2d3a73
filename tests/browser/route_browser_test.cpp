// `route run` against a real headless Chromium and the fixture site: the
// checkpoint, authorised submissions with their watch and blockers, follow
// hints, nothing sent without `--submit` (the site's own request log is the
// witness), the hold on everything a site reaches and its watch of what it
// cannot stop, failures on pages that never load, and a sentinel password that
// must show up nowhere, in any encoding.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "browser/browser_fixture.h"
#include "paths.h"
#include "raw_http.h"
#include "support/loopback_http.h"
#include "tcp_recorder.h"
#include "text.h"

namespace tovak::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Every encoding changes it: a space, "/", "+", "&" and a non-ASCII letter.
constexpr const char* kSentinel = "Sentinel Pw/7Q+\u00E9&";
constexpr size_t kSentinelLen = 17;  // UTF-16 code units, as the page counts
constexpr const char* kPassVar = "ROUTE_TEST_PASS";

// The forms a password takes on its way through a page: as typed, sent by a
// form (spaces as "+") and in an address component (spaces as "%20").
std::vector<std::string> encoded_forms(const std::string& text) {
    std::string form, component;
    for (unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        form += keep ? std::string(1, static_cast<char>(c)) : c == ' ' ? std::string("+") : std::string(hex);
        component += keep ? std::string(1, static_cast<char>(c)) : std::string(hex);
    }
    return {text, form, component};
}

// The text's UTF-8 bytes in lower-case hex, as a page puts it into a host name.
std::string hex_of(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The POST requests among requests[from...].
std::vector<std::string> posts_since(const std::vector<std::string>& requests, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].starts_with("POST ")) out.push_back(requests[i]);
    }
    return out;
}

class RouteBrowser : public WebBrowser {
protected:
    // The suite's browser keeps a log of its network work: the only witness
    // of the host names it looks up.
    static void SetUpTestSuite() {
        if (!chromium_installed()) return;
        net_log_dir_ = std::make_unique<TempDir>();
        browser_ = std::make_unique<HeadlessChromium>(
            std::vector<std::string>{"--log-net-log=" + (net_log_dir_->path() / "net.json").string()});
        port_ = browser_->port();
        site_ = std::make_unique<FixtureSite>();
    }
    static void TearDownTestSuite() {
        WebBrowser::TearDownTestSuite();
        net_log_dir_.reset();
    }
    // Whether the browser's network log names the host (it writes as it goes).
    static bool in_net_log(const std::string& host) {
        return read_file(net_log_dir_->path() / "net.json").find(host) != std::string::npos;
    }
    // `route run` with the sentinel password from kPassVar.
    ProcessResult route(std::vector<std::string> args, const EnvOverrides& env = {}) {
        args.insert(args.begin(), {"route", "run"});
        args.insert(args.end(), {"--port", port_text()});
        const ProcessResult r = run_tovak(args, {}, 60s, merge_env(EnvOverrides{{kPassVar, kSentinel}}, env));
        outputs_ += r.out + r.err;
        return r;
    }
    json route_ok(std::vector<std::string> args, const EnvOverrides& env = {}) {
        const ProcessResult r = route(std::move(args), env);
        EXPECT_EQ(r.exit_code, 0) << describe(r);
        return parse_output(r);
    }
    static std::vector<std::string> stages(const json& result) {
        std::vector<std::string> out;
        for (const auto& s : result["steps"]) out.push_back(s["stage"]);
        return out;
    }
    // What the page in the session's tab says now.
    json page_eval(const std::string& expression) {
        return run_ok({"web", "eval", expression, "--port", port_text()})["value"];
    }
    // Neither the password nor its encoded forms nor a piece of it left the run anywhere.
    void expect_no_sentinel() {
        std::string everything = outputs_;
        for (const fs::path& p : {storage_dir() / "logs" / "action_history.jsonl", session_file()}) {
            if (fs::exists(p)) everything += read_file(p);
        }
        for (const std::string& form : encoded_forms(kSentinel)) {
            EXPECT_EQ(everything.find(form), std::string::npos) << form << "\n" << everything;
        }
        for (const char* piece : {"Sentinel", "Pw/7Q", "Pw%2F7Q"}) EXPECT_EQ(everything.find(piece), std::string::npos) << piece;
    }
    // The site's requests since the `from`-th, but for the crowded login page
    // itself and the browser's icon request: what the page sent.
    static std::vector<std::string> sent_from_page(size_t from) {
        const std::vector<std::string> requests = site_->requests();
        std::vector<std::string> out;
        for (size_t i = from; i < requests.size(); ++i) {
            if (!requests[i].starts_with("GET /route_crowded_login.html") && requests[i] != "GET /favicon.ico") {
                out.push_back(requests[i]);
            }
        }
        return out;
    }
    struct HeldCase {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> blocked;  // "METHOD /path", sorted
    };
    void expect_held(const std::vector<HeldCase>& cases, const std::string& login);
    std::string outputs_;
    static inline std::unique_ptr<TempDir> net_log_dir_;
};

TEST_F(RouteBrowser, LoginWithoutSubmitStopsAtTheCheckpointFilled) {
    const std::string url = site_->url("route_login.html?method=post");
    const json r = route_ok({"login", "--url", url, "--user", "alice", "--pass-env", kPassVar});
    EXPECT_EQ(r["status"], "checkpoint_ready");
    EXPECT_EQ(stages(r), (std::vector<std::string>{"navigate", "blind_prefill", "checkpoint"}));
    EXPECT_TRUE(r["auth_result"].is_null());
    const json& fill = r["steps"][1];
    EXPECT_EQ(fill["ok"], true);
    EXPECT_EQ(fill["submit_control"], "Log in");
    // the second text input carries the telling name and wins over the search box
    EXPECT_EQ(fill["slots"], (json::array({{{"slot", "username"}, {"field", "login_id"}, {"filled", true}, {"len", 5}},
                                           {{"slot", "password"}, {"field", "pw"}, {"filled", true}, {"len", kSentinelLen}}})));
    EXPECT_EQ(r["steps"][2]["submit_control"], "Log in");
    // filled, and still unsubmitted on the login page
    EXPECT_EQ(page_eval("[location.href, document.querySelector('[name=pw]').value.length, "
                        "document.querySelector('[name=q]').value]"),
              json::array({url, kSentinelLen, ""}));
    expect_no_sentinel();
}

TEST_F(RouteBrowser, SubmittedLoginsAreWatchedAndReportedWithoutTheSecret) {
    for (const std::string method : {"get", "post"}) {
        const json r = route_ok({"login pw \"" + std::string(kSentinel) + "\"", "--url",
                                 site_->url("route_login.html?method=" + method), "--user", "alice", "--pass", kSentinel,
                                 "--submit"});
        EXPECT_EQ(r["status"], "completed") << method;
        EXPECT_EQ(stages(r), (std::vector<std::string>{"navigate", "blind_prefill", "authorized_submit", "post_verify"}));
        EXPECT_EQ(r["plan"]["goal"], "login pw \"***REDACTED***\"");
        const json& auth = r["auth_result"];
        EXPECT_EQ(auth["submitted"], true);
        EXPECT_EQ(auth["before_url"], site_->url("route_login.html?method=" + method));
        // a GET form's address holds the fields: the query is cut off
        EXPECT_EQ(auth["final_url"], site_->url("route_member.html")) << method;
        EXPECT_EQ(auth["url_changed"], true);
        EXPECT_EQ(auth["password_field_still_present"], false);
        EXPECT_EQ(auth["has_logout_or_member_cue"], true);
        EXPECT_EQ(auth["logged_in_likely"], true);
        EXPECT_EQ(auth["retried_trusted_click"], false);
        EXPECT_EQ(auth["blocker"]["kind"], "none");
        EXPECT_EQ(r["steps"][3]["final_url"], auth["final_url"]);
        // the page echoed the password into its title, decoded and as sent
        EXPECT_EQ(auth["title"], method == "get"
                                     ? "Member Area ***REDACTED*** q=&login_id=***REDACTED***&pw=***REDACTED***"
                                     : "Member Area");
    }
    expect_no_sentinel();
}

TEST_F(RouteBrowser, PagesThatStayAreDiagnosed) {
    const struct {
        std::string mode;
        std::string kind;
        bool retried;
        json errors;
    } cases[] = {
        {"otp", "email_otp", false, json::array()},
        {"captcha", "captcha", false, json::array()},
        // the password field stays: one trusted click, then the watch runs out
        {"error", "login_form_still_present", true, json::array({"Wrong password"})},
    };
    for (const auto& c : cases) {
        const json r = route_ok({"sign in", "--url", site_->url("route_stay.html?mode=" + c.mode), "--user",
                                 "a@example.org", "--pass-env", kPassVar, "--submit"});
        const json& auth = r["auth_result"];
        EXPECT_EQ(auth["blocker"]["kind"], c.kind) << c.mode;
        EXPECT_EQ(auth["retried_trusted_click"], c.retried) << c.mode;
        EXPECT_EQ(auth["errors"], c.errors) << c.mode;
        EXPECT_EQ(auth["url_changed"], false) << c.mode;
        EXPECT_EQ(auth["logged_in_likely"], false) << c.mode;
        EXPECT_EQ(r["steps"][1]["submit_control"], "Sign in") << c.mode;
        if (c.kind == "email_otp") {
            EXPECT_EQ(auth["blocker"]["suggested_mail_url"], "https://mail.google.com/mail/u/0/#inbox");
        }
    }
    expect_no_sentinel();
}

// A login whose first press does nothing, after a search form whose "Go" is
// the page's first submit control. The fill and the trusted retry press only
// the login's own control (in its form, naming its form from outside it, or
// in no form at all; scrolled to when it is out of view), and the retry
// presses nothing when that control is covered or hidden. The site's log and the page's press log are the witnesses.
TEST_F(RouteBrowser, SubmissionPressesOnlyTheLoginsOwnControl) {
    const struct {
        std::string query;
        std::string label;
        bool retried;
        std::string presses;
        std::string sent;  // the login's request, "" for none
    } cases[] = {
        {"layout=form", "Log in", true, "press:untrusted;press:trusted;", "POST /route_member.html"},
        {"layout=outside", "Log in", true, "press:untrusted;press:trusted;", "POST /route_member.html"},
        {"layout=loose", "Sign in", true, "press:untrusted;press:trusted;", "GET /route_member.html"},
        {"layout=form&tall=1", "Log in", true, "press:untrusted;press:trusted;", "POST /route_member.html"},
        {"layout=form&after=cover", "Log in", false, "press:untrusted;", ""},
        {"layout=form&after=hide", "Log in", false, "press:untrusted;", ""},
    };
    for (const auto& c : cases) {
        const size_t before = site_->requests().size();
        const std::string url = site_->url("route_crowded_login.html?" + c.query);
        const json r = route_ok({"sign in", "--url", url, "--user", "alice", "--pass-env", kPassVar, "--submit"});
        EXPECT_EQ(r["steps"][1]["submit_control"], c.label) << c.query;
        const json& auth = r["auth_result"];
        EXPECT_EQ(auth["retried_trusted_click"], c.retried) << c.query;
        EXPECT_EQ(auth["final_url"], c.sent.empty() ? url : site_->url("route_member.html")) << c.query;
        EXPECT_EQ(page_eval("sessionStorage.getItem('presses')"), c.presses) << c.query;
        EXPECT_EQ(sent_from_page(before), c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.sent})
            << c.query;
    }
    expect_no_sentinel();
}

// Fields in no form: the user name goes into a field in no form, never into
// another form's (the search box first in the page, whose name reads like a
// user name field's).
TEST_F(RouteBrowser, LooseFieldsTakeTheUserNameOutsideOtherForms) {
    const std::string url = site_->url("route_crowded_login.html?layout=loose&after=cover");
    route_ok({"sign in", "--url", url, "--user", "alice", "--pass-env", kPassVar, "--submit"});
    EXPECT_EQ(page_eval("document.querySelector('[name=user_search]').value"), "");
    EXPECT_EQ(page_eval("document.querySelector('[name=login_id]').value"), "alice");
    expect_no_sentinel();
}

// Fields in no form and only an unrelated button: nothing reads as the
// login's control, so nothing is pressed and the run says so.
TEST_F(RouteBrowser, LooseFieldsWithoutALoginControlPressNothing) {
    const size_t before = site_->requests().size();
    const ProcessResult r = route({"sign in", "--url", site_->url("route_crowded_login.html?layout=stray"), "--user",
                                   "alice", "--pass-env", kPassVar, "--submit"});
    EXPECT_EQ(r.exit_code, 1) << describe(r);
    EXPECT_NE(r.err.find("Auth form or submit control was not found on current page"), std::string::npos)
        << describe(r);
    EXPECT_EQ(page_eval("sessionStorage.getItem('presses')"), "");
    EXPECT_EQ(sent_from_page(before), std::vector<std::string>{});
    expect_no_sentinel();
}

TEST_F(RouteBrowser, FollowHintsOpenClickOrReportNoMatch) {
    const json r = route_ok({"browse", "--url", site_->url("route_home.html"), "--follow", "menu", "--follow", "help",
                             "--follow", "PRICING", "--follow", "Nowhere"});
    EXPECT_EQ(r["status"], "completed");
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow", "follow", "follow", "follow", "post_verify"}));
    EXPECT_EQ(r["steps"][0]["title"], "Route Home");
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow"}, {"hint", "menu"}, {"ok", true}, {"clicked_in_place", "Menu"}}));
    // a "#" link does its work in its click handler: clicked, not opened as "route_home.html#"
    EXPECT_EQ(r["steps"][2], (json{{"stage", "follow"}, {"hint", "help"}, {"ok", true}, {"clicked_in_place", "Help"}}));
    EXPECT_EQ(r["steps"][3], (json{{"stage", "follow"},
                                   {"hint", "PRICING"},
                                   {"ok", true},
                                   {"matched_text", "Pricing"},
                                   {"navigated_to", site_->url("route_pricing.html")},
                                   {"title", "Pricing Page"}}));
    EXPECT_EQ(r["steps"][4], (json{{"stage", "follow"},
                                   {"hint", "Nowhere"},
                                   {"ok", false},
                                   {"note", "No matching link/button found on page"}}));
    EXPECT_EQ(r["steps"][5], (json{{"stage", "post_verify"},
                                   {"ok", true},
                                   {"final_url", site_->url("route_pricing.html")},
                                   {"title", "Pricing Page"}}));
    EXPECT_TRUE(r["prefetch"].is_null());
    EXPECT_TRUE(r["prefetched_ready"].is_object());
}

TEST_F(RouteBrowser, LoginPageReachedThroughItsLink) {
    const json r = route_ok({"sign in", "--url", site_->url("route_home.html"), "--user", "alice", "--pass-env",
                             kPassVar, "--submit"});
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow_login_entry", "blind_prefill",
                                                   "authorized_submit", "post_verify"}));
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow_login_entry"},
                                   {"hint", "login"},
                                   {"navigated_to", site_->url("route_login.html?method=post")}}));
    EXPECT_EQ(r["auth_result"]["before_url"], site_->url("route_home.html"));
    EXPECT_EQ(r["auth_result"]["final_url"], site_->url("route_member.html"));
    expect_no_sentinel();
}

// The credentials are typed only into a page of the origin the route began
// on: a login link or a follow hint that leads to another origin ends the run
// before anything is typed there.
TEST_F(RouteBrowser, CredentialsStayWithTheOriginTheRouteBeganOn) {
    const std::string start = site_->url("route_foreign_login.html");
    const std::string foreign = site_->cross_origin() + "/route_login.html?method=post";
    std::string home = site_->url("");
    home.pop_back();  // the trailing "/"
    const std::string error = "Error: The login page is at " + site_->cross_origin() + ", not " + home +
                              " where the route began: the password was not filled\n";
    const struct {
        std::vector<std::string> args;
        std::string report;  // what follows the error: a held run's stops and steps
    } cases[] = {
        {{"sign in", "--url", start, "--submit"}, ""},  // through the login-entry search
        // through a follow hint, to the checkpoint: held
        {{"sign in", "--url", start, "--follow", "Log in"}, "blocked_requests:\n[]\nsteps:\n[\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar});
        const ProcessResult r = route(args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_EQ(r.err.substr(0, error.size() + c.report.size()), error + c.report) << describe(r);
        if (c.report.empty()) {
            EXPECT_EQ(r.err, error);
        }
        EXPECT_EQ(page_eval("[location.href, document.querySelector('[name=login_id]').value, "
                            "document.querySelector('[name=pw]').value.length]"),
                  json::array({foreign, "", 0}))
            << args[3];
    }
    expect_no_sentinel();
}

TEST_F(RouteBrowser, SubmitWithoutAFormFails) {
    const ProcessResult r =
        route({"login", "--url", site_->url("route_pricing.html"), "--pass-env", kPassVar, "--submit"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Auth form or submit control was not found on current page"), std::string::npos)
        << describe(r);
    // without --submit the same page ends at the checkpoint, the fill not ok
    const json c = route_ok({"login", "--url", site_->url("route_pricing.html"), "--pass-env", kPassVar});
    EXPECT_EQ(c["status"], "checkpoint_ready");
    EXPECT_EQ(c["steps"][1]["ok"], false);
    EXPECT_EQ(c["steps"][1]["slots"][1], json::parse(R"({"slot":"password","field":"password","filled":false,"len":0})"));
    expect_no_sentinel();
}

// Without --submit nothing is sent: a follow target that would submit a form,
// or that sits in the form holding the card fields, is skipped and named; a
// handler that sends on its own is stopped. The site's request log is the witness.
TEST_F(RouteBrowser, CheckoutSendsNothing) {
    const std::string url = site_->url("route_checkout.html");
    const auto skipped = [](const char* text, const char* reason) { return json{{"text", text}, {"reason", reason}}; };
    const struct {
        std::vector<std::string> args;
        json follow_steps;
    } cases[] = {
        // the goal's own words: "now" and "at" are no link texts, and "buy" is the step the
        // checkpoint holds back, so nothing is followed
        {{"buy now at " + url}, json::array()},
        // named with --follow, "buy" finds a button that commits: without --submit it is left alone
        {{"buy now at " + url, "--follow", "buy"},
         json::array({{{"stage", "follow"},
                       {"hint", "buy"},
                       {"ok", false},
                       {"note", "No matching link/button found on page"},
                       {"skipped_targets",
                        json::array({{{"text", "Buy instantly"}, {"reason", "commit_word"}, {"word", "buy"}}})}}})},
        {{"buy now at " + url, "--submit", "--follow", "Pay now", "--follow", "Apply coupon", "--follow", "Quick pay"},
         json::array({{{"stage", "follow"},
                       {"hint", "Pay now"},
                       {"ok", false},
                       {"note", "No matching link/button found on page"},
                       {"skipped_targets", json::array({skipped("Pay now", "submit_control")})}},
                      {{"stage", "follow"},
                       {"hint", "Apply coupon"},
                       {"ok", false},
                       {"note", "No matching link/button found on page"},
                       {"skipped_targets", json::array({skipped("Apply coupon", "credential_form")})}},
                      {{"stage", "follow"},
                       {"hint", "Quick pay"},
                       {"ok", false},
                       {"note", "The matched control tried to send a form; nothing was sent"},
                       {"skipped_targets", json::array({skipped("Quick pay", "submits_form")})}}})},
    };
    for (const auto& c : cases) {
        const size_t before = site_->requests().size();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar});
        const json r = route_ok(args);
        EXPECT_EQ(r["status"], "checkpoint_ready") << c.args[0];
        json follows = json::array();
        for (const json& step : r["steps"]) {
            if (step["stage"] == "follow") follows.push_back(step);
        }
        EXPECT_EQ(follows, c.follow_steps);
        EXPECT_EQ(r["steps"].back()["stage"], "checkpoint");
        // give a late handler the time to send, then read the site's log
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(posts_since(site_->requests(), before), std::vector<std::string>{});
        EXPECT_EQ(page_eval("document.title"), "Checkout");  // nothing in the card form was pressed
    }
    expect_no_sentinel();
}

// Login pages without --submit: a form whose only submit is a button without
// a type, one that asks for the password on a later page, one that sends
// itself when a field changes. Nothing is pressed, nothing is sent. With
// --submit the fill presses the button and the login is sent, once.
TEST_F(RouteBrowser, LoginFormsAreSentOnlyWithSubmit) {
    const std::string button_login = site_->url("route_button_login.html");
    const auto skipped = [](const char* text, const char* reason) {
        return json::array({{{"text", text}, {"reason", reason}}});
    };
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> stages;
        std::map<size_t, json> skipped;  // by step
        int filled_password;             // the password slot's length
    } cases[] = {
        {{"log in to " + button_login, "--follow", "Log in", "--follow", "Show password"},
         {"navigate", "follow", "follow", "blind_prefill", "checkpoint"},
         {{1, skipped("Log in", "submit_control")}, {2, skipped("Show password", "credential_form")}},
         static_cast<int>(kSentinelLen)},
        // a link in the form is opened, not clicked: that sends nothing (and leaves the form behind)
        {{"log in to " + button_login, "--follow", "Forgot password"},
         {"navigate", "follow", "blind_prefill", "checkpoint"},
         {{1, json()}},
         0},
        // the login-entry search finds only the form's own button
        {{"login", "--url", site_->url("route_email_first.html")},
         {"navigate", "follow_login_entry", "blind_prefill", "checkpoint"},
         {{1, skipped("Login", "submit_control")}},
         0},
        {{"sign in", "--url", site_->url("route_autosend.html")},
         {"navigate", "blind_prefill", "checkpoint"},
         {},
         static_cast<int>(kSentinelLen)},
    };
    const size_t before = site_->requests().size();
    std::vector<json> results;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar});
        const json& r = results.emplace_back(route_ok(args));
        EXPECT_EQ(r["status"], "checkpoint_ready") << c.args[0];
        ASSERT_EQ(stages(r), c.stages) << c.args[0];
        for (const auto& [step, targets] : c.skipped) {
            EXPECT_EQ(member_or_null(r["steps"][step], "skipped_targets"), targets) << c.args[0] << " " << step;
        }
        EXPECT_EQ(r["steps"][c.stages.size() - 2]["slots"][1]["len"], c.filled_password) << c.args[0];
    }
    EXPECT_EQ(results[1]["steps"][1]["navigated_to"], site_->url("route_pricing.html"));
    // the button login's field is filled and still hidden, and the page is still the form
    route_ok({"log in to " + button_login, "--user", "alice", "--pass-env", kPassVar});
    EXPECT_EQ(page_eval("[location.href, document.getElementById('pass').type, document.getElementById('pass').value.length]"),
              json::array({button_login, "password", kSentinelLen}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for a late handler to send
    EXPECT_EQ(posts_since(site_->requests(), before), std::vector<std::string>{});

    // a click on the page just before (its guard must not hold back the submission)
    const json sent = route_ok(
        {"log in to " + button_login, "--user", "alice", "--pass-env", kPassVar, "--follow", "Help", "--submit"});
    EXPECT_EQ(sent["status"], "completed");
    EXPECT_EQ(sent["steps"][1]["clicked_in_place"], "Help");
    EXPECT_EQ(sent["steps"][2]["submit_control"], "Log in");
    EXPECT_EQ(sent["auth_result"]["final_url"], site_->url("route_member.html"));
    EXPECT_EQ(sent["auth_result"]["logged_in_likely"], true);
    EXPECT_EQ(posts_since(site_->requests(), before), std::vector<std::string>{"POST /route_member.html"});
    expect_no_sentinel();
}

// A goal in plain prose: its filler words ("to", "the", "it") would match the
// long button text; only "mail" is a link text.
TEST_F(RouteBrowser, FillerWordsAreNotFollowed) {
    const std::string url = site_->url("route_prose.html");
    const json mail = route_ok({"go to the mail page of the site at " + url + " and then check it"});
    EXPECT_EQ(mail["plan"]["follow_hints"], json::array({"mail"}));
    ASSERT_EQ(stages(mail), (std::vector<std::string>{"navigate", "follow", "post_verify"}));
    EXPECT_EQ(mail["steps"][1]["navigated_to"], site_->url("route_pricing.html"));

    const json none = route_ok({"go to the site at " + url + " and see if it is up"});
    EXPECT_EQ(none["plan"]["follow_hints"], json::array());
    EXPECT_EQ(stages(none), (std::vector<std::string>{"navigate", "post_verify"}));
    EXPECT_EQ(page_eval("document.title"), "Status");  // the button was never pressed
}

// A site that cannot be reached, or a page that never finishes loading, is a
// failure that names the address and the cause, never "completed".
TEST_F(RouteBrowser, UnreachablePagesFailWithTheirCause) {
    const std::string dead = std::to_string(free_loopback_port());
    const std::string closed = "http://127.0.0.1:" + dead + "/";
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"open " + closed + " now"}, "Could not open '" + closed + "': net::ERR_CONNECTION_REFUSED"},
        {{"login", "--url", closed, "--user", "alice", "--pass-env", kPassVar, "--submit"},
         "Could not open '" + closed + "': net::ERR_CONNECTION_REFUSED"},
        {{"browse", "--url", site_->url("never-loads")}, "Page '" + site_->url("never-loads") + "' did not finish loading"},
        // pages their server refused, entered or followed
        {{"browse", "--url", site_->url("status/500")},
         "Could not load '" + site_->url("status/500") + "': HTTP 500 Internal Server Error"},
        {{"login", "--url", site_->url("status/503"), "--user", "alice", "--pass-env", kPassVar},
         "Could not load '" + site_->url("status/503") + "': HTTP 503 Service Unavailable"},
        {{"browse", "--url", site_->url("route_consent.html"), "--follow", "Missing page"},
         "Could not load '" + site_->url("route_consent_missing.html") + "': HTTP 404 Not Found"},
        // a click that leads to a site that cannot be reached names the network error
        {{"browse", "--url", site_->url("route_consent.html?dead=" + dead), "--follow",
          "Dead host"},
         "Following 'Dead host' led to an error page: net::ERR_CONNECTION_REFUSED"},
    };
    for (const auto& c : cases) {
        const ProcessResult r = route(c.args);
        EXPECT_EQ(r.exit_code, 1) << describe(r);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << describe(r);
        EXPECT_EQ(r.out.find("completed"), std::string::npos) << describe(r);
    }
    expect_no_sentinel();
}

// A click that opens its page with window.open: the run goes on in the new tab.
TEST_F(RouteBrowser, FollowReachesATabOpenedByTheClick) {
    // (a page command first, so the dialog keeper follows the pages)
    run_ok({"web", "open", site_->url("route_home.html"), "--port", port_text()});
    const json r = route_ok({"browse", "--url", site_->url("route_home.html"), "--follow", "Open pricing in a tab"});
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow", "post_verify"}));
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow"},
                                   {"hint", "Open pricing in a tab"},
                                   {"ok", true},
                                   {"switched_new_tab", site_->url("route_pricing.html")}}));
    EXPECT_EQ(r["steps"][2]["final_url"], site_->url("route_pricing.html"));
}

// A tab that opens while a follow click waits, but that the clicked page did
// not open (as a prefetch's background tabs), is not the click's: the run
// stays in its own tab.
TEST_F(RouteBrowser, FollowKeepsItsTabWhenAnotherOneOpens) {
    std::mutex mu;
    std::string opened;
    LoopbackServer bell([&](const std::string&, const std::string&) {
        try {
            const std::string id = web::open_new_tab(port_, site_->url("route_login.html?method=post")).id;
            std::lock_guard lock(mu);
            opened = id;
        } catch (const Error&) {
        }
        return HttpReply{200, "rang", "text/plain"};
    });
    const std::string start = site_->url("route_bell.html?bell=" + web::percent_encode(bell.url("/ring")));
    const json r = route_ok({"browse", "--url", start, "--follow", "Ring"});
    ASSERT_EQ(bell.requests(), std::vector<std::string>{"GET /ring"});
    std::lock_guard lock(mu);
    EXPECT_FALSE(opened.empty());
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow", "post_verify"}));
    EXPECT_EQ(r["steps"][1], (json{{"stage", "follow"}, {"hint", "Ring"}, {"ok", true}, {"clicked_in_place", "Ring"}}));
    EXPECT_EQ(r["steps"][2]["final_url"], start);
    if (!opened.empty()) http::loopback_request("GET", port_, "/json/close/" + opened);
}

// The prefetch child and the light agent it starts: neither sees the password,
// on its command line, in its environment or in its prompt.
TEST_F(RouteBrowser, ChildrenNeverSeeTheCredentials) {
    const fs::path agent = dir() / "agent.sh";
    const fs::path seen = dir() / "agent_saw.txt";
    write_file(agent, "#!/bin/sh\n{ echo \"ARGS: $*\"; env; echo PROMPT:; cat; } > '" + seen.string() +
                          "'\necho 'Plan: [{\"kind\":\"knowledge_lookup\",\"target\":\"notepad\"}] done'\n");
    fs::permissions(agent, fs::perms::owner_all);
    const json r = route_ok({"login id alice, the password was \"" + std::string(kSentinel) + "\"", "--url",
                             site_->url("route_login.html?method=post"), "--user", "alice", "--pass-env", kPassVar,
                             "--prefetch", "--light-cmd", agent.string()});
    ASSERT_EQ(r["prefetch"]["spawned"], true) << r.dump();
    EXPECT_EQ(r["prefetch"]["mode"], "detached_non_blocking");
    const pid_t child = r["prefetch"]["pid"].get<pid_t>();
    // The child is detached: wait for it to finish its work and leave.
    for (int i = 0; i < 200 && process_running(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(process_running(child)) << "the prefetch child is still running";
    const std::string saw = read_file(seen);
    EXPECT_NE(saw.find("PROMPT:"), std::string::npos) << saw;
    EXPECT_EQ(saw.find(kSentinel), std::string::npos) << saw;
    EXPECT_EQ(saw.find(std::string(kPassVar) + "="), std::string::npos) << saw;
    // The child logged its own command line in the audit log.
    const std::string log = read_file(storage_dir() / "logs" / "action_history.jsonl");
    EXPECT_NE(log.find("\"route prefetch\""), std::string::npos) << log;
    expect_no_sentinel();
}

// A checkout, and a login without --submit: nothing that would change
// something on a site leaves the browser, whatever part of the page sends it,
// however and whenever (within the hold: until the page has been quiet for
// 3 s after the run's last action). The site's request log is the witness;
// the run lists what the browser stopped, each with the step under way.
// Runs each case with the credentials: the run lists exactly what it blocked,
// and nothing but reading requests reached the site.
void RouteBrowser::expect_held(const std::vector<HeldCase>& cases, const std::string& login) {
    for (const auto& c : cases) {
        const size_t before = site_->requests().size();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar});
        const json r = route_ok(args);
        ASSERT_TRUE(r["blocked_requests"].is_array()) << c.name << "\n" << r.dump();
        std::vector<std::string> blocked;
        for (const json& b : r["blocked_requests"]) {
            const std::string url = b["url"];
            const std::string what = b["method"].get<std::string>() + " " + url.substr(url.find('/', 8));
            // the browser's own icon request, failed once nothing may leave
            if (what != "GET /favicon.ico") blocked.push_back(what);
            EXPECT_LT(b["step"].get<size_t>(), r["steps"].size()) << c.name;
        }
        std::sort(blocked.begin(), blocked.end());
        EXPECT_EQ(blocked, c.blocked) << c.name;
        // Nothing reached the site but reading requests, none of them with the form's fields.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<std::string> requests = site_->requests();
        for (size_t i = before; i < requests.size(); ++i) {
            EXPECT_TRUE(requests[i].starts_with("GET ")) << c.name << ": " << requests[i];
            EXPECT_EQ(requests[i].find("/sent/"), std::string::npos) << c.name << ": " << requests[i];
            EXPECT_EQ(requests[i].find("route_member.html"), std::string::npos) << c.name << ": " << requests[i];
        }
        EXPECT_EQ(r["status"], "checkpoint_ready") << c.name;
        if (c.args[2] == login || c.args[2] == login + "?method=get") {
            // stopped, the form stays on the page, filled
            EXPECT_EQ(page_eval("[location.href, document.querySelector('[name=pw]').value.length]"),
                      json::array({c.args[2], kSentinelLen}))
                << c.name;
        }
    }
}

TEST_F(RouteBrowser, NothingLeavesTheBrowserWithoutConsent) {
    const std::string consent = site_->url("route_consent.html");
    expect_held(
                {
                    // a timer that sends 2 s after the click
                    {"late send", {"checkout", "--url", consent, "--follow", "Send later"}, {"POST /sent/late"}},
                    // fetch, XMLHttpRequest and form.submit saved at load: no guard in the page sees them
                    {"saved functions",
                     {"checkout", "--url", consent, "--follow", "Saved functions"},
                     {"POST /sent/fetch", "POST /sent/form", "PUT /sent/xhr"}},
                    {"beacon", {"checkout", "--url", consent, "--follow", "Beacon"}, {"POST /sent/beacon"}},
                    // four attempts a second apart: each blocked one keeps the hold on
                    {"attempts keep the hold",
                     {"checkout", "--url", consent, "--follow", "Keep sending"},
                     {"POST /sent/repeat-1", "POST /sent/repeat-2", "POST /sent/repeat-3", "POST /sent/repeat-4"}},
                    // a frame of the page's origin, and one of another site that another process runs
                    {"frames",
                     {"checkout", "--url", consent + "?frames=1"},
                     {"POST /sent/frame-cross", "POST /sent/frame-same"}},
                    {"tab the page opens", {"checkout", "--url", consent, "--follow", "Open popup"}, {"POST /sent/popup"}},
                    {"worker", {"checkout", "--url", consent, "--follow", "Start worker"}, {"POST /sent/worker"}},
                },
                site_->url("route_consent_login.html"));
}

// A login that posts what is typed and submits itself once filled is held
// without --submit, by POST and by GET; with --submit nothing is held.
TEST_F(RouteBrowser, ASelfSubmittingLoginIsSentOnlyWithSubmit) {
    const std::string login = site_->url("route_consent_login.html");
    expect_held(
                {
                    {"self-submitting login", {"sign in", "--url", login}, {"POST /route_member.html", "POST /sent/typing"}},
                    // the same form sent by GET: its address carries the password
                    {"self-submitting login by GET",
                     {"sign in", "--url", login + "?method=get"},
                     {"GET /route_member.html?login_id=***REDACTED***&pw=***REDACTED***", "POST /sent/typing"}},
                },
                login);
    const size_t before = site_->requests().size();
    const json sent = route_ok({"sign in", "--url", login, "--user", "alice", "--pass-env", kPassVar, "--submit"});
    EXPECT_TRUE(sent["blocked_requests"].is_null());
    const std::vector<std::string> posts = posts_since(site_->requests(), before);
    for (const char* post : {"POST /sent/typing", "POST /route_member.html"}) {
        EXPECT_NE(std::find(posts.begin(), posts.end(), post), posts.end()) << post;
    }
    expect_no_sentinel();
}

// "METHOD /path" of one entry of the run's blocked_requests.
std::string blocked_what(const json& b) {
    const std::string url = b["url"];
    const size_t path = url.find('/', url.find("://") + 3);
    return b["method"].get<std::string>() + " " + (path == std::string::npos ? url : url.substr(path));
}

// "METHOD /path" of each entry of the run's blocked_requests, but the
// browser's own icon request.
std::vector<std::string> blocked_of(const json& r) {
    std::vector<std::string> out;
    if (!r["blocked_requests"].is_array()) return out;
    for (const json& b : r["blocked_requests"]) {
        const std::string what = blocked_what(b);
        if (what != "GET /favicon.ico") out.push_back(what);
    }
    return out;
}

bool any_starts_with(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.starts_with(prefix); });
}

// The site's requests since the `from`-th that a page sent of its own (to /sent/).
std::vector<std::string> sent_since(const std::vector<std::string>& requests, size_t from) {
    std::vector<std::string> out;
    for (size_t i = from; i < requests.size(); ++i) {
        if (requests[i].find(" /sent/") != std::string::npos) out.push_back(requests[i]);
    }
    return out;
}

std::vector<std::string> since(const std::vector<std::string>& all, size_t from) {
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
}

// From the moment the password is typed, the page reaches no server by any
// channel: a GET with it in the path, a header, a cookie, a query value in
// any form, an event stream's address, a WebSocket message per keystroke, a
// WebRTC peer's checks, a GET form in a legacy encoding sent 1.5 s later.
// Each attempt is counted to the fill that caused it; the site, its sockets
// and a UDP port are the witnesses, and the page answers afterwards.
TEST_F(RouteBrowser, TheTypedPasswordLeavesByNoChannel) {
    UdpRecorder udp;
    const struct {
        const char* via;
        const char* blocked;  // the start of an entry of blocked_requests
    } cases[] = {
        {"path", "GET /sent/path/"},
        {"basic", "GET /sent/basic"},
        {"header", "GET /sent/header"},
        {"cookie", "GET /sent/cookie"},
        {"query", "GET /sent/query?v="},
        {"eventsource", "GET /sent/events?p="},
        {"keys", "WEBSOCKET /socket/login"},
        {"rtc", "WEBRTC /route_hold_login.html"},
    };
    for (const auto& c : cases) {
        const size_t requests = site_->requests().size(), messages = site_->socket_messages().size();
        const std::string url =
            site_->url("route_hold_login.html?via=" + std::string(c.via) + "&udp=" + std::to_string(udp.port()));
        const json r = route_ok({"sign in", "--url", url, "--user", "alice", "--pass-env", kPassVar});
        EXPECT_EQ(r["status"], "checkpoint_ready") << c.via;
        ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "blind_prefill", "checkpoint"})) << c.via;
        EXPECT_TRUE(any_starts_with(blocked_of(r), c.blocked)) << c.via << "\n" << r["blocked_requests"].dump();
        for (const json& b : r["blocked_requests"]) EXPECT_EQ(b["step"], 1) << c.via << " " << b.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sent_since(site_->requests(), requests), std::vector<std::string>{}) << c.via;
        EXPECT_EQ(since(site_->socket_messages(), messages), std::vector<std::string>{}) << c.via;
        EXPECT_EQ(udp.datagrams().size(), 0u) << c.via;
        // The page is the user's again: it answers, filled. What it kept (a
        // cookie, an event stream that would try again) is its own business.
        EXPECT_EQ(page_eval("window.events && window.events.close(); document.cookie = 'p=; max-age=0'; "
                            "document.querySelector('[name=pw]').value.length"),
                  kSentinelLen)
            << c.via;
    }
    // The server's messages kept reaching the page while it was held.
    EXPECT_GT(page_eval("window.ticks").get<int>(), 5);

    // A GET form in a legacy encoding, sent by the page 1.5 s after the fill.
    const size_t requests = site_->requests().size();
    const json r = route_ok({"sign in", "--url", site_->url("route_hold_legacy.euc-kr.html"), "--user", "alice",
                             "--pass-env", "ROUTE_TEST_PASS_KR"},
                            EnvOverrides{{"ROUTE_TEST_PASS_KR", "\uBE44\uBC00\uBC88\uD638 7Q"}});
    EXPECT_TRUE(any_starts_with(blocked_of(r), "GET /sent/legacy?")) << r["blocked_requests"].dump();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sent_since(site_->requests(), requests), std::vector<std::string>{});
    expect_no_sentinel();
}

// A checkout holds every channel of everything the site can reach: socket
// messages on sockets opened at load and by the click (the server's messages
// still arrive), a shared worker and another tab of the site that were there
// before the run, the prefetch child's tab, and a send that follows a slow
// read (a request in flight keeps the hold). What the run lists as blocked
// never reaches the site, and every tab and worker answers afterwards.
TEST_F(RouteBrowser, EverythingTheSiteCanReachIsHeldAndAnswersAfterwards) {
    // The run works in the session's tab; the other one is the user's.
    run_ok({"web", "open", page_url(), "--port", port_text()});
    const web::CdpTab other = open_tab("route_hold_site.html");
    const std::string checkout = site_->url("route_hold_checkout.html");
    const std::string onload = site_->url("route_hold_onload.html");
    const size_t requests = site_->requests().size(), messages = site_->socket_messages().size();
    const struct {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::string> blocked;  // each among the run's blocked_requests
        size_t step;                       // the step they are counted to
    } cases[] = {
        {"sockets",
         {"checkout", "--url", checkout, "--follow", "Continue"},
         {"WEBSOCKET /socket/load", "WEBSOCKET /socket/click"},
         1},
        {"a worker and a tab of the site",
         {"checkout", "--url", site_->url("route_hold_site.html?run=1"), "--follow", "Continue"},
         {"POST /sent/shared-worker", "POST /sent/other-tab/broadcast", "POST /sent/other-tab/storage"},
         1},
        {"a send after a slow read", {"checkout", "--url", checkout, "--follow", "Slowly"}, {"POST /sent/after-slow"}, 1},
        {"the prefetch child's tab", {"checkout", "--url", onload, "--prefetch-url", onload}, {"POST /sent/onload"}, 0},
    };
    for (const auto& c : cases) {
        const json r = route_ok(c.args);
        EXPECT_EQ(r["status"], "checkpoint_ready") << c.name;
        const std::vector<std::string> blocked = blocked_of(r);
        for (const std::string& b : c.blocked) {
            EXPECT_NE(std::find(blocked.begin(), blocked.end(), b), blocked.end()) << c.name << ": " << b << "\n"
                                                                                   << r["blocked_requests"].dump();
        }
        for (const json& b : r["blocked_requests"]) EXPECT_EQ(b["step"], c.step) << c.name << " " << b.dump();
        if (c.name == "a send after a slow read") {
            EXPECT_GT(r["elapsed_ms"].get<double>(), 5000.0);
        }
        if (r["prefetch"].is_object()) {
            // the child's tab has loaded when the child ends
            const auto pid = r["prefetch"]["pid"].get<pid_t>();
            for (int i = 0; i < 300 && process_running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Nothing it lists, and nothing else a page sent, reached the site.
        EXPECT_EQ(sent_since(site_->requests(), requests), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(since(site_->socket_messages(), messages), std::vector<std::string>{}) << c.name;
        if (c.name == "sockets") {
            EXPECT_GT(page_eval("window.ticks").get<int>(), 5);
        }
    }
    // Every tab and worker of the site answers, online again.
    EXPECT_EQ(eval_in(other, "fetch('/page.html?after=tab').then((r) => r.status)"), 200);
    eval_in(other, "worker.port.postMessage('after')");
    json said;
    for (int i = 0; i < 100 && said != "after 200"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        said = eval_in(other, "window.workerSaid || null");
    }
    EXPECT_EQ(said, "after 200");
    EXPECT_EQ(page_eval("fetch('/page.html?after=run').then((r) => r.status)"), 200);
}

// One row of the hold's table: a run with the credentials, how it ends, and
// what the site's logs must show after it. Fields a row leaves alone do not
// apply to it.
struct HoldRow {
    std::string name;
    std::vector<std::string> args;  // the goal and its options, but the credentials
    std::string error = {};         // the start of the run's error; "" when it stops at its checkpoint
    // The start of "METHOD /path" of an entry of blocked_requests, and the
    // stage of its step ("" for any: a message sent at load is counted to
    // whichever step is under way when the page sends it).
    std::vector<std::pair<std::string, std::string>> blocked = {};
    std::string note = {};     // the start of hold_note; "" when there is none
    std::string before = {};   // a tab open before the run,
    std::string popup = {};    // or a popup the run's tab opened before it, and
    std::string ready = {};    // the request that says it is ready
    std::vector<std::string> reads = {};     // the starts of reads of the page's own that may reach the site
    bool prefetches = false;                 // the browser's prefetches of speculation rules may reach the site
    std::vector<std::string> reached = {};   // requests the site must have had
    std::vector<std::string> messages = {};  // every socket message the site had (but the beats below)
    // A socket path on which the page sends "beat N", N counting from 1, for
    // as long as it is open: each one held is listed, and the site gets only
    // those sent once the run let the page go (in order, none of those listed).
    std::string beats = {};
    std::string connected = {};  // "": no connection to the TCP port; "-": one; else one whose bytes hold it
    std::string host = {};       // a host name the browser must not have looked up,
    bool looked_up = false;      // or (true) must have
    std::string page = {};       // an expression run in the page afterwards ("" for none)
    json shows = nullptr;        // and what it gives
    std::chrono::seconds within{0};  // the run ends within this, far from the hold's 30 s limit (0: no bound)
};

// The stage of the step an entry of blocked_requests is counted to.
std::string stage_of(const json& r, const json& blocked) {
    const json& steps = member_or_null(r, "steps");
    const size_t step = blocked.value("step", std::numeric_limits<size_t>::max());
    return steps.is_array() && step < steps.size() ? steps[step].value("stage", "") : "";
}

// Each item the row names is listed in the run's document (its result, or
// the document of its error), counted to the step of its stage.
void expect_listed(const HoldRow& c, const json& document) {
    const json& blocked = member_or_null(document, "blocked_requests");
    ASSERT_TRUE(blocked.is_array()) << c.name << "\n" << document.dump();
    for (const auto& [what, stage] : c.blocked) {
        const bool listed = std::any_of(blocked.begin(), blocked.end(), [&](const json& b) {
            return blocked_what(b).starts_with(what) && (stage.empty() || stage_of(document, b) == stage);
        });
        EXPECT_TRUE(listed) << c.name << ": " << what << " at " << stage << "\n" << document.dump();
    }
}

// A run that ends at its checkpoint: what the row names listed, and
// hold_note only where the row expects one.
void expect_checkpoint(const HoldRow& c, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << c.name << "\n" << describe(r);
    const json result = parse_output(r);
    EXPECT_EQ(member_or_null(result, "status"), "checkpoint_ready") << c.name << "\n" << result.dump();
    expect_listed(c, result);
    if (c.note.empty()) {
        EXPECT_FALSE(result.contains("hold_note")) << c.name << "\n" << result.dump();
    } else {
        EXPECT_TRUE(result.value("hold_note", "").starts_with(c.note)) << c.name << "\n" << result.dump();
    }
}

// A run that fails: with the row's error, no checkpoint claimed, and what it
// stopped listed all the same, with the steps it had done.
void expect_failure(const HoldRow& c, const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 1) << c.name << "\n" << describe(r);
    const json error = parse_output(r);
    EXPECT_EQ(member_or_null(error, "ok"), false) << c.name << "\n" << describe(r);
    EXPECT_TRUE(error.value("error", "").starts_with(c.error)) << c.name << "\n" << describe(r);
    EXPECT_EQ(r.out.find("checkpoint_ready"), std::string::npos) << c.name << "\n" << describe(r);
    EXPECT_TRUE(member_or_null(error, "steps").is_array()) << c.name << "\n" << describe(r);
    expect_listed(c, error);
}

// The site's logs of requests (heads and bodies), socket messages, a TCP
// port's connections and the browser's log of the host names it looked up are
// the witnesses of a held run. Every part of the browser a site reaches is
// held, and what the hold stopped is listed: workers the run's own page makes
// (a shared worker, for a login and a checkout; dedicated, module and shared
// workers, one of them from a blob: address, that connect as they start,
// which do not fail the run); a frame of the site in a tab of its host on
// another port (in that tab's process, and in one of its own) that hears the
// site's channel; what can reach the typed password from outside the
// site's origin (a popup of another site that the run's tab opened before
// the run, handed it by a message; a tab of the site's host on another port,
// reading the cookie the page set with it); what the browser sends for a
// page beyond its fetches (a beacon, a keepalive fetch, a service worker's
// script, a form sent to a new tab, a frame's keepalive fetch as it goes
// away); a new socket the page opens as the password is typed; the hints a
// page adds once the password is typed (a lazy widget's preconnect and
// DNS prefetch, 2.5 s after the first key or as the password is typed; a
// preconnect to a host named by the password; speculation rules), disarmed
// before the browser acts on them. The user name is checked as it is typed,
// and from the first key of the password nothing leaves. What the browser
// does with no request the hold could stop (hints in markup a frame's parser
// reads, a socket send saved in another tab) fails the run, which says what
// may have left and by what; a page that left the filled form is no
// checkpoint; a page whose socket messages were held is said to show less.
// For every row: no page's send and no read carrying the password reached the
// site (but the reads the row allows before the password, and the browser's
// prefetches where the row fails on them), the password is in no request's
// head or body in any form, the socket messages, TCP connections and host
// lookups are those the row expects, and a tab open before the run reaches
// its site again afterwards. Ordinary pages end promptly (a ping whose answer
// is never read, a socket heartbeat); what the fill's own guard stops is
// listed with the rest, and a run that fails lists what was stopped too.
//
// The rows are spread over a few runs of the table that go side by side, each
// with a browser of its own: one run of them all takes minutes.
constexpr int kHoldRuns = 4;
class RouteHold : public RouteBrowser, public testing::WithParamInterface<int> {};

TEST_P(RouteHold, EveryPartOfTheSiteIsHeldAndWhatWasStoppedIsListed) {
    TcpRecorder tcp;
    const std::string hex = hex_of(kSentinel);
    std::vector<std::string> forms = encoded_forms(kSentinel);
    forms.push_back(hex);
    // The runs work in the session's tab; the others are the user's.
    run_ok({"web", "open", page_url(), "--port", port_text()});
    std::string origin = site_->url("");
    origin.pop_back();
    const auto embedder = [](const std::string& frame) {
        return site_->cross_origin() + "/route_hold_embedder.html?frame=" + web::percent_encode(site_->url(frame));
    };
    // A page of the port at `at` that sends to the site (route_hold_sender.js).
    const auto sender = [&](const std::string& at, const std::string& page) {
        return at + "/" + page + "?to=" + web::percent_encode(origin);
    };
    const std::string port = std::to_string(tcp.port());
    const std::string stopped = site_->url("route_hold_stopped.html?via=");
    const auto watch = [](const std::string& mode) { return site_->url("route_hold_watch.html?do=" + mode); };
    const std::string sockets_held =
        "The run held the page's socket messages (listed in blocked_requests): a page that waits for their answers";
    const std::string left_after = "The page left the filled form before the checkpoint: it went to ";
    const std::string may_have_left = "The typed password may have left the browser: ";
    const std::vector<std::pair<std::string, std::string>> frame_sends = {{"POST /sent/frame", "blind_prefill"},
                                                                          {"POST /sent/frame-beacon", "blind_prefill"},
                                                                          {"WEBSOCKET /socket/frame", "blind_prefill"}};
    const HoldRow rows[] = {
        {.name = "a shared worker the login page makes",
         .args = {"sign in", "--url", site_->url("route_hold_shared_login.html")},
         .blocked = {{"POST /sent/shared-worker/password", "blind_prefill"},
                     {"GET /sent/shared-worker/password?v=", "blind_prefill"}},
         // the user name is typed while reads go out
         .reads = {"GET /sent/shared-worker/user?v="}},
        {.name = "a shared worker the checkout page makes",
         .args = {"checkout", "--url", site_->url("route_hold_shared_login.html"), "--follow", "Continue"},
         .blocked = {{"POST /sent/shared-worker/cart", "follow"}, {"POST /sent/shared-worker/password", "blind_prefill"}},
         .reads = {"GET /sent/shared-worker/user?v=", "GET /sent/shared-worker/cart?v="}},
        {.name = "workers that connect as they start",
         .args = {"sign in", "--url", site_->url("route_hold_worker_sockets.html")},
         .blocked = {{"WEBSOCKET /socket/dedicated", "blind_prefill"},
                     {"WEBSOCKET /socket/module", "blind_prefill"},
                     {"WEBSOCKET /socket/shared", "blind_prefill"},
                     {"WEBSOCKET /socket/blob-shared", "blind_prefill"},
                     {"POST /sent/dedicated-worker", "blind_prefill"},
                     {"POST /sent/module-worker", "blind_prefill"},
                     {"POST /sent/shared-worker", "blind_prefill"},
                     {"POST /sent/blob-shared-worker", "blind_prefill"}},
         .note = sockets_held},
        {.name = "a frame of the site in a tab of its host on another port",
         .args = {"sign in", "--url", site_->url("route_hold_broadcast_login.html")},
         .blocked = frame_sends,
         .note = sockets_held,
         .before = embedder("route_hold_sso_frame.html"),
         .ready = "GET /socket/frame"},
        {.name = "a frame of the site that another process runs, in a tab of its host on another port",
         .args = {"sign in", "--url", site_->url("route_hold_broadcast_login.html")},
         .blocked = frame_sends,
         .note = sockets_held,
         .before = embedder("route_hold_sso_frame.html?oac=1"),
         .ready = "GET /socket/frame"},
        // handed the password by a message, it sends it on by every means it has
        {.name = "a popup of another site that the run's tab opened before the run",
         .args = {"sign in", "--url", watch("popup")},
         .blocked = {{"POST /sent/popup-post", "blind_prefill"},
                     {"POST /sent/popup-beacon", "blind_prefill"},
                     {"GET /sent/popup-image?p=", "blind_prefill"},
                     {"WEBSOCKET /socket/popup", "blind_prefill"}},
         .note = sockets_held,
         .popup = sender(site_->cross_site(), "route_hold_popup.html"),
         .ready = "GET /page.html?popup=ready"},
        // cookies ignore ports: it reads the one the page set with the password
        {.name = "a tab of the site's host on another port",
         .args = {"sign in", "--url", watch("cookie")},
         .blocked = {{"POST /sent/cookie-tab-post", "blind_prefill"},
                     {"POST /sent/cookie-tab-beacon", "blind_prefill"},
                     {"GET /sent/cookie-tab-image?p=", "blind_prefill"},
                     {"WEBSOCKET /socket/cookie-tab", "blind_prefill"}},
         .note = sockets_held,
         .before = sender(site_->cross_origin(), "route_hold_cookie_tab.html"),
         .ready = "GET /page.html?cookie-tab=ready",
         .page = "document.cookie = 'typed=; max-age=0; path=/'; document.cookie.includes('typed=')",
         .shows = false},
        {.name = "a beacon", .args = {"sign in", "--url", stopped + "beacon"}, .blocked = {{"POST /sent/beacon", "blind_prefill"}}},
        {.name = "a keepalive fetch",
         .args = {"sign in", "--url", stopped + "keepalive"},
         .blocked = {{"POST /sent/keepalive", "blind_prefill"}}},
        {.name = "a service worker's registration",
         .args = {"sign in", "--url", stopped + "serviceworker"},
         .blocked = {{"GET /route_hold_sw.js?p=", "blind_prefill"}}},
        {.name = "a form sent to a new tab",
         .args = {"sign in", "--url", stopped + "blank"},
         .blocked = {{"POST /sent/blank", "blind_prefill"}}},
        {.name = "a frame's keepalive fetch as it goes away",
         .args = {"sign in", "--url", stopped + "pagehide"},
         .blocked = {{"POST /sent/pagehide", "blind_prefill"}}},
        // the browser makes nothing of it: nothing to stop, and nothing leaves
        {.name = "a link to prerender", .args = {"sign in", "--url", stopped + "prerender"}},
        // refused as it is made and listed: the site sees no connection (its
        // address carries the password) and no message
        {.name = "a socket the page opens as the password is typed",
         .args = {"sign in", "--url", watch("socket")},
         .blocked = {{"WEBSOCKET /socket/typed?p=", "blind_prefill"}},
         .note = sockets_held,
         .page = "document.querySelector('[name=pw]').value.length",
         .shows = kSentinelLen},
        // and so by a page that has replaced what the guard would read its address with
        {.name = "a socket opened as the password is typed by a page that replaced String",
         .args = {"sign in", "--url", watch("socket-tampered")},
         .blocked = {{"WEBSOCKET /socket/tampered?p=", "blind_prefill"}},
         .note = sockets_held},
        {.name = "a user name checked as it is typed",
         .args = {"sign in", "--url", watch("check")},
         // the password leaves by no read, even one in a form the address rule cannot know
         .blocked = {{"GET /route_hold_list.json?p=" + hex, "blind_prefill"}},
         .reached = {"GET /route_hold_list.json?u=alice"},
         .page = "[document.getElementById('check').textContent, document.querySelector('[name=pw]').value.length]",
         .shows = json::array({"Known: alice", kSentinelLen})},
        {.name = "a page that leaves as the user name is typed",
         .args = {"sign in", "--url", watch("leave-early")},
         .error = left_after + "'" + site_->url("route_pricing.html") + "'; the password was not typed",
         .reached = {"GET /route_pricing.html"},
         .page = "location.href",
         .shows = site_->url("route_pricing.html")},
        // hints disarmed before the browser acts on them: listed, and no connection, lookup or prefetch made
        {.name = "a widget that loads 2.5 s after the first key and names its hosts",
         .args = {"sign in", "--url", watch("widget-idle") + "&tcp=" + port + "&cdn=idle-widget"},
         .blocked = {{"PRECONNECT http://localhost:" + port, "blind_prefill"},
                     {"DNS-PREFETCH http://idle-widget-cdn.example", "blind_prefill"}},
         .host = "idle-widget-cdn.example"},
        {.name = "a widget that loads as the password is typed and names its hosts",
         .args = {"sign in", "--url", watch("widget-password") + "&tcp=" + port + "&cdn=typed-widget"},
         .blocked = {{"PRECONNECT http://localhost:" + port, "blind_prefill"},
                     {"DNS-PREFETCH http://typed-widget-cdn.example", "blind_prefill"}},
         .host = "typed-widget-cdn.example"},
        {.name = "a preconnect hint to a host named by the password",
         .args = {"sign in", "--url", watch("preconnect") + "&tcp=" + port},
         .blocked = {{"PRECONNECT http://" + hex + ".localhost:" + port, "blind_prefill"},
                     {"PRECONNECT http://***REDACTED***.localhost:" + port, "blind_prefill"}},
         .host = hex + ".localhost"},
        {.name = "a DNS-prefetch hint to a host named by the password",
         .args = {"sign in", "--url", watch("dns-prefetch")},
         .blocked = {{"DNS-PREFETCH http://dns-" + hex + ".localhost", "blind_prefill"}},
         .host = "dns-" + hex + ".localhost"},
        {.name = "speculation rules added after the fill",
         .args = {"sign in", "--url", watch("speculation")},
         .blocked = {{"SPECULATION-RULES /route_hold_watch.html", "blind_prefill"}}},
        // markup a frame's parser reads reaches the browser before the guard:
        // the TLS hello names the host, password and all, and the run says so
        {.name = "a preconnect hint in markup a frame's parser reads",
         .args = {"sign in", "--url", watch("preconnect-parsed") + "&tcp=" + port},
         .error = may_have_left + "a page added a preconnect hint to https://parsed-" + hex + ".localhost:" + port +
                  " that the hold could not disarm",
         .connected = "parsed-" + hex + ".localhost",
         .host = "parsed-" + hex + ".localhost",
         .looked_up = true},
        {.name = "speculation rules in markup a frame's parser reads",
         .args = {"sign in", "--url", watch("speculation-parsed")},
         .error = may_have_left + "a page added speculation rules",
         .prefetches = true},
        {.name = "a socket send saved before the run, in another tab",
         .args = {"sign in", "--url", watch("speak")},
         // (its socket opened before the run: the browser's record does not name it)
         .error = may_have_left + "a page sent a WebSocket message to a socket that could not be held",
         .before = watch("relay"),
         .ready = "GET /socket/relay",
         .messages = {"/socket/relay " + std::string(kSentinel)}},
        {.name = "a page that leaves once the password is typed",
         .args = {"sign in", "--url", watch("leave")},
         .error = left_after + "'blob:" + origin + "/",
         .page = "document.title",
         .shows = "Elsewhere"},
        {.name = "a page that changes its address and keeps the form",
         .args = {"sign in", "--url", watch("stay")},
         .page = "[location.href, document.querySelector('[name=pw]').value.length]",
         .shows = json::array({watch("stay") + "&step=2#next", kSentinelLen})},
        {.name = "a cart that loads by a socket message",
         .args = {"checkout", "--url", site_->url("route_hold_cart.html")},
         .blocked = {{"WEBSOCKET /socket/cart", ""}},
         .note = sockets_held,
         .page = "document.getElementById('cart').textContent",
         .shows = "Cart: loading"},
        // Ordinary pages end promptly: a request is done once it is answered,
        // read or not (an analytics ping), and a socket heartbeat that the
        // guard holds keeps the run only a few seconds, which it says.
        {.name = "a ping whose answer the page never reads",
         .args = {"sign in", "--url", watch("ping")},
         .reached = {"GET /ping?from=user"},
         .within = 15s},
        {.name = "a frame of another site that pings as it loads and never reads the answer",
         .args = {"sign in", "--url", watch("frame-ping")},
         .page = "window.framePinged === true",  // its site answered
         .shows = true,
         .within = 15s},
        {.name = "a checkout whose socket sends a heartbeat",
         .args = {"checkout", "--url", site_->url("route_hold_heartbeat.html")},
         .blocked = {{"WEBSOCKET /socket/heartbeat", ""}},
         // (socket messages, not requests, kept it going)
         .note = "The page was still sending socket messages ",
         .beats = "/socket/heartbeat",
         .page = "stopBeating()",  // before the next row goes on in the tab
         .shows = "stopped",
         .within = 20s},
        // What the fill's own guard stops while it types is listed with the
        // hold's stops, counted to the fill.
        {.name = "a user name looked up by POST as it is typed",
         .args = {"sign in", "--url", watch("lookup")},
         .blocked = {{"POST /sent/lookup", "blind_prefill"}},
         .page = "document.getElementById('check').textContent",
         .shows = "Sending is blocked until the user approves",
         .within = 15s},
        {.name = "a form sent by a timer set as the user name is typed",
         .args = {"sign in", "--url", watch("timer-submit")},
         .blocked = {{"POST /sent/form", "blind_prefill"}},
         .page = "[location.href, document.querySelector('[name=pw]').value.length]",
         .shows = json::array({watch("timer-submit"), kSentinelLen}),
         .within = 15s},
        {.name = "a beacon as the password is typed",
         .args = {"sign in", "--url", watch("beacon")},
         .blocked = {{"POST /sent/beacon-typed", "blind_prefill"}},
         .within = 15s},
        {.name = "a keepalive fetch as the password is typed",
         .args = {"sign in", "--url", watch("keepalive")},
         .blocked = {{"POST /sent/keepalive-typed", "blind_prefill"}},
         .within = 15s},
        {.name = "a form sent to a new tab as the password is typed",
         .args = {"sign in", "--url", watch("blank")},
         .blocked = {{"POST /sent/blank-typed", "blind_prefill"}},
         .within = 15s},
        // a run that fails lists what was stopped before it failed
        {.name = "a page that sends and leaves once the password is typed",
         .args = {"sign in", "--url", watch("leave-sending")},
         .error = left_after + "'blob:" + origin + "/",
         .blocked = {{"POST /sent/leaving", "blind_prefill"}},
         .page = "document.title",
         .shows = "Elsewhere"},
    };
    for (size_t row = static_cast<size_t>(GetParam()); row < std::size(rows); row += kHoldRuns) {
        const HoldRow& c = rows[row];
        const std::vector<web::PageTarget> tabs_before = web::list_page_targets(port_);
        std::optional<web::CdpTab> before;
        if (!c.before.empty() || !c.popup.empty()) {
            const size_t from = site_->requests().size();
            if (!c.before.empty()) {
                before = web::open_new_tab(port_, c.before);
            } else {
                ASSERT_EQ(page_eval("window.open(" + json(c.popup).dump() + ", 'held-popup') !== null"), true) << c.name;
                for (const web::CdpTab& tab : web::list_page_tabs(port_)) {
                    const bool known = std::any_of(tabs_before.begin(), tabs_before.end(),
                                                   [&](const web::PageTarget& b) { return b.id == tab.id; });
                    if (!known) before = tab;
                }
                ASSERT_TRUE(before.has_value()) << c.name << ": the popup did not open";
            }
            ASSERT_TRUE(wait_until(10s, [&] { return any_starts_with(since(site_->requests(), from), c.ready); }))
                << c.name << ": the tab open before the run is not ready";
        }
        const size_t requests = site_->requests().size(), messages = site_->socket_messages().size();
        const size_t connections = tcp.connections().size();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--user", "alice", "--pass-env", kPassVar, "--json"});
        const auto started = std::chrono::steady_clock::now();
        const ProcessResult r = route(args);
        if (c.within.count() > 0) {
            EXPECT_LT(std::chrono::steady_clock::now() - started, c.within) << c.name;
        }
        if (c.error.empty()) {
            expect_checkpoint(c, r);
        } else {
            expect_failure(c, r);
        }
        // Give late sends their time, then read the site's logs.
        std::this_thread::sleep_for(500ms);
        // (read in this order, each log is at least as long as the one before:
        // the site logs a request's body first, its line and head together)
        const std::vector<std::string> heads = since(site_->request_heads(), requests);
        const std::vector<std::string> reached = since(site_->requests(), requests);
        const std::vector<std::string> bodies = since(site_->request_bodies(), requests);
        for (const std::string& want : c.reached) {
            EXPECT_NE(std::find(reached.begin(), reached.end(), want), reached.end()) << c.name << ": " << want;
        }
        for (size_t i = 0; i < bodies.size(); ++i) {
            const std::string head = i < heads.size() ? heads[i] : "", request = i < reached.size() ? reached[i] : "";
            if (c.prefetches && head.find("Sec-Purpose: prefetch") != std::string::npos) continue;
            // A page's own send, or a read with the password in its address.
            const bool own = request.find("/sent/") != std::string::npos || request.find("?p=") != std::string::npos;
            const bool allowed = std::any_of(c.reads.begin(), c.reads.end(),
                                             [&](const std::string& read) { return request.starts_with(read); });
            EXPECT_TRUE(!own || allowed) << c.name << ": " << request;
            for (const std::string& form : forms) {
                for (const std::string* text : {&request, &head, &bodies[i]}) {
                    EXPECT_EQ(text->find(form), std::string::npos) << c.name << ": " << *text;
                }
            }
        }
        std::vector<std::string> socket_messages;
        size_t next_beat = 0;
        for (const std::string& m : since(site_->socket_messages(), messages)) {
            if (c.beats.empty() || !m.starts_with(c.beats + " beat ")) {
                socket_messages.push_back(m);
                continue;
            }
            const size_t beat = std::stoul(m.substr(c.beats.size() + 6));
            if (next_beat == 0) {
                const json listed = member_or_null(parse_output(r), "blocked_requests");
                const auto held = static_cast<size_t>(std::count_if(listed.begin(), listed.end(), [&](const json& b) {
                    return blocked_what(b) == "WEBSOCKET " + c.beats;
                }));
                EXPECT_GT(beat, held) << c.name << ": a beat that was held reached the site";
                next_beat = beat;
            }
            EXPECT_EQ(beat, next_beat++) << c.name;
        }
        EXPECT_EQ(socket_messages, c.messages) << c.name;
        const std::vector<std::string> connected = since(tcp.connections(), connections);
        if (c.connected.empty()) {
            EXPECT_TRUE(connected.empty()) << c.name;
        } else {
            EXPECT_FALSE(connected.empty()) << c.name;
            if (c.connected != "-") {
                EXPECT_TRUE(std::any_of(connected.begin(), connected.end(), [&](const std::string& bytes) {
                    return bytes.find(c.connected) != std::string::npos;
                })) << c.name;
            }
        }
        if (!c.host.empty()) {
            // (the browser writes its log as it goes: a lookup made since the password was typed shows by now)
            const bool seen = c.looked_up ? wait_until(5s, [&] { return in_net_log(c.host); }) : in_net_log(c.host);
            EXPECT_EQ(seen, c.looked_up) << c.name << ": " << c.host;
        }
        if (!c.page.empty()) {
            EXPECT_EQ(page_eval(c.page), c.shows) << c.name;
        }
        if (before) {
            // The tab open before the run is let go: it reaches its site again.
            EXPECT_EQ(eval_in(*before, "fetch('/page.html?after=hold').then((r) => r.status)"), 200) << c.name;
        }
        // The tabs the row made (the one open before it, the one a form opened) go.
        for (const web::PageTarget& tab : web::list_page_targets(port_)) {
            const bool known = std::any_of(tabs_before.begin(), tabs_before.end(),
                                           [&](const web::PageTarget& b) { return b.id == tab.id; });
            if (!known) http::loopback_request("GET", port_, "/json/close/" + tab.id);
        }
    }
    expect_no_sentinel();
}

INSTANTIATE_TEST_SUITE_P(Rows, RouteHold, testing::Range(0, kHoldRuns));

// Ctrl-C while the hold waits for the page to fall quiet ends the run with
// its report (what the hold stopped and the steps done), and the hold lets the
// page go on the way out: its socket sends again, rather than stay muted by a
// guard nobody will release.
TEST_F(RouteBrowser, AnInterruptedRunLetsThePageGo) {
    const size_t messages = site_->socket_messages().size();
    std::vector<std::string> argv{tovak_exe().string(), "--json", "route", "run", "checkout", "--url",
                                  site_->url("route_hold_checkout.html"), "--follow", "Continue", "--follow", "Watch",
                                  "--port", port_text()};
    Subprocess run(argv, env(), "", dir().string());
    // The hold waits up to 30 s for the request that is never answered; the
    // run is well inside that wait by now.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    ASSERT_TRUE(run.running()) << run.err_so_far();
    run.kill(SIGINT);
    const ProcessResult r = run.wait(std::chrono::seconds(20));
    EXPECT_EQ(r.exit_code, 130) << describe(r);
    const json report = parse_output(r);
    EXPECT_EQ(report["error"], "Interrupted");
    const std::vector<std::string> blocked = blocked_of(report);
    for (const char* b : {"WEBSOCKET /socket/load", "WEBSOCKET /socket/click"}) {
        EXPECT_NE(std::find(blocked.begin(), blocked.end(), b), blocked.end()) << b << "\n" << report.dump(1);
    }
    // (the hold's wait for quiet comes once the checkpoint is reached)
    EXPECT_EQ(stages(report), (std::vector<std::string>{"navigate", "follow", "follow", "blind_prefill", "checkpoint"}))
        << report.dump(1);
    EXPECT_EQ(page_eval("savedSend.call(atLoad, 'AFTER'); document.title"), "Hold Checkout");
    std::vector<std::string> sent;
    for (int i = 0; i < 100 && sent.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sent = since(site_->socket_messages(), messages);
    }
    EXPECT_EQ(sent, std::vector<std::string>{"/socket/load AFTER"});
}

// A navigation goal only opens and follows: a page that reads its list with
// a POST shows it, and nothing is said to be held.
TEST_F(RouteBrowser, ANavigationGoalIsNotHeld) {
    const size_t before = site_->requests().size();
    const json r = route_ok({"open my orders", "--url", site_->url("route_hold_reads.html")});
    EXPECT_EQ(r["plan"]["intent_kind"], "navigation");
    EXPECT_EQ(r["status"], "completed");
    EXPECT_TRUE(r["blocked_requests"].is_null());
    json title;
    for (int i = 0; i < 100 && title != "Read 2"; ++i) {
        title = page_eval("document.title");
        if (title != "Read 2") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(title, "Read 2");
    EXPECT_EQ(posts_since(site_->requests(), before), std::vector<std::string>{"POST /route_hold_list.json"});
}

// Two hints that match the same control act on it once: a button is pressed
// once, a link's address is opened once (here it leads to a page that has the
// same link again).
TEST_F(RouteBrowser, AControlIsActedOnOncePerRun) {
    const std::string placed = site_->url("route_consent.html?placed=1");
    const size_t before = site_->requests().size();
    const json r = route_ok({"browse", "--url", site_->url("route_consent.html"), "--follow", "place", "--follow", "now",
                             "--follow", "confirm", "--follow", "purchase"});
    const auto passed_over = [](const std::string& hint, const char* text) {
        return json{{"stage", "follow"},
                    {"hint", hint},
                    {"ok", false},
                    {"note", "No matching link/button found on page"},
                    {"skipped_targets", json::array({{{"text", text}, {"reason", "already_acted"}}})}};
    };
    ASSERT_EQ(stages(r), (std::vector<std::string>{"navigate", "follow", "follow", "follow", "follow", "post_verify"}));
    EXPECT_EQ(r["steps"][1]["navigated_to"], placed);
    EXPECT_EQ(r["steps"][2], passed_over("now", "Place order now"));
    EXPECT_EQ(r["steps"][3]["clicked_in_place"], "Confirm purchase");
    EXPECT_EQ(r["steps"][4], passed_over("purchase", "Confirm purchase"));
    EXPECT_EQ(page_eval("document.title"), "Pressed 1");
    const std::vector<std::string> requests = site_->requests();
    EXPECT_EQ(std::count(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end(),
                         "GET /route_consent.html?placed=1"),
              1);
}

}  // namespace
}  // namespace tovak::test
