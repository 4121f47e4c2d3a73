// The task router's pure parts: plans, login blockers, credentials and their
// masking, the fill's redacted report, prefetch plan parsing, the child's arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/router/router.h"
#include "env_guard.h"
#include "error_text.h"

namespace tovak::router {
namespace {

using test::EnvGuard;
using test::error_of;
using Strings = std::vector<std::string>;

std::vector<std::string> stages(const RoutePlan& plan) {
    std::vector<std::string> out;
    for (const RouteUnit& u : plan.units) out.push_back(u.stage);
    return out;
}

TEST(RoutePlan, EntryUrlIntentAndHints) {
    const struct {
        std::string goal;
        std::optional<std::string> url;
        Strings follow;
        std::optional<std::string> entry;
        std::string intent;
        Strings hints;
    } cases[] = {
        // a comma right after the address is no part of it
        {"open https://a.example/x, then Pricing", std::nullopt, {}, "https://a.example/x", "navigation",
         {"Pricing"}},
        // trailing "?!." all go; ")" never belongs to the match
        {"see (https://a.example/p?!.) docs", std::nullopt, {}, "https://a.example/p", "navigation", {"docs"}},
        // a blank --url counts as absent, a padded one is trimmed
        {"x https://g.example", "   ", {}, "https://g.example", "navigation", {}},
        {"go Docs", "  https://u.example  ", {}, "https://u.example", "navigation", {"Docs"}},
        // the scheme search is case-sensitive
        {"HTTPS://A.EXAMPLE", std::nullopt, {}, std::nullopt, "navigation", {"HTTPS://A.EXAMPLE"}},
        {"로그인 구독", std::nullopt, {}, std::nullopt, "checkout", {}},
        // the goal's own checkout words name no follow target
        {"register now", std::nullopt, {}, std::nullopt, "checkout", {}},
        {"subscribe to premium", std::nullopt, {}, std::nullopt, "checkout", {"premium"}},
        {"Buy the book then pay", std::nullopt, {}, std::nullopt, "checkout", {"book"}},
        {"prepay", std::nullopt, {}, std::nullopt, "checkout", {"prepay"}},
        {"login to mail", std::nullopt, {}, std::nullopt, "login", {"mail"}},
        // credential words drop themselves and their values; particles are stripped
        {"naver 로그인 id alice pw s3cret 메일함에서 확인", std::nullopt, {}, std::nullopt, "login", {"naver", "메일함"}},
        {"2024 Naver naver NAVER", std::nullopt, {}, std::nullopt, "navigation", {"Naver"}},
        {"a bb ccc dddd eeee", std::nullopt, {}, std::nullopt, "navigation", {"bb", "ccc", "dddd"}},
        {"집에", std::nullopt, {}, std::nullopt, "navigation", {"집에"}},
        // a blank --follow counts as none; repeated values stay
        {"alpha beta", std::nullopt, {"  "}, std::nullopt, "navigation", {"alpha", "beta"}},
        {"alpha", std::nullopt, {" Docs ", "", "Docs"}, std::nullopt, "navigation", {"Docs", "Docs"}},
    };
    for (const auto& c : cases) {
        const RoutePlan p = build_route_plan(c.goal, c.url, c.follow, false);
        EXPECT_EQ(p.goal, c.goal);
        EXPECT_EQ(p.entry_url, c.entry) << c.goal;
        EXPECT_EQ(p.intent_kind, c.intent) << c.goal;
        EXPECT_EQ(p.follow_hints, c.hints) << c.goal;
    }
}

// Only words that can name a link or a button become hints: no function
// word, no word for the act of browsing itself, no punctuation.
TEST(RoutePlan, FillerWordsNeverBecomeHints) {
    const struct {
        std::string goal;
        Strings hints;
    } cases[] = {
        {"go to the mail page of the site and then check it", {"mail"}},
        {"Please open the Billing tab for me", {"Billing"}},
        {"log in to http://h.example/login", {}},
        {"buy now at http://h.example/checkout/", {}},
        {"-- ... !!! ?? 2024 \u2014", {}},
        {"메일 페이지로 좀 가서 그리고 받은편지함 열어줘", {"메일", "받은편지함"}},
        {"지금 바로 공지사항 찾아서 눌러주세요", {"공지사항"}},
        {"the password was hunter3Zz yesterday", {}},
        {"pw=\"a b\" then Docs", {"Docs"}},
        {"passwd x1 docs", {"docs"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build_route_plan(mask_goal_secrets(c.goal), std::nullopt, {}, false).follow_hints, c.hints) << c.goal;
    }
}

TEST(RoutePlan, UnitsFollowIntentAndSubmit) {
    const struct {
        std::string goal;
        bool submit;
        bool checkpoint;
        Strings stages;
    } cases[] = {
        {"login to mail", true, false, {"navigate", "follow", "blind_prefill", "authorized_submit", "post_verify"}},
        {"login to mail", false, true, {"navigate", "follow", "blind_prefill", "checkpoint", "post_verify"}},
        // a checkout stops at its checkpoint whatever --submit says
        {"결제", true, true, {"navigate", "blind_prefill", "checkpoint", "post_verify"}},
        {"", false, false, {"navigate", "post_verify"}},
    };
    for (const auto& c : cases) {
        const RoutePlan p = build_route_plan(c.goal, std::nullopt, {}, c.submit);
        EXPECT_EQ(p.requires_checkpoint, c.checkpoint) << c.goal;
        EXPECT_EQ(stages(p), c.stages) << c.goal << " submit=" << c.submit;
        for (size_t i = 0; i < p.units.size(); ++i) {
            EXPECT_EQ(p.units[i].id, i + 1);
            EXPECT_EQ(p.units[i].auto_execute, p.units[i].stage != "checkpoint");
        }
    }
    const RoutePlan checkout = build_route_plan("결제", std::nullopt, {}, true);
    EXPECT_EQ(checkout.units[2].description,
              "Stop before final payment/subscription confirmation and surface redacted summary for explicit approval");
}

TEST(RoutePlan, JsonHasEveryKeyAndTheKnowledgeAction) {
    const Json empty = route_plan_to_json(build_route_plan("", std::nullopt, {}, false));
    EXPECT_TRUE(empty["entry_url"].is_null());
    EXPECT_EQ(empty["prefetch_plan"], Json::array());
    EXPECT_EQ(empty["units"][0],
              (Json{{"id", 1}, {"stage", "navigate"}, {"risk", "safe"}, {"auto_execute", true},
                    {"description", "Attach active browser tab and inspect current page"}, {"target", nullptr}}));

    const Json chrome = route_plan_to_json(build_route_plan("open chrome", std::nullopt, {}, false));
    EXPECT_EQ(chrome["prefetch_plan"],
              Json::array({Json{{"kind", "knowledge_lookup"},
                                {"trigger_reason", "reuse_cached_app_shortcuts_popups_and_ocr_hints"},
                                {"target", "chrome"},
                                {"focus_isolated", true},
                                {"read_only", true},
                                {"max_timeout_ms", 50},
                                {"decided_by", "local_kb_match"}}}));
    const RoutePlan nav = build_route_plan("go https://a.example/x", std::nullopt, {}, false);
    EXPECT_EQ(nav.units[0].description, "Open entry URL https://a.example/x and wait for DOM load");
    EXPECT_EQ(build_route_plan(std::string(40, 'q'), std::nullopt, {}, false).prefetch_plan.size(), 0u);
}

TEST(LoginBlocker, ClassesInOrder) {
    const struct {
        std::string text;
        bool password;
        bool logged_in;
        std::string kind;
        std::string recovery;
    } cases[] = {
        {"please solve the CAPTCHA", true, true, "none", "none"},
        {"Verify you are human; we sent a verification code to a@b.c", false, false, "captcha",
         "user_handoff_via_web_stream"},
        {"Enter the VERIFICATION CODE sent to j@example.org", false, false, "email_otp",
         "open_webmail_and_extract_otp"},
        // a code word without a mail word goes on
        {"enter the verification code", true, false, "login_form_still_present", "inspect_dom_and_retry_trusted_click"},
        {"enter the verification code", false, false, "unknown", "inspect_dom_text"},
        {"we texted you an SMS", false, false, "device_or_sms_2fa", "user_handoff_via_web_stream"},
        {"use your authenticator app", true, false, "totp_or_2fa", "check_local_totp_or_user_handoff"},
    };
    for (const auto& c : cases) {
        const Json b = classify_login_blocker("https://x.example/login", "Sign in", c.text, c.password, c.logged_in);
        EXPECT_EQ(b["kind"], c.kind) << c.text;
        EXPECT_EQ(b["recovery"], c.recovery) << c.text;
        EXPECT_EQ(b.contains("note"), c.kind != "none" && c.kind != "unknown") << c.text;
        EXPECT_EQ(b.contains("suggested_mail_url"), c.kind == "email_otp") << c.text;
    }
    // the first provider word wins; no provider still gives the key, as null
    const Json both = classify_login_blocker("", "", "verification code sent to your gmail and naver mail", false, false);
    EXPECT_EQ(both["suggested_mail_url"], "https://mail.google.com/mail/u/0/#inbox");
    EXPECT_TRUE(classify_login_blocker("", "", "verification code @", false, false)["suggested_mail_url"].is_null());
    // words in the address count as much as words on the page
    EXPECT_EQ(classify_login_blocker("https://x.example/otp", "", "", false, false)["kind"], "totp_or_2fa");
}

TEST(Credentials, EnvironmentBeforeLiteral) {
    EnvGuard env;
    env.set("ROUTER_TEST_SET", "from env");
    env.set("ROUTER_TEST_EMPTY", "");
    env.unset("ROUTER_TEST_UNSET");
    EXPECT_EQ(resolve_credential("lit", std::string("  ROUTER_TEST_SET ")), "from env");
    EXPECT_EQ(resolve_credential("lit", std::string("ROUTER_TEST_EMPTY")), "");
    EXPECT_EQ(resolve_credential("lit", std::string("   ")), "lit");
    EXPECT_EQ(resolve_credential("", std::nullopt), std::nullopt);
    EXPECT_EQ(resolve_credential(" x ", std::nullopt), " x ");
    EXPECT_EQ(error_of([] { resolve_credential("lit", std::string(" ROUTER_TEST_UNSET ")); }),
              "Environment variable 'ROUTER_TEST_UNSET' is not set for blind secret injection");
}

TEST(Credentials, PasswordsInGoalsAreMasked) {
    const struct {
        std::string goal;
        std::string masked;
    } cases[] = {
        {"login id alice pw Sentinel-9 now", "login id alice pw ***REDACTED*** now"},
        {"password is hunter2", "password is ***REDACTED***"},
        {"sign in pw=abc&x then go", "sign in pw=***REDACTED*** then go"},
        {"비밀번호는 비밀1234 입력", "비밀번호는 ***REDACTED*** 입력"},
        {"the password was hunter3Zz yesterday", "the password was ***REDACTED*** yesterday"},
        {"my password set to Qx9 please", "my password set to ***REDACTED*** please"},
        {"pw : x7 go", "pw : ***REDACTED*** go"},
        {"password: 'a b c' then docs", "password: '***REDACTED***' then docs"},
        {"PASSWORD=\"two words\" x", "PASSWORD=\"***REDACTED***\" x"},
        {"passwd \u201Ca b\u201D ok", "passwd \u201C***REDACTED***\u201D ok"},
        {"pw=\u201Ca b\u201D ok", "pw=\u201C***REDACTED***\u201D ok"},
        // bytes that are no UTF-8 are masked as they stand
        {"pw \xFF\xFEz x and a:\xFF", "pw ***REDACTED*** x and a:***REDACTED***"},
        {"pw \"never closed and more", "pw \"***REDACTED***"},
        {"login as alice:hunter3Zz now", "login as alice:***REDACTED*** now"},
        {"open http://bob:s3cr3t@h.example/x now", "open http://bob:***REDACTED***@h.example/x now"},
        {"비번: \"비밀 번호\" 입력", "비번: \"***REDACTED***\" 입력"},
        // no password here: times, ports, schemes, notes, words that only start like one
        {"at 10:30 open http://h.example:8080/a", "at 10:30 open http://h.example:8080/a"},
        {"mailto:bob@example.org Note: x", "mailto:bob@example.org Note: x"},
        {"open the passport page", "open the passport page"},
        {"the user's password's", "the user's password's"},
        {"pw", "pw"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_goal_secrets(c.goal), c.masked) << c.goal;
    // a masked goal plans no password into hints, units or actions
    const Json plan = route_plan_to_json(build_route_plan(mask_goal_secrets("login pw Sentinel-9"), std::nullopt, {}, false));
    EXPECT_EQ(plan.dump().find("Sentinel-9"), std::string::npos);
    const MaskedGoal m = mask_goal("pw 'a b' then alice:c3");
    EXPECT_EQ(m.secrets, (Strings{"a b", "c3"}));
}

// Whole values are masked, never the letters of a longer word; a secret that
// does not read as a plain word is masked even inside a longer token.
TEST(Credentials, ScrubbingMasksWholeValues) {
    const struct {
        std::string text;
        std::vector<std::string> secrets;
        std::string want;
    } cases[] = {
        {"username user users_user user", {"user"}, "username ***REDACTED*** users_user ***REDACTED***"},
        {"password_field password: Password", {"password"}, "password_field ***REDACTED***: Password"},
        {"http://h/m?u=a&p=s%20e%26c", {"s e&c"}, "http://h/m?u=a&p=***REDACTED***"},
        {"s e&c! ok", {"s e&c"}, "***REDACTED***! ok"},
        {"p=s+e%26c", {"s e&c"}, "p=***REDACTED***"},
        {"xhunter3Zzy and hunter3Zz", {"hunter3Zz"}, "x***REDACTED***y and ***REDACTED***"},
        {"Sentinels Sentinel", {"Sentinel"}, "Sentinels ***REDACTED***"},
        {"ab1cd ab1", {"ab1"}, "ab1cd ***REDACTED***"},
        {"비밀번호 비밀", {"비밀"}, "비밀번호 ***REDACTED***"},
        {"!x!y a!x!", {"!x!"}, "***REDACTED***y a***REDACTED***"},
        {"left alone", {""}, "left alone"},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_secrets(c.text, c.secrets), c.want) << c.text;
    Json v = {{"final_url", "http://h/m?username=a&pw=user"}, {"list", {"username", "user"}}, {"n", 5}};
    scrub_secrets(v, {"user"});
    EXPECT_EQ(v, (Json{{"final_url", "http://h/m?username=a&pw=***REDACTED***"},
                       {"list", {"username", "***REDACTED***"}},
                       {"n", 5}}));
}

TEST(Credentials, GetAddressesLoseTheirQuery) {
    EXPECT_EQ(strip_query_and_fragment("http://h/m.html?user=a&pass=b#top"), "http://h/m.html");
    EXPECT_EQ(strip_query_and_fragment("http://h/m.html#x?y"), "http://h/m.html");
    EXPECT_EQ(strip_query_and_fragment("http://h/m.html"), "http://h/m.html");
}

TEST(BlindPrefill, ScriptCarriesValuesAsLiterals) {
    const std::string s =
        build_blind_prefill_script(std::string("a\"b\\c\nd</script>"), std::nullopt, true, "http://h.example");
    EXPECT_TRUE(s.starts_with("(() => {\n  const uVal = \"a\\\"b\\\\c\\nd</script>\";\n  const pVal = null;\n"
                              "  const doSubmit = true;\n  const homeOrigin = \"http://h.example\";\n"));
    EXPECT_TRUE(s.ends_with("})()"));
    const std::string f = build_follow_script(" Log\"in ", true);
    EXPECT_TRUE(f.starts_with("(() => {\n  const hint = (\" Log\\\"in \").trim().toLowerCase();\n"
                              "  const preferLogin = true;\n"));
}

TEST(BlindPrefill, OutcomeReportsOnlyNamesAndLengths) {
    const Json value = {{"found_auth_form", true},
                        {"url", "http://h/login"},
                        {"form_method", "post"},
                        {"username_slot", {{"field", "login_id"}, {"filled", true}, {"len", 5}}},
                        {"password_slot", {{"field", "pw"}, {"filled", false}, {"len", 8}}},
                        {"submit_slot", {{"found", true}, {"label", "Log in"}, {"submitted", true}}}};
    const PrefillOutcome o = prefill_outcome(value, false);
    EXPECT_TRUE(o.found);
    EXPECT_TRUE(o.submitted);
    EXPECT_FALSE(o.get_submission);
    EXPECT_EQ(o.step, (Json{{"stage", "blind_prefill"},
                            {"ok", true},
                            {"slots", Json::array({redacted_slot_record("username", "login_id", 5),
                                                   redacted_slot_record("password", "pw", 8)})},
                            {"submit_control", "Log in"}}));
    EXPECT_EQ(o.step["slots"][1]["filled"], true);  // from the length, not the page's flag

    // missing or mistyped keys give the defaults and the carried flag
    const PrefillOutcome d = prefill_outcome(Json{{"username_slot", {{"len", -3}}}, {"submit_slot", 7}}, true);
    EXPECT_TRUE(d.found);
    EXPECT_FALSE(d.submitted);
    EXPECT_TRUE(d.get_submission);
    EXPECT_EQ(d.step["slots"][0], redacted_slot_record("username", "username", 0));
    EXPECT_EQ(d.step["slots"][1], redacted_slot_record("password", "password", 0));
    EXPECT_EQ(d.step["submit_control"], "");
}

TEST(PrefetchPlans, ParsingIsBoundedAndSafe) {
    const auto targets = [](const std::vector<PrefetchAction>& actions) {
        Strings out;
        for (const auto& a : actions) out.push_back(a.kind + " " + a.target + " " + a.trigger_reason);
        return out;
    };
    const struct {
        std::string text;
        Strings want;
    } cases[] = {
        {"Sure! ```json\n[{\"kind\":\"http_context_fetch\",\"target\":\"https://a.example\",\"reason\":\"r\"}]\n```",
         {"http_context_fetch https://a.example r"}},
        {R"({"actions":[{"kind":"knowledge_lookup","target":"chrome"}]})",
         {"knowledge_lookup chrome light_model_decision"}},
        {R"({"kind":"knowledge_lookup","target":"chrome"})", {}},
        {R"({"note":"[x]","actions":[{"kind":"knowledge_lookup","target":"chrome"}]})", {}},
        {R"([{"kind":"cdp_background_tab","target":"HTTPS://A"},{"kind":"cdp_background_tab","target":"file:///etc/passwd"},
            {"kind":"cdp_background_tab","target":"javascript:void 0"},{"kind":"knowledge_lookup","target":"  "},
            {"kind":"knowledge_lookup","target":"x"}])",
         {}},
        {R"([{"kind":"knowledge_lookup","target":"a","trigger_reason":""},{"kind":"knowledge_lookup","target":"a"},
            {"kind":"http_context_fetch","target":"http://a"},{"kind":"cdp_background_tab","target":"http://a","reason":5},
            {"kind":"knowledge_lookup","target":"late"}])",
         {"knowledge_lookup a ", "http_context_fetch http://a light_model_decision",
          "cdp_background_tab http://a light_model_decision"}},
        {"[1, 2,]", {}},
        {std::string(20000, '[') + std::string(20000, ']'), {}},  // an agent's answer nested too deep
    };
    for (const auto& c : cases) EXPECT_EQ(targets(parse_prefetch_actions(c.text, "tag")), c.want) << c.text;

    const auto forced = parse_prefetch_actions(
        R"([{"kind":"knowledge_lookup","target":"k","max_timeout_ms":999999,"focus_isolated":false,"read_only":false,"decided_by":"me"}])",
        "caller_light_subagent");
    ASSERT_EQ(forced.size(), 1u);
    EXPECT_EQ(forced[0], (PrefetchAction{"knowledge_lookup", "light_model_decision", "k", true, true, 3500,
                                         "caller_light_subagent"}));
}

TEST(RouteRun, ChildArgumentsHoldNoCredential) {
    RunOptions o;
    o.goal = "login pw Sentinel-9";
    o.url = "http://h/login";
    o.follow = {"Mail", "Inbox"};
    o.user = "alice";
    o.pass = "Sentinel-9";
    o.user_env = "ROUTER_USER";
    o.pass_env = "ROUTER_PASS";
    o.submit = o.visible = o.show_on_checkpoint = o.prefetch = true;
    o.prefetch_urls = {"http://h/a"};
    o.light_cmd = "agent -p";
    o.prefetch_plan = "[]";
    EXPECT_EQ(prefetch_child_args(o, 9333),
              (Strings{"route", "prefetch", "login pw ***REDACTED***", "--port", "9333", "--url", "http://h/login",
                       "--follow", "Mail", "--follow", "Inbox", "--prefetch-url", "http://h/a", "--light-cmd",
                       "agent -p", "--prefetch-plan", "[]"}));
    // other phrasings, an address's password, and a known secret the goal
    // holds in words the masking cannot read
    o.goal = "the password was \"Sentinel 9\" then give Qz-77x to alice:Sentinel-8";
    o.url = "http://bob:Sentinel-7@h/login";
    o.follow = {"Qz-77x"};
    const Strings args = prefetch_child_args(o, 9333, {"Qz-77x"});
    EXPECT_EQ(args[2], "the password was \"***REDACTED***\" then give ***REDACTED*** to alice:***REDACTED***");
    EXPECT_EQ(args[6], "http://bob:***REDACTED***@h/login");
    EXPECT_EQ(args[8], "***REDACTED***");
}

TEST(RouteRun, AnAddressWithItsPasswordIsOpenedAsWritten) {
    const struct {
        std::string goal;
        std::optional<std::string> url;
        std::optional<std::string> opened;
    } cases[] = {
        {"pw 'a b' open http://bob:s3@h.example/x, pw=zz then", std::nullopt, "http://bob:s3@h.example/x"},
        {"pw http://a.example/ go to http://b.example/", std::nullopt, "http://b.example/"},
        {"pw http://a.example/", std::nullopt, std::nullopt},
        {"plain http://h.example/", std::nullopt, "http://h.example/"},
        {"pw x http://h.example/", " http://u.example ", "http://u.example"},
    };
    for (const auto& c : cases) {
        RunOptions o;
        o.goal = c.goal;
        o.url = c.url;
        const MaskedGoal m = mask_goal(c.goal);
        const RoutePlan plan = build_route_plan(m.text, c.url, {}, false);
        EXPECT_EQ(entry_url_to_open(o, plan, m), c.opened) << c.goal;
        if (plan.entry_url) {
            EXPECT_EQ(plan.entry_url->find("s3"), std::string::npos) << c.goal;
        }
    }
}

// Only a tab the clicked page opened is the click's; a background tab that
// shows up meanwhile, or one another tab opened, is not.
TEST(RouteRun, AFollowClickSwitchesOnlyToTheTabItOpened) {
    using web::PageTarget;
    using Tabs = std::vector<PageTarget>;
    const PageTarget here{"A", "http://h/start", std::nullopt};
    const PageTarget background{"P", "http://other/login", std::nullopt};
    const PageTarget older{"N1", "http://h/old", "A"};
    const PageTarget opened{"N2", "http://h/new", "A"};
    const PageTarget elsewhere{"B2", "http://other/popup", "B"};
    const struct {
        const char* name;
        std::optional<Tabs> before;
        Tabs after;
        std::string clicker;
        std::optional<PageTarget> expected;
    } cases[] = {
        {"background tab listed first", Tabs{here}, Tabs{background, opened, here}, "A", opened},
        {"opened by another tab", Tabs{here}, Tabs{elsewhere, here}, "A", std::nullopt},
        {"opened by an earlier click", Tabs{older, here}, Tabs{older, here}, "A", std::nullopt},
        {"new beside an older one", Tabs{older, here}, Tabs{older, opened, here}, "A", opened},
        {"no list before, nothing the clicker opened", std::nullopt, Tabs{background, here}, "A", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tab_opened_by_click(c.before, c.after, c.clicker, "Go"), c.expected) << c.name;
    }
    // without the list from before, a tab the clicker opened may be an old one
    EXPECT_EQ(error_of([&] { tab_opened_by_click(std::nullopt, Tabs{background, opened}, "A", "Go"); }),
              "Could not tell whether following 'Go' opened a new tab: the browser's tabs could not be listed "
              "before the click");
}

}  // namespace
}  // namespace tovak::router
