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

// The last five are the other password words the goal masking knows.
constexpr std::array<std::string_view, 14> kCredentialWords{
    "id",  "pw",  "user", "pass", "비번", "password", "아이디", "비밀번호", "패스워드",
    "pwd", "passwd", "passcode", "passphrase", "암호"};
constexpr std::array<std::string_view, 58> kStopWords{
    "들어가서", "들어가", "접속해서", "접속해", "접속", "열어서", "열고", "가서", "이동해서", "이동",
    "로그인", "로그인해줘", "로그인해서", "로그인해", "login", "signin", "sign", "in", "아이디", "비번",
    "비밀번호", "패스워드", "password", "id", "pw", "해서", "해줘", "해주고", "하고", "으로",
    "로", "에", "에서", "테스트", "확인", "클릭", "버튼", "눌러서", "눌러줘", "페이지",
    "사이트", "웹", "결제", "구독", "가입", "신청", "신청해줘", "신청해줄래", "구입", "구매",
    "한", "달", "한달", "개월", "만", "좀", "먼저", "그냥"};

// Words that cannot name a link or a button: English and Korean function
// words (articles, prepositions, conjunctions, pronouns, auxiliaries, fillers),
// the verbs and nouns a goal uses for the act of browsing itself, and the first
// half of "log in" (as "sign" is of "sign in").
constexpr std::string_view kFillerWords[] = {
    "a", "an", "the", "this", "that", "these", "those", "some", "any", "each", "every", "all", "my", "your",
    "our", "their", "his", "her", "its", "it", "me", "i", "you", "we", "they", "he", "she", "us", "them",
    "to", "at", "on", "of", "for", "from", "with", "without", "by", "into", "onto", "via", "about", "over",
    "under", "after", "before", "as", "up", "out", "off", "through", "within", "inside", "near", "per",
    "and", "or", "but", "then", "so", "if", "than", "also", "when", "while", "until", "once", "there", "here",
    "is", "are", "was", "were", "be", "been", "being", "am", "do", "does", "did", "can", "could", "will",
    "would", "should", "shall", "may", "might", "must", "have", "has", "had", "let", "want", "need",
    "please", "pls", "just", "now", "again", "today", "yesterday", "tomorrow", "very", "too",
    "go", "goto", "open", "visit", "navigate", "click", "press", "tap", "find", "show", "get", "use", "using",
    "see", "check", "look", "try", "browse", "page", "site", "website", "web", "link", "button", "url", "tab",
    "browser", "log", "logon", "ok", "okay", "yes", "yeah", "yep", "sure", "thanks", "thank",
    "그리고", "그다음", "그다음에", "다음에", "그래서", "그러면", "그럼", "또는", "혹은", "및", "또", "그", "저",
    "거기", "여기", "거기서", "여기서", "지금", "바로", "꼭", "제발", "어제", "오늘", "내일", "나", "내", "제",
    "우리", "것", "거", "다시", "부탁해", "부탁해요", "부탁합니다", "주세요", "줘", "해", "해요", "하세요", "입력"};
// Endings of Korean request and connective verb forms ("열어줘", "눌러주세요", "찾아서").
constexpr std::string_view kVerbEndings[] = {"줘",     "줘요",   "주세요", "줄래", "줄래요", "해요",
                                             "하세요", "합니다", "해서",   "어서", "아서",   "해"};
// Other forms of the checkout words: a goal's "buying" names the step "buy" does.
constexpr std::string_view kCheckoutForms[] = {
    "buys",     "buying",     "bought",      "pays",      "paying",      "paid",        "payments",
    "purchases", "purchased", "purchasing",  "subscribes", "subscribed", "subscribing", "subscriptions",
    "checkouts", "signups",   "registers",   "registered", "registering", "registration"};

constexpr size_t kMaxDerivedHints = 3;

template <class List>
bool equals_any(std::string_view text, const List& list) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

bool is_url_end(char32_t cp) {
    return is_white_space(cp) || cp == U'"' || cp == U'\'' || cp == U'<' || cp == U'>' || cp == U')' || cp == U']';
}

// Whether the text holds a letter: an ASCII letter or a character of another
// script (punctuation, symbols and emoji do not count).
bool has_letter(const std::string& text) {
    for (char32_t c : code_points(text)) {
        if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
        const bool symbol = c < 0xC0 || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) ||
                            (c >= 0x3000 && c <= 0x303F) || (c >= 0xFE30 && c <= 0xFE4F) ||
                            (c >= 0xFF00 && c <= 0xFF20) || (c >= 0x1F000 && c <= 0x1FAFF) || c == 0xFFFD;
        if (!symbol && !is_white_space(c)) return true;
    }
    return false;
}

template <class List>
bool ends_with_any(std::string_view text, const List& endings) {
    return std::any_of(std::begin(endings), std::end(endings), [&](std::string_view e) {
        return text.size() >= e.size() && text.compare(text.size() - e.size(), e.size(), e) == 0;
    });
}

bool listed_word(const std::string& lower) {
    if (equals_any(lower, kStopWords) || equals_any(lower, kFillerWords)) return true;
    // A checkout word of the goal names the very step its checkpoint holds
    // back ("buy", "subscribe", "pay"): following it would take that step
    // first. A control of that name is followed only when --follow names it.
    return equals_any(lower, kCheckoutWords) || equals_any(lower, kCheckoutForms);
}

// A word that can name a navigation target: it holds a letter, is no stop,
// filler or checkout word, neither as it stands nor as the noun of its
// Korean -하다 form ("결제하기" is "결제"), and no Korean request or
// connective verb form.
bool names_a_target(const std::string& lower_stem) {
    if (!has_letter(lower_stem)) return false;
    if (listed_word(lower_stem) || listed_word(words::strip_verb_ending(lower_stem))) return false;
    return !ends_with_any(lower_stem, kVerbEndings);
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

std::optional<std::pair<size_t, size_t>> goal_url_span(const std::string& goal) {
    for (size_t i = goal.find("http"); i != std::string::npos; i = goal.find("http", i + 1)) {
        size_t body = 0;
        if (goal.compare(i, 8, "https://") == 0) {
            body = i + 8;
        } else if (goal.compare(i, 7, "http://") == 0) {
            body = i + 7;
        } else {
            continue;
        }
        size_t end = body;
        while (end < goal.size()) {
            const size_t len = words::sequence_length(goal, end);
            const std::u32string cp = code_points(std::string_view(goal).substr(end, len));
            if (cp.size() == 1 && is_url_end(cp[0])) break;
            end += cp.size() == 1 ? len : 1;  // a broken sequence moves on by one byte
        }
        if (end == body) continue;  // a scheme with nothing after it is no address
        while (end > i && std::string_view("!,.:;?").find(goal[end - 1]) != std::string_view::npos) --end;
        return std::pair{i, end};
    }
    return std::nullopt;
}

std::optional<std::string> find_goal_url(const std::string& goal) {
    const auto span = goal_url_span(goal);
    if (!span) return std::nullopt;
    return utf8_lossy(std::string_view(goal).substr(span->first, span->second - span->first));
}

std::string classify_intent(const std::string& goal) {
    // An invisible character inside "buy" or a decomposed "결제" still counts.
    const std::string lower = to_lower_unicode(to_nfc(without_invisible(goal)));
    if (words::contains_any(lower, kCheckoutWords)) return "checkout";
    if (words::contains_any(lower, kLoginWords)) return "login";
    return "navigation";
}

std::vector<std::string> derive_follow_hints(const std::string& goal, const std::optional<std::string>& entry_url) {
    const std::string text = entry_url ? replace_all(goal, *entry_url, " ") : goal;
    std::vector<std::string> hints;
    bool drop_next = false;  // the word after a credential word is its value
    for (const words::Word& word : words::split(text)) {
        const std::string stem = words::strip_particle(words::clean_word(word.text));
        const std::string lower = to_lower_unicode(stem);
        // "pw=" and "id:" introduce their values as the bare words do
        const std::string bare = lower.ends_with('=') || lower.ends_with(':') ? lower.substr(0, lower.size() - 1) : lower;
        const bool credential = equals_any(bare, kCredentialWords);
        if (drop_next || credential) {
            drop_next = credential;
            continue;
        }
        if (word.text.find(kRedacted) != std::string::npos) continue;  // a masked password is no link text
        if (words::is_bare_scheme(word.text)) continue;
        if (!names_a_target(lower)) continue;
        if (words::char_count(stem) < 2) continue;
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
        // Invisible characters are no part of a link text; a value of nothing
        // but them, punctuation or a scheme names nothing.
        const std::string hint = trimmed_text(to_nfc(without_invisible(f)));
        if (!words::clean_word(hint).empty() && !words::is_bare_scheme(hint)) plan.follow_hints.push_back(hint);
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
