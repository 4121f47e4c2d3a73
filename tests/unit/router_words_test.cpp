// Goal words as the router reads them: normalised before every list check
// (NFC, case, edge punctuation, invisible characters, Korean particles and
// verb endings), passwords masked in every phrasing, and no known secret
// handed to the prefetch child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/router/router.h"

namespace tovak::router {
namespace {

using Strings = std::vector<std::string>;

// Punctuation, verb endings, other forms of a word, invisible characters and
// bare schemes defeat no list: none of these words is a hint.
TEST(RouteWords, HintsAreNormalisedBeforeEveryListCheck) {
    const struct {
        std::string goal;
        std::string intent;
        Strings hints;
    } cases[] = {
        {"now. subscribe! checkout: in; buying", "checkout", {}},
        {"결제하기 구매하기 주문하기 then Docs", "checkout", {"Docs"}},
        {"결제해 주세요", "checkout", {}},
        {"OK yes okay Sure", "navigation", {}},
        {"\u200B\uFEFF http:// https:// mailto: Docs", "navigation", {"Docs"}},
        {"\u2066Pricing\u2069. Settings!", "navigation", {"Pricing", "Settings"}},
        {"Sett\u200Bings page", "navigation", {"Settings"}},
        // a decomposed 결제 and an invisible character inside "subscribe" still name a checkout
        {"\u1100\u1167\u11AF\u110C\u1166 premium", "checkout", {"premium"}},
        {"sub\u200Bscribe to premium", "checkout", {"premium"}},
        // particles and edge punctuation go, the word's own letters stay
        {"메일함에서. 공유하기 C#", "navigation", {"메일함", "공유하기", "C#"}},
        {"\u201CPricing\u201D, (Docs)", "navigation", {"Pricing", "Docs"}},
        // a password word behind punctuation still drops its value
        {"pw\u2026 Sentinel9 Docs", "navigation", {"Docs"}},
    };
    for (const auto& c : cases) {
        const RoutePlan p = build_route_plan(mask_goal_secrets(c.goal), std::nullopt, {}, false);
        EXPECT_EQ(p.intent_kind, c.intent) << c.goal;
        EXPECT_EQ(p.follow_hints, c.hints) << c.goal;
    }
}

TEST(RouteWords, FollowValuesOfNothingButPunctuationOrAScheme) {
    const RoutePlan p = build_route_plan(
        "alpha", std::nullopt, {"\u200B\uFEFF", "http://", " ... ", "\u2066\u2069", " Docs\u200B ", "\u2605", "e\u0301"},
        false);
    EXPECT_EQ(p.follow_hints, (Strings{"Docs", "\u2605", "\u00E9"}));
    // only such values: the hints come from the goal, as with none
    EXPECT_EQ(build_route_plan("alpha", std::nullopt, {"?!", "https://"}, false).follow_hints, (Strings{"alpha"}));
}

TEST(RouteWords, PasswordsInEveryPhrasingAreMasked) {
    const struct {
        std::string goal;
        std::string masked;
    } cases[] = {
        // a quote or a separator after the password word
        {"password='x1' then docs", "password='***REDACTED***' then docs"},
        {"password=\u201Ca b\u201D ok", "password=\u201C***REDACTED***\u201D ok"},
        {"password%3Dx9 now", "password%3D***REDACTED*** now"},
        {"password\u2192x9 now", "password\u2192***REDACTED*** now"},
        {"password \u2192 x9 now", "password \u2192 ***REDACTED*** now"},
        {"pw\uFF1Ax9 now", "pw\uFF1A***REDACTED*** now"},
        {"\u2066pw=x9\u2069 now", "\u2066pw=***REDACTED***\u2069 now"},
        {"p\u200Bw=x9 now", "p\u200Bw=***REDACTED*** now"},
        // connectors
        {"the password being x9 then", "the password being ***REDACTED*** then"},
        {"password was set to be x9 then", "password was set to be ***REDACTED*** then"},
        {"pw for bob is x9 then", "pw for ***REDACTED*** is ***REDACTED*** then"},
        // Korean: run together, with a particle, a compound that is no password
        {"비밀번호x9 입력", "비밀번호***REDACTED*** 입력"},
        {"비밀번호는x9 입력", "비밀번호***REDACTED*** 입력"},
        {"비밀번호를 x9로 입력", "비밀번호를 ***REDACTED*** 입력"},
        {"비밀번호변경 페이지", "비밀번호변경 페이지"},
        // other languages
        {"Passwort geheim1 und", "Passwort ***REDACTED*** und"},
        {"mot de passe geheim1 et", "mot de passe ***REDACTED*** et"},
        {"пароль x9 и", "пароль ***REDACTED*** и"},
        {"\u30D1\u30B9\u30EF\u30FC\u30C9 x9 \u3067", "\u30D1\u30B9\u30EF\u30FC\u30C9 ***REDACTED*** \u3067"},
        // secret words: with a separator or connector, or a value that reads as no plain word
        {"the secret is hunter then", "the secret is ***REDACTED*** then"},
        {"token: abc then", "token: ***REDACTED*** then"},
        {"enter PIN 4471 now", "enter PIN ***REDACTED*** now"},
        {"open the secret santa page", "open the secret santa page"},
        {"pin the tab", "pin the tab"},
        // user/password in a goal that logs in; a path elsewhere stays
        {"login alice/x9 now", "login alice/***REDACTED*** now"},
        {"open docs/api and 10/20", "open docs/api and 10/20"},
        {"log in to github.com/login", "log in to github.com/login"},
        // addresses and query strings
        {"login http://h/login?user=alice&password=x9 now", "login http://h/login?user=alice&password=***REDACTED*** now"},
        {"user=alice&password=x9 now", "user=alice&password=***REDACTED*** now"},
        {"open https://h/cb#id_token=t1&state=s then", "open https://h/cb#id_token=***REDACTED***&state=s then"},
        {"open https://h/?pin=4471&passwd=p&pwd=q", "open https://h/?pin=***REDACTED***&passwd=***REDACTED***&pwd=***REDACTED***"},
        // a possessive stays
        {"the password's field", "the password's field"},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_goal_secrets(c.goal), c.masked) << c.goal;
}

// Every value the child gets loses the run's known secrets and the secrets of
// its addresses: the goal, the address, the follow texts, the prefetch
// addresses and plan, and the agent's command line.
TEST(RouteWords, PrefetchChildGetsNoKnownSecret) {
    RunOptions o;
    o.goal = "login at http://h/?token=T0k-9";
    o.url = "http://bob:Sentinel-9@h/login?api_key=K3y-9";
    o.follow = {"Sentinel-9"};
    o.prefetch_urls = {"http://h/a?q=Sentinel-9", "http://h/b?access_token=T0k-8#x", "http://h/c"};
    o.prefetch_plan = R"([{"kind":"cdp_background_tab","target":"http://h/d?k=Sentinel-9&sig=S1g"},)"
                      R"({"kind":"knowledge_lookup","target":"pw \"Sentinel-9\""}])";
    o.light_cmd = "agent --key Sentinel-9";
    const Strings args = prefetch_child_args(o, 9333, {"Sentinel-9", "se\"cret"});
    const std::string R = kRedacted;
    EXPECT_EQ(args, (Strings{"route", "prefetch", "login at http://h/?token=" + R, "--port", "9333", "--url",
                             "http://bob:" + R + "@h/login?api_key=" + R, "--follow", R, "--prefetch-url",
                             "http://h/a?q=" + R, "--prefetch-url", "http://h/b?access_token=" + R + "#x",
                             "--prefetch-url", "http://h/c", "--light-cmd", "agent --key " + R, "--prefetch-plan",
                             R"([{"kind":"cdp_background_tab","target":"http://h/d?k=)" + R + "&sig=" + R +
                                 R"("},{"kind":"knowledge_lookup","target":"pw \")" + R + R"(\""}])"}));
    // a secret as a JSON text writes it
    o.prefetch_plan = R"([{"target":"se\"cret"}])";
    EXPECT_EQ(prefetch_child_args(o, 1, {"se\"cret"}).back(), R"([{"target":")" + R + R"("}])");
}

// The child does not open an address whose secret was masked on the way: it
// would send the mark as the password or key.
TEST(RouteWords, MaskedAddressesAreNotPrefetched) {
    for (const char* kind : {"http_context_fetch", "cdp_background_tab"}) {
        const PrefetchAction a{kind, "r", "http://127.0.0.1:9/?token=***REDACTED***", true, true, 50, "explicit_arg"};
        const Json r = prefetch_worker(a, true, 9);
        EXPECT_EQ(r["outcome"]["reason"],
                  "Not prefetched: the address holds a masked secret: http://127.0.0.1:9/?token=***REDACTED***")
            << kind;
    }
}

}  // namespace
}  // namespace tovak::router
