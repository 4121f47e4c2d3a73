#pragma once
// The task router: a web goal planned into responsibility units, run in the
// browser with blind credential filling and a checkpoint before any final
// submission, the diagnosis of what blocks a login, and read-only prefetching
// in background tabs and threads.
//
// Credentials live only in memory for the length of a run: they travel into the
// page as JSON string literals inside fixed scripts and never come back out.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session/session.h"
#include "core/web/cdp.h"
#include "core/web/request_hold.h"
#include "support/json.h"
#include "support/url_secrets.h"

namespace tovak::router {

// ---- records ----

struct RouteUnit {
    uint32_t id = 0;
    std::string stage;  // navigate, follow, blind_prefill, checkpoint, authorized_submit, post_verify
    std::string risk;   // safe, blind_secret, checkpoint, authorized_submit
    bool auto_execute = true;
    std::string description;
    std::optional<std::string> target;
    bool operator==(const RouteUnit&) const = default;
};

struct PrefetchAction {
    std::string kind;  // knowledge_lookup, cdp_background_tab, http_context_fetch
    std::string trigger_reason;
    std::string target;
    bool focus_isolated = true;
    bool read_only = true;
    uint64_t max_timeout_ms = 3500;
    std::string decided_by;
    bool operator==(const PrefetchAction&) const = default;
};

struct RoutePlan {
    std::string goal;
    std::optional<std::string> entry_url;
    std::string intent_kind;  // checkout, login, navigation
    std::vector<std::string> follow_hints;
    bool requires_checkpoint = false;
    std::vector<RouteUnit> units;
    std::vector<PrefetchAction> prefetch_plan;
    bool operator==(const RoutePlan&) const = default;
};

// ---- the plan (plan.cpp) ----

// Pure: no browser, file or session is touched.
RoutePlan build_route_plan(const std::string& goal, const std::optional<std::string>& url,
                           const std::vector<std::string>& follow, bool submit);
// Every key always present; null for an absent entry URL or unit target.
Json route_plan_to_json(const RoutePlan& plan);
// The same in the records' field order, for the light agent's prompt.
OrderedJson route_plan_to_ordered_json(const RoutePlan& plan);
// The first http(s) address in the text (case-sensitive scheme), without
// trailing "!,.:;?"; none when there is no such address.
std::optional<std::string> find_goal_url(const std::string& goal);
// The byte range of that address in the goal.
std::optional<std::pair<size_t, size_t>> goal_url_span(const std::string& goal);
// "checkout", "login" or "navigation".
std::string classify_intent(const std::string& goal);
// Up to three link texts derived from the goal's words.
std::vector<std::string> derive_follow_hints(const std::string& goal, const std::optional<std::string>& entry_url);

// ---- secrets (secrets.cpp) ----

inline constexpr const char* kRedacted = kRedactedMark;

// The variable named by `env_name` (trimmed) when that name is not blank, else
// the literal when it is not empty, else none. "Environment variable '{}' is not
// set for blind secret injection" when the named variable is unset or not Unicode.
std::optional<std::string> resolve_credential(const std::optional<std::string>& literal,
                                              const std::optional<std::string>& env_name);
// A goal with the passwords written into it replaced by "***REDACTED***":
// the word after a password word (pw, pass, password, passwort, 비번 ...),
// past connectors such as "is", "was" or "being", or everything inside the
// quotes that open right after it; the word after a secret word (secret,
// token, PIN) when a connector or separator leads to it or it reads as no
// plain word; the part after "=", ":", "%3D" or "→" in a joined form
// ("pw=secret"); what runs on from a Korean password word ("비밀번호x1");
// the password of a user:password pair (user/password in a goal that logs in);
// and the secrets of every address in the goal (mask_url_secrets). Words are
// compared in their list form (NFC, no invisible characters or edge punctuation).
struct MaskedGoal {
    std::string text;
    std::vector<std::string> secrets;                  // the values replaced, in order
    std::vector<std::pair<size_t, size_t>> ranges;     // their byte ranges in the goal
};
MaskedGoal mask_goal(const std::string& goal);
std::string mask_goal_secrets(const std::string& goal);
// Secrets are masked as whole tokens (nothing of a word joined to either end),
// so a password such as "user" leaves "username" alone. A secret of at least
// this many characters that does not read as a plain word (any digit, symbol,
// space or inner capital) is masked wherever it appears, even inside a longer token.
inline constexpr size_t kEmbeddedSecretMinChars = 6;
bool masked_anywhere(const std::string& secret);
// Each secret (and its URL-encoded and JSON-escaped forms) masked in the
// string values of `value` by the rule above, and the secrets of every
// address (mask_url_secrets). Empty secrets are skipped.
void scrub_secrets(Json& value, const std::vector<std::string>& secrets);
std::string scrub_secrets(std::string text, const std::vector<std::string>& secrets);
// The known secrets alone, without the rule for addresses.
std::string mask_known_secrets(std::string text, const std::vector<std::string>& secrets);
// The credentials a `route run` resolved in this process (from its options or
// the environment) and the passwords its goal held: the audit record written
// after the command masks them in its words and error too.
void remember_run_secrets(const std::vector<std::string>& secrets);
const std::vector<std::string>& remembered_run_secrets();
// The URL without its query and fragment.
std::string strip_query_and_fragment(const std::string& url);

// ---- page scripts (scripts.cpp) ----

// `text` as a JSON string literal (invalid UTF-8 replaced).
std::string js_string_literal(const std::string& text);
// The blind fill: finds the login form, fills the values given, submits when
// asked, and returns only field names, lengths and flags. It types a value
// only when the page's origin is `home_origin` (never an opaque "null", never
// without one); on another page it touches nothing and returns the page's
// origin as `foreign_origin`.
// On a held page (`hold`) what it stops while it types is recorded with the
// hold's own stops.
std::string build_blind_prefill_script(const std::optional<std::string>& user,
                                       const std::optional<std::string>& password, bool do_submit,
                                       const std::optional<std::string>& home_origin,
                                       const std::optional<web::HoldReporter>& hold = std::nullopt);
// Finds the link or button that best matches the hint; clicks it in place when
// it has no absolute http(s) address or only moves within the page. A control
// it would click that submits a form, or that sits in the form holding a
// password or card fields, is never chosen: it is reported under `skipped`
// instead, and a click whose handler tries to send a form or data anyway is
// stopped and reported as `blocked_submission`. Candidates whose `key` (which
// the script returns with the one it chose) is in `acted` are passed over: a
// control is acted on once per run; such a candidate is reported under
// `skipped` as "already_acted". With `hold_commit` (a checkout or login run
// without --submit) a target whose own words commit to something (pay, buy,
// purchase, checkout, order, confirm, subscribe, 결제, 구매, 주문, 구독 ...: in
// its text, title, label, image text, value, the path and query of its address
// or its click handler) is neither clicked nor opened: it goes under `skipped`
// with the reason "commit_word" and the word. On a held page (`hold`) what
// a click's handler tried to send is recorded with the hold's own stops.
std::string build_follow_script(const std::string& hint, bool prefer_login, const Json& acted = Json::array(),
                                bool hold_commit = false, const std::optional<web::HoldReporter>& hold = std::nullopt);
// Where a pointer presses the login's own submit control, the one the fill
// chooses: {found: true, x, y, front} in CSS pixels of the top-level viewport
// (the control scrolled into view first), or {found: false} when the control
// is gone, hidden, disabled or covered at its centre.
const std::string& submit_point_script();
// The page state after a submission: URL, title, ready state, password field,
// logout cue, visible error texts and a snippet of the body text.
const std::string& verification_script();
// The tab's address, ready state, the HTTP status of its document and, on the
// browser's error page, its error code.
const std::string& page_state_script();
// {slot, field, filled, len}: what a form slot may show of itself.
Json redacted_slot_record(const std::string& slot, const std::string& field, uint64_t len);

// What the "blind_prefill" step reports, read from the fill script's value.
struct PrefillOutcome {
    Json step;                  // the "blind_prefill" step object
    bool found = false;         // a login form was found
    std::string submit_label;   // "" when no submit control
    bool submitted = false;     // the script submitted the form
    bool get_submission = true; // the form sent its fields in the URL (or its method is unknown)
    std::optional<std::string> foreign_origin;  // the page was of another origin: nothing was typed
    bool hidden = false;        // the page said it is not shown (its timers then run late)
};
PrefillOutcome prefill_outcome(const Json& value, bool carried_found);

// ---- login blockers (blocker.cpp) ----

Json classify_login_blocker(const std::string& final_url, const std::string& title, const std::string& snippet,
                            bool password_field_still_present, bool logged_in_likely);

// ---- prefetch plans (prefetch_plan.cpp) ----

// At most four valid, de-duplicated actions from a caller's or a model's text;
// never fails.
std::vector<PrefetchAction> parse_prefetch_actions(const std::string& text, const std::string& decided_by);
Json prefetch_action_to_json(const PrefetchAction& action);

// ---- the light planning agent (light_agent.cpp) ----

// The command line: `--light-cmd`, else TOVAK_LIGHT_AGENT_CMD, else the first of
// claude, gemini and codex found on the search path; none when nothing applies.
std::optional<std::string> choose_light_agent_command(const std::optional<std::string>& light_cmd);
// The service words of memo.md in the current folder and in .quillon of the home folder.
std::vector<std::string> memo_services();
// Service words found in one text, appended to `found` in table order when new.
void collect_memo_services(const std::string& text, std::vector<std::string>& found);
// The fixed planning instructions, the plan and the service list.
std::string light_agent_prompt(const RoutePlan& plan, const std::vector<std::string>& services);
// Asks the agent for prefetch actions within four seconds; never fails, but
// for a stop request, which ends the agent with what it started and throws
// win32::Interrupted.
std::pair<std::vector<PrefetchAction>, Json> invoke_light_agent(const RoutePlan& plan,
                                                                const std::optional<std::string>& light_cmd);

// ---- prefetching (prefetch.cpp) ----

// Runs one action; every failure is reported inside the result object. An
// address that holds a masked secret is not opened or fetched; the cache and
// the result keep no address's secrets (mask_url_secrets).
Json prefetch_worker(const PrefetchAction& action, bool cdp_reachable, uint16_t port);
// The actions of one prefetch run, in the order they run: the plan's own, then
// the caller's plan or the light agent's, then the explicit URLs. `planner` is
// the light agent's report when it was consulted, else null.
std::vector<PrefetchAction> gather_prefetch_actions(const RoutePlan& plan, bool cdp_reachable,
                                                    const std::vector<std::string>& prefetch_urls,
                                                    const std::optional<std::string>& light_cmd,
                                                    const std::optional<std::string>& prefetch_plan, Json& planner);
// Each action on its own thread; the report of all of them. Never fails.
Json run_route_prefetch(const RoutePlan& plan, bool cdp_reachable, uint16_t port,
                        const std::vector<std::string>& prefetch_urls, const std::optional<std::string>& light_cmd,
                        const std::optional<std::string>& prefetch_plan);
// The title of a sampled page: the first <title> element, white space collapsed.
std::string sampled_title(const std::string& text);

// ---- the run (run.cpp) ----

struct RunOptions {
    std::string goal;
    std::optional<std::string> url;
    std::vector<std::string> follow;
    std::optional<std::string> user_env;
    std::optional<std::string> pass_env;
    std::optional<std::string> user;
    std::optional<std::string> pass;
    bool submit = false;
    std::optional<uint16_t> port;
    bool visible = false;
    bool show_on_checkpoint = false;
    bool prefetch = false;
    std::vector<std::string> prefetch_urls;
    std::optional<std::string> light_cmd;
    std::optional<std::string> prefetch_plan;
};

// The arguments of the detached `route prefetch` child: never a credential,
// nor the names of the variables that hold one. Every known secret given is
// masked in every value (goal, address, follow texts, prefetch addresses and
// plan, agent command), and so are the secrets of their addresses and a
// password written into the goal or the address.
std::vector<std::string> prefetch_child_args(const RunOptions& options, uint16_t port,
                                             const std::vector<std::string>& secrets = {});
// The address the run opens first: the plan's, except that a password written
// into an address in the goal is opened as written.
std::optional<std::string> entry_url_to_open(const RunOptions& options, const RoutePlan& plan, const MaskedGoal& goal);
// The tab a follow click in tab `clicker` opened: among the page tabs listed
// after the click, the first that names `clicker` as its opener and was not
// listed before it. A tab that appeared any other way (a prefetch's background
// tab, one the user opened) is not the click's. Without the list from before
// the click, a tab the clicker opened may be an older one: that is an error.
std::optional<web::PageTarget> tab_opened_by_click(const std::optional<std::vector<web::PageTarget>>& before,
                                                  const std::vector<web::PageTarget>& after, const std::string& clicker,
                                                  const std::string& hint);
// `route run`.
Json run_route(const RunOptions& options, session::LoadedSession& session);

}  // namespace tovak::router
