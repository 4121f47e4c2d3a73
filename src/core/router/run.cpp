// `route run`: the plan carried out in the browser, stage by stage, with the
// credentials filled blindly and a checkpoint before any final submission.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>

#include "backend/executable.h"
#include "backend/process.h"
#include "core/router/router.h"
#include "core/web/actions.h"
#include "core/web/browser.h"
#include "core/web/cdp.h"
#include "core/web/pages.h"
#include "core/web/prefetch.h"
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

void pause(milliseconds d) { std::this_thread::sleep_for(d); }

bool flag_of(const Json& object, const char* key, bool fallback) {
    const Json& v = member_or_null(object, key);
    return v.is_boolean() ? v.get<bool>() : fallback;
}

// The run's view of the browser: every call on its port, in the tab the session names.
struct Page {
    session::LoadedSession& session;
    uint16_t port;
    // Until when a click's guard may still hold the page back from sending.
    Clock::time_point guarded_until{};
    // A checkout or login without --submit: no follow opens or clicks a target that commits.
    bool hold_commit = false;

    // Notes a click the follow script made.
    void clicked(const Json& found) {
        if (member_or_null(found, "clicked").is_boolean()) guarded_until = Clock::now() + kClickGuard;
    }
    // An authorised submission waits until no click's guard can stop it.
    void wait_for_guard() {
        const auto now = Clock::now();
        if (now < guarded_until) std::this_thread::sleep_for(guarded_until - now);
    }

    Json eval(const std::string& script) { return member_or_null(web::eval_js(session, script, port, std::nullopt), "value"); }
    // The same, with the id of the tab the script ran in.
    Json eval(const std::string& script, std::string& tab) {
        const Json r = web::eval_js(session, script, port, std::nullopt);
        tab = string_member(r, "target_id");
        return member_or_null(r, "value");
    }
    // The origin of the page in the tab ("" when it cannot be read).
    std::string origin() {
        const Json v = eval("location.origin");
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    Json open(const std::string& url) {
        return web::open_url(session, url, port, std::nullopt, false, true, false, true);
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
    // The browser's own error code when the tab shows its error page instead
    // of a site; none otherwise.
    std::optional<std::string> error_page() { return error_cause(eval(page_state_script())); }
    // A page that could not be reached or never finished loading is no page to go on with.
    void require_loaded(const std::string& url) {
        const Json state = eval(page_state_script());
        if (auto cause = error_cause(state)) throw Error("Could not load '" + url + "': " + *cause);
        if (string_member(state, "ready_state") == "loading") throw Error("Page '" + url + "' did not finish loading");
    }
    static std::optional<std::string> error_cause(const Json& state) {
        if (!string_member(state, "url").starts_with("chrome-error:")) return std::nullopt;
        const std::string code = string_member(state, "error_code");
        return code.empty() ? "the browser showed its error page" : code;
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

// One follow hint: opens the matched address, or notices what the click did.
Json follow_step(Page& page, const std::string& hint, bool prefer_login) {
    const std::optional<std::vector<web::PageTarget>> before = page.targets();
    std::string clicker;
    const Json found = page.eval(build_follow_script(hint, prefer_login, page.hold_commit), clicker);
    page.clicked(found);
    Json skipped = skipped_of(found);
    if (found.is_null() || member_or_null(found, "no_match") == Json(true)) {
        return with_skipped(
            Json{{"stage", "follow"}, {"hint", hint}, {"ok", false}, {"note", "No matching link/button found on page"}},
            skipped);
    }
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
        return with_skipped(Json{{"stage", "follow"},
                                 {"hint", hint},
                                 {"ok", false},
                                 {"note", "The matched control tried to send a form; nothing was sent"}},
                            skipped);
    }
    pause(kFollowClickPause);
    const std::optional<web::PageTarget> fresh =
        tab_opened_by_click(before, page.targets().value_or(std::vector<web::PageTarget>{}), clicker, hint);
    if (fresh) {
        if (fresh->url.starts_with("chrome-error:")) throw Error("The tab opened for '" + hint + "' could not load its page");
        page.session.data.web_target_id = fresh->id;
        try {
            session::touch_and_save(page.session);
        } catch (const std::exception&) {
        }
        return with_skipped(Json{{"stage", "follow"}, {"hint", hint}, {"ok", true}, {"switched_new_tab", fresh->url}},
                            skipped);
    }
    if (auto cause = page.error_page()) throw Error("Following '" + hint + "' led to an error page: " + *cause);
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
        const Json found = page.eval(build_follow_script(hint, true, page.hold_commit));
        page.clicked(found);
        for (const Json& s : skipped_of(found)) {
            if (std::find(skipped.begin(), skipped.end(), s) == skipped.end()) skipped.push_back(s);
        }
        if (member_or_null(found, "blocked_submission") == Json(true)) {
            const Json s{{"text", string_member(found, "text")}, {"reason", "submits_form"}};
            if (std::find(skipped.begin(), skipped.end(), s) == skipped.end()) skipped.push_back(s);
        }
        const std::string href = string_member(found, "href");
        if (href.empty()) continue;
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
        std::optional<std::string> cause;
        try {
            cause = page.error_page();
        } catch (const std::exception&) {
        }
        throw Error("The login submission ended on the browser's error page: " +
                    cause.value_or("the browser showed its error page"));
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

    Json prefetch = nullptr;
    if (options.prefetch || !options.prefetch_urls.empty() || options.prefetch_plan) {
        prefetch = spawn_prefetch_child(options, port, secrets);
    }

    Json steps = Json::array();
    std::string status = "completed";
    Json auth = nullptr;

    if (entry_url) {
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
    for (const std::string& hint : plan.follow_hints) steps.push_back(follow_step(page, hint, login));

    if (fills) {
        const Json probe = page.eval(build_blind_prefill_script(std::nullopt, std::nullopt, false, home_origin));
        bool found = member_or_null(probe, "found_auth_form") == Json(true);
        if (login && !found) found = login_entry_search(page, steps);
        const std::string before_url = string_member(probe, "url");
        const bool do_submit = options.submit && !plan.requires_checkpoint;
        if (do_submit) page.wait_for_guard();
        const PrefillOutcome fill =
            prefill_outcome(page.eval(build_blind_prefill_script(user, password, do_submit, home_origin)), found);
        if (fill.foreign_origin) {
            const bool with_password = password && !password->empty();
            throw Error("The login page is at " + *fill.foreign_origin + ", not " + home_origin +
                        " where the route began: the " + (with_password ? "password" : "user name") +
                        " was not filled");
        }
        steps.push_back(fill.step);
        if (plan.requires_checkpoint) {
            status = "checkpoint_ready";
            if (options.show_on_checkpoint) page.show();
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
        if (string_member(v, "final_url").starts_with("chrome-error:")) {
            throw Error("The page ended on the browser's error page: " +
                        page.error_page().value_or("the browser showed its error page"));
        }
        steps.push_back(Json{{"stage", "post_verify"},
                             {"ok", true},
                             {"final_url", string_member(v, "final_url")},
                             {"title", string_member(v, "title")}});
    }

    return Json{{"status", status},
                {"port", port},
                {"plan", route_plan_to_json(plan)},
                {"prefetch", std::move(prefetch)},
                {"prefetched_ready", web::prefetch_status(port, page.tabs())},
                {"steps", std::move(steps)},
                {"auth_result", std::move(auth)}};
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
        throw Error(scrub_secrets(e.full_message(), secrets));
    } catch (const std::exception& e) {
        throw Error(scrub_secrets(e.what(), secrets));
    }
}

}  // namespace tovak::router
