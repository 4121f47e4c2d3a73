// Route plans: entry address, intent, follow hints, units and prefetch hints of a goal.
#include <algorithm>
#include <array>
#include <string_view>

#include "core/knowledge/knowledge.h"
#include "core/router/router.h"
#include "core/router/words.h"
#include "support/unicode.h"

namespace tovak::router {

namespace {

constexpr std::array<std::string_view, 17> kCheckoutWords{
    "결제", "구독", "구매", "구입", "가입", "신청", "주문", "checkout", "subscribe", "subscription",
    "purchase", "buy", "payment", "pay", "signup", "sign up", "register"};
constexpr std::array<std::string_view, 7> kLoginWords{"로그인", "로그 인", "login", "log in", "signin", "sign in", "인증"};

constexpr std::array<std::string_view, 9> kCredentialWords{"id",     "pw",     "user",     "pass",    "비번",
                                                           "password", "아이디", "비밀번호", "패스워드"};
constexpr std::array<std::string_view, 58> kStopWords{
    "들어가서", "들어가", "접속해서", "접속해", "접속", "열어서", "열고", "가서", "이동해서", "이동",
    "로그인", "로그인해줘", "로그인해서", "로그인해", "login", "signin", "sign", "in", "아이디", "비번",
    "비밀번호", "패스워드", "password", "id", "pw", "해서", "해줘", "해주고", "하고", "으로",
    "로", "에", "에서", "테스트", "확인", "클릭", "버튼", "눌러서", "눌러줘", "페이지",
    "사이트", "웹", "결제", "구독", "가입", "신청", "신청해줘", "신청해줄래", "구입", "구매",
    "한", "달", "한달", "개월", "만", "좀", "먼저", "그냥"};

constexpr size_t kMaxDerivedHints = 3;

template <size_t N>
bool equals_any(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_url_end(char32_t cp) {
    return is_white_space(cp) || cp == U'"' || cp == U'\'' || cp == U'<' || cp == U'>' || cp == U')' || cp == U']';
}

std::string utf8_of(const std::u32string& cps, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) append_utf8(out, cps[i]);
    return out;
}

bool ascii_digits_only(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    if (what.empty()) return text;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

RouteUnit unit(std::string stage, std::string risk, bool auto_execute, std::string description,
               std::optional<std::string> target = std::nullopt) {
    return RouteUnit{0, std::move(stage), std::move(risk), auto_execute, std::move(description), std::move(target)};
}

}  // namespace

std::optional<std::string> find_goal_url(const std::string& goal) {
    const std::u32string cps = code_points(goal);
    static const std::u32string kHttp = U"http://", kHttps = U"https://";
    for (size_t i = 0; i < cps.size(); ++i) {
        size_t body = 0;
        if (cps.compare(i, kHttps.size(), kHttps) == 0) {
            body = i + kHttps.size();
        } else if (cps.compare(i, kHttp.size(), kHttp) == 0) {
            body = i + kHttp.size();
        } else {
            continue;
        }
        size_t end = body;
        while (end < cps.size() && !is_url_end(cps[end])) ++end;
        if (end == body) continue;  // a scheme with nothing after it is no address
        while (end > i) {
            const char32_t last = cps[end - 1];
            if (last != U'!' && last != U',' && last != U'.' && last != U':' && last != U';' && last != U'?') break;
            --end;
        }
        return utf8_of(cps, i, end);
    }
    return std::nullopt;
}

std::string classify_intent(const std::string& goal) {
    const std::string lower = to_lower_unicode(goal);
    if (words::contains_any(lower, kCheckoutWords)) return "checkout";
    if (words::contains_any(lower, kLoginWords)) return "login";
    return "navigation";
}

std::vector<std::string> derive_follow_hints(const std::string& goal, const std::optional<std::string>& entry_url) {
    const std::string text = entry_url ? replace_all(goal, *entry_url, " ") : goal;
    std::vector<std::string> hints;
    bool drop_next = false;  // the word after a credential word is its value
    for (const words::Word& word : words::split(text)) {
        const std::string stem = words::strip_particle(word.text);
        const std::string lower = to_lower_unicode(stem);
        const bool credential = equals_any(lower, kCredentialWords);
        if (drop_next || credential) {
            drop_next = credential;
            continue;
        }
        if (stem == kRedacted) continue;  // a masked password is no link text
        if (equals_any(lower, kStopWords)) continue;
        if (words::char_count(stem) < 2 || ascii_digits_only(stem)) continue;
        if (std::any_of(hints.begin(), hints.end(), [&](const std::string& h) { return iequals_ascii(h, stem); }))
            continue;
        hints.push_back(stem);
        if (hints.size() == kMaxDerivedHints) break;
    }
    return hints;
}

RoutePlan build_route_plan(const std::string& goal, const std::optional<std::string>& url,
                           const std::vector<std::string>& follow, bool submit) {
    RoutePlan plan;
    plan.goal = goal;
    if (url && !is_blank(*url)) {
        plan.entry_url = std::string(trim_unicode(*url));
    } else {
        plan.entry_url = find_goal_url(goal);
    }
    plan.intent_kind = classify_intent(goal);
    plan.requires_checkpoint = plan.intent_kind == "checkout" || (plan.intent_kind == "login" && !submit);

    for (const std::string& f : follow) {
        if (!is_blank(f)) plan.follow_hints.emplace_back(trim_unicode(f));
    }
    if (plan.follow_hints.empty()) plan.follow_hints = derive_follow_hints(goal, plan.entry_url);

    if (plan.entry_url) {
        plan.units.push_back(unit("navigate", "safe", true,
                                  "Open entry URL " + *plan.entry_url + " and wait for DOM load", plan.entry_url));
    } else {
        plan.units.push_back(unit("navigate", "safe", true, "Attach active browser tab and inspect current page"));
    }
    for (const std::string& hint : plan.follow_hints) {
        plan.units.push_back(
            unit("follow", "safe", true, "Semantically locate and follow navigation target '" + hint + "'", hint));
    }
    if (plan.intent_kind != "navigation") {
        plan.units.push_back(unit("blind_prefill", "blind_secret", true,
                                  "Discover form slots from DOM semantics and inject local credentials blindly "
                                  "(redacted output only)"));
        if (plan.requires_checkpoint) {
            plan.units.push_back(unit(
                "checkpoint", "checkpoint", false,
                plan.intent_kind == "checkout"
                    ? "Stop before final payment/subscription confirmation and surface redacted summary for explicit "
                      "approval"
                    : "Stop before login submission (pass --submit to authorize execution) and surface redacted form "
                      "state"));
        } else {
            plan.units.push_back(unit("authorized_submit", "authorized_submit", true,
                                      "Submit the prepared authentication form via discovered submit control"));
        }
    }
    plan.units.push_back(unit("post_verify", "safe", true,
                              "Verify resulting URL, title, visible alerts/errors, and redacted auth state without raw "
                              "screenshots"));
    for (size_t i = 0; i < plan.units.size(); ++i) plan.units[i].id = static_cast<uint32_t>(i + 1);

    if (auto key = knowledge::app_key(std::nullopt, goal)) {
        plan.prefetch_plan.push_back(PrefetchAction{"knowledge_lookup", "reuse_cached_app_shortcuts_popups_and_ocr_hints",
                                                    *key, true, true, 50, "local_kb_match"});
    }
    return plan;
}

namespace {

template <class J>
J optional_text(const std::optional<std::string>& v) {
    return v ? J(*v) : J(nullptr);
}

template <class J>
J action_json(const PrefetchAction& a) {
    J j = J::object();
    j["kind"] = a.kind;
    j["trigger_reason"] = a.trigger_reason;
    j["target"] = a.target;
    j["focus_isolated"] = a.focus_isolated;
    j["read_only"] = a.read_only;
    j["max_timeout_ms"] = a.max_timeout_ms;
    j["decided_by"] = a.decided_by;
    return j;
}

template <class J>
J plan_json(const RoutePlan& plan) {
    J units = J::array();
    for (const RouteUnit& u : plan.units) {
        J j = J::object();
        j["id"] = u.id;
        j["stage"] = u.stage;
        j["risk"] = u.risk;
        j["auto_execute"] = u.auto_execute;
        j["description"] = u.description;
        j["target"] = optional_text<J>(u.target);
        units.push_back(std::move(j));
    }
    J actions = J::array();
    for (const PrefetchAction& a : plan.prefetch_plan) actions.push_back(action_json<J>(a));
    J j = J::object();
    j["goal"] = plan.goal;
    j["entry_url"] = optional_text<J>(plan.entry_url);
    j["intent_kind"] = plan.intent_kind;
    j["follow_hints"] = plan.follow_hints;
    j["requires_checkpoint"] = plan.requires_checkpoint;
    j["units"] = std::move(units);
    j["prefetch_plan"] = std::move(actions);
    return j;
}

}  // namespace

Json prefetch_action_to_json(const PrefetchAction& action) { return action_json<Json>(action); }
Json route_plan_to_json(const RoutePlan& plan) { return plan_json<Json>(plan); }
OrderedJson route_plan_to_ordered_json(const RoutePlan& plan) { return plan_json<OrderedJson>(plan); }

}  // namespace tovak::router
