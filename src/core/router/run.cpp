// `route run`: the plan carried out in the browser, stage by stage, with the
// credentials filled blindly and a checkpoint before any final submission.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <memory>
#include <set>
#include <thread>

#include "backend/executable.h"
#include "backend/interrupt.h"
#include "backend/process.h"
#include "core/router/router.h"
#include "core/web/actions.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "core/web/pages.h"
#include "core/web/prefetch.h"
#include "core/web/request_hold.h"
#include "support/error.h"
#include "support/json.h"
#include "support/unicode.h"
#include "support/time.h"

namespace tovak::router {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kWatchWindow = std::chrono::seconds(6);
constexpr milliseconds kWatchFirstPause{600};
constexpr milliseconds kWatchPause{250};
constexpr milliseconds kRetryPause{900};
constexpr milliseconds kFollowClickPause{600};
// How long a click of the follow script keeps the page from sending anything
// (the script's own guard time).
constexpr milliseconds kClickGuard{1000};
constexpr const char* kLoginEntryHints[] = {"로그인", "login", "sign in"};
// The hold on the page's requests ends once the page has made none for this
// long after the run's last action on it (a blocked one counts), or after the
// limit when it never falls quiet.
constexpr milliseconds kHoldQuiet{3000};
constexpr milliseconds kHoldQuietLimit{30000};
// Socket messages and peer connections the guard holds cannot leave, and a
// page may send them without end (a heartbeat): while only they keep the
// page busy, the hold waits for them this long at most, and then says so.
constexpr milliseconds kHoldChannelLimit{6000};
// Once the user name is typed, the reads the typing made (an identifier-first
// page checks the name as it is typed) go out and come back before nothing
// leaves any more: until the page has made none for this long, for at most
// the limit. A page that is not shown runs its timers late (at most once a
// second), so a check it puts off a little comes later.
constexpr milliseconds kTypingQuiet{500};
constexpr milliseconds kHiddenTypingQuiet{1500};
constexpr milliseconds kTypingSettleLimit{3000};
// How long a page reached by a click or a new tab has to finish loading, and
// the browser's error page to show its code.
constexpr milliseconds kPageSettleLimit{10000};
constexpr milliseconds kPageSettlePoll{100};

// The standard reason phrase of an HTTP error status ("" for another one).
const char* status_text(int64_t status) {
    static constexpr std::pair<int, const char*> kTexts[] = {
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
        {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {423, "Locked"}, {424, "Failed Dependency"},
        {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
        {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
        {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
        {511, "Network Authentication Required"}};
    for (const auto& [code, text] : kTexts) {
        if (code == status) return text;
    }
    return "";
}

// A stop request (Ctrl-C) ends the pause and the run, whose hold then lets
// the pages go on the way out rather than leave them guarded.
void pause(milliseconds d) { win32::sleep_unless_interrupted(d); }

bool flag_of(const Json& object, const char* key, bool fallback) {
    const Json& v = member_or_null(object, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// What a held run may have let out, as its error: what it had put in the page
// by then (the password once it was typed and nothing was to leave), and how.
// `tail` says what the run held back.
void vouch_for(web::RequestHold& hold, bool checkout, bool user_typed, const std::string& tail) {
    const std::vector<web::HoldCore::Escape> escapes = hold.escapes();
    if (escapes.empty()) return;
    const bool sealed = std::any_of(escapes.begin(), escapes.end(), [](const auto& e) { return e.sealed; });
    std::string what = sealed     ? (checkout ? "The typed password or the order" : "The typed password")
                       : checkout ? "The order"
                       : user_typed ? "The typed user name"
                                    : "What the page sent";
    std::string how;
    for (const auto& e : escapes) {
        if (how.find(e.by) == std::string::npos) how += (how.empty() ? "" : "; ") + e.by;
    }
    throw Error(what + " may have left the browser: " + how + tail);
}

// The run's view of the browser: every call on its port, in the tab the
// session names. Without consent to send, every tab the run touches is held
// (its requests that would change something fail in the browser) before the
// run does anything in it.
struct Page {
    session::LoadedSession& session;
    uint16_t port;
    web::RequestHold* hold = nullptr;
    // Until when a click's guard may still hold the page back from sending.
    Clock::time_point guarded_until{};
    // A checkout or login without --submit: no follow opens or clicks a target that commits.
    bool hold_commit = false;
    // What the run has put in the page, for the report of what may have left.
    bool checkout = false;
    bool user_typed = false;
    // The controls acted on so far (the follow script's keys): none twice.
    Json acted = Json::array();

    // Notes a click the follow script made.
    void clicked(const Json& found) {
        if (member_or_null(found, "clicked").is_boolean()) guarded_until = Clock::now() + kClickGuard;
    }
    // Notes that the follow script's candidate was opened or clicked.
    void act_on(const Json& found) {
        const Json& key = member_or_null(found, "key");
        if (key.is_string()) acted.push_back(key);
    }
    // An authorised submission waits until no click's guard can stop it.
    void wait_for_guard() {
        const auto now = Clock::now();
        if (now < guarded_until) pause(std::chrono::ceil<milliseconds>(guarded_until - now));
    }
    bool holding() const { return hold != nullptr; }
    // Where the run's scripts record what they stop in a held page.
    std::optional<web::HoldReporter> reporter() const {
        return hold ? std::optional<web::HoldReporter>(hold->reporter()) : std::nullopt;
    }
    // Nothing more is done once something may have left in spite of the hold.
    void vouch(const std::string& tail = "") {
        if (hold) vouch_for(*hold, checkout, user_typed, tail);
    }
    // Holds the tab before anything is done in it.
    void touch(const std::string& tab) {
        vouch();
        if (hold) hold->hold(tab);
    }
    // The id of the tab the run works in.
    std::string tab() {
        auto [cdp, target] = web::connect_page(port, std::nullopt, session.data.web_target_id);
        return target.id;
    }
    // The stage about to run: what the hold blocks from now on is counted to it.
    void stage(const Json& steps) {
        if (hold) hold->set_step(steps.size());
    }

    Json eval(const std::string& script) {
        std::string tab;
        return eval(script, tab);
    }
    // The same, with the id of the tab the script ran in.
    Json eval(const std::string& script, std::string& tab) {
        auto [cdp, target] = web::connect_page(port, std::nullopt, session.data.web_target_id);
        tab = target.id;
        touch(tab);
        Json value = web::cdp_evaluate(cdp, script, true);
        if (hold) hold->acted();
        return value;
    }
    // The origin of the page in the tab ("" when it cannot be read).
    std::string origin() {
        const Json v = eval("location.origin");
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    Json open(const std::string& url) {
        vouch();
        // The site's other tabs and workers are held before its page loads.
        if (hold) hold->hold_site(url);
        Json opened = web::open_url(session, url, port, std::nullopt, false, true, false, true,
                                    [this](const std::string& tab) { touch(tab); });
        if (hold) hold->acted();
        return opened;
    }
    std::vector<web::CdpTab> tabs() {
        try {
            return web::list_page_tabs(port);
        } catch (const std::exception&) {
            return {};
        }
    }
    // The page tabs with their openers; none when the browser did not list them.
    std::optional<std::vector<web::PageTarget>> targets() {
        try {
            return web::list_page_targets(port);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // What keeps the tab from showing a page to go on with: the browser's
    // error page (with its network error), a document its server answered
    // with an HTTP error, or a document still loading. Waits up to `limit`
    // for the page to finish loading and for the error page to show its code.
    struct Problem {
        std::string cause;
        bool loading = false;
    };
    std::optional<Problem> problem(milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            const Json state = eval(page_state_script());
            const bool error_page = string_member(state, "url").starts_with("chrome-error:");
            const std::string code = string_member(state, "error_code");
            const bool loading = string_member(state, "ready_state") == "loading";
            if (Clock::now() < end && (loading || (error_page && code.empty()))) {
                pause(kPageSettlePoll);
                continue;
            }
            if (error_page) return Problem{code.empty() ? "the browser showed its error page" : code};
            const Json& status = member_or_null(state, "http_status");
            if (status.is_number_integer() && status.get<int64_t>() >= 400) {
                const std::string text = status_text(status.get<int64_t>());
                return Problem{"HTTP " + std::to_string(status.get<int64_t>()) + (text.empty() ? "" : " " + text)};
            }
            if (loading) return Problem{"", true};
            return std::nullopt;
        }
    }
    // A page that could not be reached, that its server refused or that never
    // finished loading is no page to go on with.
    void require_loaded(const std::string& url) {
        const std::optional<Problem> p = problem(milliseconds(0));
        if (!p) return;
        if (p->loading) throw Error("Page '" + url + "' did not finish loading");
        throw Error("Could not load '" + url + "': " + p->cause);
    }
    // A trusted press of the login's own submit control: a DevTools click at
    // its centre, when the page shows it there uncovered. False when no click
    // was made.
    bool press_login_control() {
        auto [cdp, tab] = web::connect_page(port, std::nullopt, session.data.web_target_id);
        const Json spot = web::cdp_evaluate(cdp, submit_point_script(), false);
        if (!web::is_found(spot)) return false;
        web::bring_to_front_unless(cdp, spot);
        web::click_at(cdp, web::number_member(spot, "x"), web::number_member(spot, "y"), "left", false);
        return true;
    }
    void show() {
        try {
            web::set_browser_visibility(session, "show", port, std::nullopt, std::nullopt, std::nullopt, false);
        } catch (const std::exception&) {
        }
    }
};

Json spawn_prefetch_child(const RunOptions& options, uint16_t port, const std::vector<std::string>& secrets) {
    const auto start = Clock::now();
    const std::optional<std::string> exe = win32::executable_path();
    if (!exe) return Json{{"spawned", false}, {"reason", "current_exe_unavailable"}};
    // The credential variables stay with this run: the child is handed neither
    // their names on its command line nor their values in its environment.
    std::vector<std::string> hidden;
    for (const auto& name : {options.user_env, options.pass_env}) {
        if (name && !is_blank(*name)) hidden.emplace_back(trim_unicode(*name));
    }
    try {
        const uint32_t pid = win32::spawn_background(*exe, prefetch_child_args(options, port, secrets), hidden);
        const double ms = ms_since(start);
        return Json{{"spawned", true},
                    {"mode", "detached_non_blocking"},
                    {"pid", pid},
                    {"focus_stolen", false},
                    {"spawn_ms", std::isfinite(ms) ? round_ms(ms) : Json(nullptr)}};
    } catch (const Error& e) {
        return Json{{"spawned", false}, {"error", e.full_message()}};
    }
}

// The follow script's `skipped` list: targets passed over because acting on
// them would submit a form or touch the form that holds secrets.
Json skipped_of(const Json& found) {
    const Json& skipped = member_or_null(found, "skipped");
    return skipped.is_array() ? skipped : Json::array();
}

Json with_skipped(Json step, const Json& skipped) {
    if (!skipped.empty()) step["skipped_targets"] = skipped;
    return step;
}

// A step's note when the matched control tried to send a form.
std::string tried_to_send_note(const Page& page) {
    if (page.holding()) return "The matched control tried to send a form; nothing was sent";
    return "The matched control tried to send a form; it was stopped in the page, but this goal's requests are not "
           "held, so what the page sent by other means went out";
}

// One follow hint: opens the matched address, or notices what the click did.
Json follow_step(Page& page, const std::string& hint, bool prefer_login) {
    const std::optional<std::vector<web::PageTarget>> before = page.targets();
    std::string clicker;
    const Json found =
        page.eval(build_follow_script(hint, prefer_login, page.acted, page.hold_commit, page.reporter()), clicker);
    page.clicked(found);
    Json skipped = skipped_of(found);
    if (found.is_null() || member_or_null(found, "no_match") == Json(true)) {
        return with_skipped(
            Json{{"stage", "follow"}, {"hint", hint}, {"ok", false}, {"note", "No matching link/button found on page"}},
            skipped);
    }
    page.act_on(found);
    const std::string href = string_member(found, "href");
    if (!href.empty()) {
        const Json opened = page.open(href);
        page.require_loaded(href);
        const std::string reported = string_member(opened, "url");
        return with_skipped(Json{{"stage", "follow"},
                                 {"hint", hint},
                                 {"ok", true},
                                 {"matched_text", string_member(found, "text")},
                                 {"navigated_to", reported.empty() ? href : reported},
                                 {"title", string_member(opened, "title")}},
                            skipped);
    }
    if (member_or_null(found, "blocked_submission") == Json(true)) {
        skipped.push_back(Json{{"text", string_member(found, "text")}, {"reason", "submits_form"}});
        return with_skipped(
            Json{{"stage", "follow"}, {"hint", hint}, {"ok", false}, {"note", tried_to_send_note(page)}}, skipped);
    }
    pause(kFollowClickPause);
    const std::optional<web::PageTarget> fresh =
        tab_opened_by_click(before, page.targets().value_or(std::vector<web::PageTarget>{}), clicker, hint);
    if (fresh) {
        page.session.data.web_target_id = fresh->id;
        try {
            session::touch_and_save(page.session);
        } catch (const std::exception&) {
        }
        if (const auto p = page.problem(kPageSettleLimit)) {
            throw Error("The tab opened for '" + hint + "' could not load its page: " +
                        (p->loading ? "it did not finish loading" : p->cause));
        }
        return with_skipped(Json{{"stage", "follow"}, {"hint", hint}, {"ok", true}, {"switched_new_tab", fresh->url}},
                            skipped);
    }
    if (const auto p = page.problem(kPageSettleLimit)) {
        if (p->loading) throw Error("Following '" + hint + "' led to a page that did not finish loading");
        throw Error("Following '" + hint + "' led to an error page: " + p->cause);
    }
    return with_skipped(Json{{"stage", "follow"},
                             {"hint", hint},
                             {"ok", true},
                             {"clicked_in_place", string_member(found, "text")}},
                        skipped);
}

// A login page without a form: its login link, when one has an address.
bool login_entry_search(Page& page, Json& steps) {
    Json skipped = Json::array();
    for (const char* hint : kLoginEntryHints) {
        const Json found = page.eval(build_follow_script(hint, true, page.acted, page.hold_commit, page.reporter()));
        page.clicked(found);
        if (member_or_null(found, "clicked").is_boolean()) page.act_on(found);
        for (const Json& s : skipped_of(found)) {
            if (std::find(skipped.begin(), skipped.end(), s) == skipped.end()) skipped.push_back(s);
        }
        if (member_or_null(found, "blocked_submission") == Json(true)) {
            const Json s{{"text", string_member(found, "text")}, {"reason", "submits_form"}};
            if (std::find(skipped.begin(), skipped.end(), s) == skipped.end()) skipped.push_back(s);
        }
        const std::string href = string_member(found, "href");
        if (href.empty()) continue;
        page.act_on(found);
        page.open(href);
        page.require_loaded(href);
        steps.push_back(Json{{"stage", "follow_login_entry"}, {"hint", hint}, {"navigated_to", href}});
        return true;
    }
    if (!skipped.empty()) {
        steps.push_back(Json{{"stage", "follow_login_entry"},
                             {"ok", false},
                             {"note", "No login link found; controls that would send a form were left alone"},
                             {"skipped_targets", std::move(skipped)}});
    }
    return false;
}

struct Watch {
    Json latest;
    bool retried = false;
};

// Polls the page after a submission until it settles or the window closes.
Watch watch_submission(Page& page, const std::string& before_url) {
    Watch w;
    bool retry_tried = false;
    const auto deadline = Clock::now() + kWatchWindow;
    pause(kWatchFirstPause);
    while (Clock::now() < deadline) {
        Json value;
        try {
            const Json r = web::eval_js(page.session, verification_script(), page.port, std::nullopt);
            if (!r.contains("value")) {
                pause(kWatchPause);
                continue;
            }
            value = r["value"];
        } catch (const std::exception&) {
            pause(kWatchPause);
            continue;
        }
        w.latest = value;
        if (!value.is_object()) {
            pause(kWatchPause);
            continue;
        }
        const std::string final_url = string_member(value, "final_url");
        const bool complete = member_or_null(value, "ready_state") == Json("complete");
        const bool password = member_or_null(value, "password_field_still_present") != Json(false);
        const bool changed = !final_url.empty() && final_url != before_url;
        if (complete && (changed || !password)) break;
        // Still on the form: one trusted press of the login's own control, if
        // it can be pressed now. Tried once: a control covered or gone now may
        // show again only when the first submission failed.
        if (complete && password && !changed && !retry_tried) {
            retry_tried = true;
            try {
                w.retried = page.press_login_control();
            } catch (const std::exception&) {
            }
            if (w.retried) {
                pause(kRetryPause);
                continue;
            }
        }
        pause(kWatchPause);
    }
    return w;
}

Json auth_result(Page& page, const Watch& w, const std::string& before_url, bool get_submission) {
    const Json& v = w.latest;
    std::string final_url = string_member(v, "final_url");
    // The form went to a site that could not be reached: no login happened.
    if (final_url.starts_with("chrome-error:")) {
        std::string cause = "the browser showed its error page";
        try {
            if (const auto p = page.problem(kPageSettleLimit); p && !p->loading) cause = p->cause;
        } catch (const std::exception&) {
        }
        throw Error("The login submission ended on the browser's error page: " + cause);
    }
    const bool changed = !final_url.empty() && final_url != before_url;
    const bool password = flag_of(v, "password_field_still_present", true);
    const bool cue = flag_of(v, "has_logout_or_member_cue", false);
    const bool logged_in = password ? cue : (cue || changed);
    const Json blocker =
        classify_login_blocker(final_url, string_member(v, "title"), string_member(v, "snippet"), password, logged_in);
    // A form sent with GET carries its fields, the password among them, in the address.
    if (get_submission) final_url = strip_query_and_fragment(final_url);
    const Json& errors = member_or_null(v, "errors");
    return Json{{"submitted", true},
                {"retried_trusted_click", w.retried},
                {"url_changed", changed},
                {"before_url", before_url},
                {"final_url", final_url},
                {"title", string_member(v, "title")},
                {"password_field_still_present", password},
                {"has_logout_or_member_cue", cue},
                {"logged_in_likely", logged_in},
                {"blocker", blocker},
                {"errors", errors.is_array() ? errors : Json::array()}};
}

// The page a held run filled: its tab, and the documents the tab had had by then.
struct Filled {
    std::string tab;
    web::HoldCore::Documents documents;
    bool typed = false;  // a credential went into it
};

// The checkpoint is only for the page the run filled: a new document in its
// tab is another page (a change of address within the document is not).
void require_stayed(web::RequestHold& hold, const Filled& filled, const std::string& tail) {
    const web::HoldCore::Documents now = hold.documents(filled.tab);
    if (now.count == filled.documents.count) return;
    const std::string where = "'" + mask_goal_secrets(now.url) + "'";
    throw Error(filled.typed ? "The page left the filled form before the checkpoint: it went to " + where + tail
                             : "The page went to " + where + " before the checkpoint" + tail);
}

bool slot_filled(const PrefillOutcome& fill, size_t slot) {
    return member_or_null(member_or_null(fill.step, "slots")[slot], "filled") == Json(true);
}

// A held run types the user name while the page's reads still go out (an
// identifier-first page checks the name as it is typed), lets them settle,
// and seals the hold before the first key of the password: from then on
// nothing leaves. The two fills make one step.
PrefillOutcome held_fill(Page& page, web::RequestHold& hold, const std::optional<std::string>& user,
                         const std::optional<std::string>& password, bool found, const std::string& home_origin,
                         Filled& filled) {
    const bool typing_password = password && !password->empty();
    filled.tab = page.tab();
    filled.documents = hold.documents(filled.tab);
    std::optional<PrefillOutcome> first;
    if (typing_password && user && !user->empty()) {
        first = prefill_outcome(
            page.eval(build_blind_prefill_script(user, std::nullopt, false, home_origin, page.reporter())), found);
        if (first->foreign_origin) return *first;
        page.user_typed = filled.typed = slot_filled(*first, 0);
        if (page.user_typed) hold.wait_quiet(first->hidden ? kHiddenTypingQuiet : kTypingQuiet, kTypingSettleLimit);
    }
    if (typing_password) {
        const std::string held_back = "; the password was not typed";
        page.vouch(held_back);
        require_stayed(hold, filled, held_back);
        hold.seal();
    }
    PrefillOutcome fill = prefill_outcome(
        page.eval(build_blind_prefill_script(first ? std::nullopt : user, password, false, home_origin, page.reporter())),
        found);
    if (first && !fill.foreign_origin) fill.step["slots"][0] = first->step["slots"][0];
    if (!first) page.user_typed = slot_filled(fill, 0);
    filled.typed = page.user_typed || slot_filled(fill, 1);
    return fill;
}

// Why the page may show less than it would: what the hold kept from it.
std::optional<std::string> held_channels_note(const std::vector<web::BlockedRequest>& blocked) {
    bool sockets = false, peers = false;
    for (const web::BlockedRequest& b : blocked) {
        sockets = sockets || b.method == "WEBSOCKET" || b.method == "WEBTRANSPORT";
        peers = peers || b.method == "WEBRTC";
    }
    if (!sockets && !peers) return std::nullopt;
    const std::string what = sockets && peers ? "socket messages and peer connections"
                             : sockets        ? "socket messages"
                                              : "peer connections";
    return "The run held the page's " + what +
           " (listed in blocked_requests): a page that waits for their answers, such as a cart it loads through a "
           "socket, may show less than it would";
}

Json blocked_requests_json(const std::vector<web::BlockedRequest>& blocked) {
    Json out = Json::array();
    for (const web::BlockedRequest& b : blocked) {
        out.push_back(Json{{"method", b.method}, {"url", mask_goal_secrets(b.url)}, {"step", b.step}});
    }
    return out;
}

// A held run that fails still says what it stopped, and the steps it had
// done (the step a stop is counted to may be the one under way).
Error with_stops(Error error, web::RequestHold& hold, const Json& steps) {
    error.with_json_field("blocked_requests", to_compact(blocked_requests_json(hold.blocked())));
    error.with_json_field("steps", to_compact(steps));
    return error;
}

// What the run's quiet wait ending at its limit says: what the page was still doing.
std::string still_busy_note(const web::HoldCore::Busy& busy, std::chrono::seconds waited) {
    std::vector<std::string> doing;
    if (busy.requests) doing.emplace_back("making requests");
    if (busy.sockets) doing.emplace_back("sending socket messages");
    if (busy.peers) doing.emplace_back("opening peer connections");
    std::string what;
    for (size_t i = 0; i < doing.size(); ++i) {
        what += (i == 0 ? "" : i + 1 == doing.size() ? " and " : ", ") + doing[i];
    }
    return "The page was still " + what + " " + std::to_string(waited.count()) +
           " s after the run's last action; what it sends after the run is not held";
}

Json carry_out(const RunOptions& options, const RoutePlan& plan, const std::optional<std::string>& entry_url,
               const std::optional<std::string>& user, const std::optional<std::string>& password,
               const std::vector<std::string>& secrets, Page& page, std::unique_ptr<web::RequestHold>& hold,
               Json& steps);

Json run_stages(const RunOptions& options, const RoutePlan& plan, const std::optional<std::string>& entry_url,
                const std::optional<std::string>& user, const std::optional<std::string>& password,
                const std::vector<std::string>& secrets, session::LoadedSession& session) {
    const uint16_t port = web::resolve_cdp_port(options.port, session.data.web_cdp_port);
    Page page{session, port};
    if (web::probe_cdp_port(port)) {
        if (options.visible) page.show();
    } else {
        web::launch_browser(session, std::nullopt, port, !options.visible, std::nullopt, std::nullopt, false);
    }
    // Without consent to send (a checkout has none, --submit or not), every
    // tab the run touches is held from its first navigation to the end: what
    // would change something on a site fails in the browser, and is recorded.
    // A GET is held back only when it carries the password (a login form sent
    // with GET): the goal's own address may hold the user name or a token of
    // its own, and opening it is the run's job.
    // A navigation goal only opens and follows: it is not held.
    std::unique_ptr<web::RequestHold> hold;
    if (plan.requires_checkpoint) {
        std::vector<std::string> held;
        if (password && !password->empty()) held.push_back(*password);
        std::set<std::string> sites;
        if (entry_url) sites.insert(web::url_origin(*entry_url));
        hold = std::make_unique<web::RequestHold>(port, std::move(held), std::move(sites));
        page.hold = hold.get();
        page.checkout = plan.intent_kind == "checkout";
    }
    Json steps = Json::array();
    try {
        return carry_out(options, plan, entry_url, user, password, secrets, page, hold, steps);
    } catch (const Error& e) {
        if (!hold) throw;
        throw with_stops(e, *hold, steps);
    } catch (const std::exception& e) {
        if (!hold) throw;
        throw with_stops(Error(e.what()), *hold, steps);
    }
}

// The stages, in a browser made ready, with the hold when there is one; it
// ends the hold once it has listed what the hold stopped.
Json carry_out(const RunOptions& options, const RoutePlan& plan, const std::optional<std::string>& entry_url,
               const std::optional<std::string>& user, const std::optional<std::string>& password,
               const std::vector<std::string>& secrets, Page& page, std::unique_ptr<web::RequestHold>& hold,
               Json& steps) {
    const uint16_t port = page.port;
    std::optional<Filled> filled;

    Json prefetch = nullptr;
    if (options.prefetch || !options.prefetch_urls.empty() || options.prefetch_plan) {
        prefetch = spawn_prefetch_child(options, port, secrets);
    }

    std::string status = "completed";
    Json auth = nullptr;
    bool show_at_end = false;

    if (entry_url) {
        page.stage(steps);
        const Json opened = page.open(*entry_url);
        page.require_loaded(*entry_url);
        const std::string url = string_member(opened, "url");
        steps.push_back(Json{{"stage", "navigate"},
                             {"ok", true},
                             {"url", url.empty() ? *entry_url : url},
                             {"title", string_member(opened, "title")}});
    }
    const bool login = plan.intent_kind == "login";
    const bool fills = login || plan.intent_kind == "checkout";
    // Credentials go only to the site the route began on, wherever the
    // follow hints, a login link or a new tab lead.
    const std::string home_origin = fills ? page.origin() : std::string();
    page.hold_commit = fills && !options.submit;
    for (const std::string& hint : plan.follow_hints) {
        page.stage(steps);
        steps.push_back(follow_step(page, hint, login));
    }

    if (fills) {
        // What the page sends is counted to the step whose action caused it:
        // reading the form acts on nothing, the login-entry search may.
        if (login) page.stage(steps);
        const Json probe = page.eval(build_blind_prefill_script(std::nullopt, std::nullopt, false, home_origin));
        bool found = member_or_null(probe, "found_auth_form") == Json(true);
        if (login && !found) found = login_entry_search(page, steps);
        const std::string before_url = string_member(probe, "url");
        const bool do_submit = options.submit && !plan.requires_checkpoint;
        if (do_submit) page.wait_for_guard();
        if ((user && !user->empty()) || (password && !password->empty())) page.stage(steps);
        const PrefillOutcome fill =
            hold ? held_fill(page, *hold, user, password, found, home_origin, filled.emplace())
                 : prefill_outcome(page.eval(build_blind_prefill_script(user, password, do_submit, home_origin)),
                                   found);
        if (fill.foreign_origin) {
            const bool with_password = password && !password->empty();
            throw Error("The login page is at " + *fill.foreign_origin + ", not " + home_origin +
                        " where the route began: the " + (with_password ? "password" : "user name") +
                        " was not filled");
        }
        steps.push_back(fill.step);
        if (plan.requires_checkpoint) {
            status = "checkpoint_ready";
            show_at_end = options.show_on_checkpoint;
            steps.push_back(Json{{"stage", "checkpoint"},
                                 {"ok", true},
                                 {"note", "Stopped before final submission; explicit approval required."},
                                 {"submit_control", fill.submit_label}});
        } else if (fill.submitted) {
            auth = auth_result(page, watch_submission(page, before_url), before_url, fill.get_submission);
            steps.push_back(Json{{"stage", "authorized_submit"}, {"ok", true}, {"submit_control", fill.submit_label}});
            steps.push_back(Json{{"stage", "post_verify"},
                                 {"ok", true},
                                 {"logged_in_likely", auth["logged_in_likely"]},
                                 {"final_url", auth["final_url"]}});
        } else {
            throw Error("Auth form or submit control was not found on current page");
        }
    } else {
        const Json v = page.eval(verification_script());
        if (const auto p = page.problem(milliseconds(0))) {
            if (string_member(v, "final_url").starts_with("chrome-error:")) {
                throw Error("The page ended on the browser's error page: " + p->cause);
            }
            if (!p->loading) throw Error("The page ended on an error page: " + p->cause);
        }
        steps.push_back(Json{{"stage", "post_verify"},
                             {"ok", true},
                             {"final_url", string_member(v, "final_url")},
                             {"title", string_member(v, "title")}});
    }

    Json result{{"status", status},
                {"port", port},
                {"plan", route_plan_to_json(plan)},
                {"prefetch", std::move(prefetch)},
                {"steps", steps},
                {"auth_result", std::move(auth)},
                {"blocked_requests", nullptr}};
    if (hold) {
        // A timer the page set may still send: the hold ends only once the
        // page has been quiet for a while after the run's last action, with
        // no request open. What it blocks now was caused by that action, and
        // is counted to its step.
        const auto waiting = Clock::now();
        const web::HoldCore::Busy busy = hold->wait_quiet(kHoldQuiet, kHoldQuietLimit, kHoldChannelLimit);
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - waiting);
        page.vouch();
        if (const std::optional<std::string> why = hold->breach()) {
            throw Error("Could not hold the page's requests to the end of the run: " + *why);
        }
        if (filled) require_stayed(*hold, *filled, "");
        const std::vector<web::BlockedRequest> blocked = hold->blocked();
        result["blocked_requests"] = blocked_requests_json(blocked);
        std::vector<std::string> notes;
        if (busy.any()) notes.push_back(still_busy_note(busy, waited));
        if (const auto note = held_channels_note(blocked)) notes.push_back(*note);
        if (!notes.empty()) {
            std::string joined;
            for (const std::string& n : notes) joined += (joined.empty() ? "" : "; ") + n;
            result["hold_note"] = joined;
        }
        page.hold = nullptr;
        hold.reset();
    }
    if (show_at_end) page.show();
    result["prefetched_ready"] = web::prefetch_status(port, page.tabs());
    return result;
}

}  // namespace

std::optional<web::PageTarget> tab_opened_by_click(const std::optional<std::vector<web::PageTarget>>& before,
                                                  const std::vector<web::PageTarget>& after, const std::string& clicker,
                                                  const std::string& hint) {
    for (const web::PageTarget& tab : after) {
        if (tab.opener_id != clicker) continue;
        if (!before) {
            throw Error("Could not tell whether following '" + hint +
                        "' opened a new tab: the browser's tabs could not be listed before the click");
        }
        const bool known = std::any_of(before->begin(), before->end(),
                                       [&](const web::PageTarget& b) { return b.id == tab.id; });
        if (!known) return tab;
    }
    return std::nullopt;
}

std::vector<std::string> prefetch_child_args(const RunOptions& options, uint16_t port,
                                             const std::vector<std::string>& secrets) {
    // Every value loses the known secrets and those of its addresses; the goal
    // and the address also the passwords written into them (known secrets
    // first: masking a goal's words could split one apart).
    const auto scrub = [&](const std::string& text) { return scrub_secrets(text, secrets); };
    const auto clean = [&](const std::string& text) { return mask_goal_secrets(scrub(text)); };
    std::vector<std::string> args{"route", "prefetch", clean(options.goal), "--port", std::to_string(port)};
    if (options.url) args.insert(args.end(), {"--url", clean(*options.url)});
    for (const std::string& f : options.follow) args.insert(args.end(), {"--follow", scrub(f)});
    for (const std::string& u : options.prefetch_urls) args.insert(args.end(), {"--prefetch-url", scrub(u)});
    if (options.light_cmd) args.insert(args.end(), {"--light-cmd", scrub(*options.light_cmd)});
    if (options.prefetch_plan) args.insert(args.end(), {"--prefetch-plan", scrub(*options.prefetch_plan)});
    return args;
}

std::optional<std::string> entry_url_to_open(const RunOptions& options, const RoutePlan& plan, const MaskedGoal& goal) {
    if (!plan.entry_url || (options.url && !is_blank(*options.url))) return plan.entry_url;
    // The plan read its address from the masked goal; a password written into
    // the address ("user:pass@") is masked there and is opened as written.
    const auto span = goal_url_span(goal.text);
    if (!span) return plan.entry_url;
    // A position in the masked text as a position in the goal.
    const auto to_goal = [&](size_t at) {
        const auto mask = static_cast<std::ptrdiff_t>(std::string_view(kRedacted).size());
        std::ptrdiff_t shift = 0;  // how much longer the goal is than the masked text so far
        for (const auto& [begin, end] : goal.ranges) {
            const std::ptrdiff_t masked_end = static_cast<std::ptrdiff_t>(begin) - shift + mask;
            if (static_cast<std::ptrdiff_t>(at) < masked_end) break;
            shift += static_cast<std::ptrdiff_t>(end - begin) - mask;
        }
        return static_cast<size_t>(static_cast<std::ptrdiff_t>(at) + shift);
    };
    const size_t begin = to_goal(span->first);
    const size_t end = to_goal(span->second);
    return utf8_lossy(std::string_view(options.goal).substr(begin, end - begin));
}

Json run_route(const RunOptions& options, session::LoadedSession& session) {
    const std::optional<std::string> user = resolve_credential(options.user, options.user_env);
    const std::optional<std::string> password = resolve_credential(options.pass, options.pass_env);
    std::vector<std::string> secrets;
    for (const auto& s : {user, password}) {
        if (s && !s->empty()) secrets.push_back(*s);
    }
    // The plan, and everything that echoes the goal, sees it with the
    // credentials and any password written into it masked.
    RunOptions run = options;
    run.goal = mask_known_secrets(options.goal, secrets);
    const MaskedGoal goal = mask_goal(run.goal);
    const RoutePlan plan = build_route_plan(goal.text, options.url, options.follow, options.submit);
    // A page may echo what was typed into it (a title, an error, an address):
    // nothing that leaves the run keeps a credential, nor a password the goal
    // or the address held.
    secrets.insert(secrets.end(), goal.secrets.begin(), goal.secrets.end());
    if (options.url) {
        const std::vector<std::string> in_url = mask_goal(*options.url).secrets;
        secrets.insert(secrets.end(), in_url.begin(), in_url.end());
    }
    remember_run_secrets(secrets);
    try {
        Json result = run_stages(options, plan, entry_url_to_open(run, plan, goal), user, password, secrets, session);
        scrub_secrets(result, secrets);
        return result;
    } catch (const Error& e) {
        // Its message and what it carries beside it, without the secrets.
        Error scrubbed(scrub_secrets(e.full_message(), secrets));
        for (const auto& [name, value] : e.fields()) scrubbed.with_field(name, scrub_secrets(value, secrets));
        for (const auto& [name, text] : e.json_fields()) {
            Json value = Json::parse(text, nullptr, false);
            if (value.is_discarded()) continue;
            scrub_secrets(value, secrets);
            scrubbed.with_json_field(name, to_compact(value));
        }
        throw scrubbed;
    } catch (const std::exception& e) {
        throw Error(scrub_secrets(e.what(), secrets));
    }
}

}  // namespace tovak::router
