// Read-only prefetching: a background tab, a sampled page or a knowledge
// lookup per action, each on a thread of its own.
#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "core/knowledge/knowledge.h"
#include "core/router/router.h"
#include "core/web/cdp.h"
#include "core/web/prefetch.h"
#include "support/error.h"
#include "support/http.h"
#include "support/unicode.h"
#include "support/time.h"

namespace tovak::router {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kConnectCapMs = 2500;
constexpr uint64_t kReadCapMs = 3500;
constexpr size_t kSampleBytes = 32768;
constexpr auto kCreateTargetLimit = std::chrono::seconds(12);
constexpr uint64_t kExplicitTimeoutMs = 3500;

// Addresses handed to a worker come from callers and models: only web pages are fetched or opened.
void require_web_address(const std::string& target) {
    const std::string lower = ascii_lower(target);
    if (!lower.starts_with("http://") && !lower.starts_with("https://"))
        throw Error("Only http and https addresses are prefetched: " + target);
    // A route run hands its child addresses with their secrets masked: opened
    // so, they would send the mark as a password or key.
    if (target.find(kRedacted) != std::string::npos)
        throw Error("Not prefetched: the address holds a masked secret: " + target);
}

Json http_context_fetch(const PrefetchAction& action) {
    require_web_address(action.target);
    http::SampleOptions options;
    options.user_agent = "tovak-prefetch/2.0";
    options.connect_timeout = std::chrono::milliseconds(std::min(action.max_timeout_ms, kConnectCapMs));
    options.read_timeout = std::chrono::milliseconds(std::min(action.max_timeout_ms, kReadCapMs));
    options.max_redirects = 5;
    options.max_bytes = kSampleBytes;
    http::Sample sample;
    try {
        sample = http::get_sample(action.target, options);
    } catch (const Error&) {
        throw Error("Prefetch HTTP GET failed for " + action.target);
    }
    const std::string title = sampled_title(utf8_lossy(sample.body));
    const uint16_t status = static_cast<uint16_t>(std::clamp(sample.head.status, 0, 65535));
    if (!is_blank(action.target))
        web::record_prefetched_http(mask_url_secrets(action.target), title, status, sample.body.size());
    return Json{{"url", action.target},
                {"http_status", status},
                {"title", title},
                {"bytes_sampled", sample.body.size()},
                {"focus_stolen", false}};
}

// The target as the tab reuse compares it: trimmed, without trailing "/", lower-cased.
std::string reuse_key(const std::string& url) {
    std::string key(trim_unicode(url));
    while (!key.empty() && key.back() == '/') key.pop_back();
    return to_lower_unicode(key);
}

Json background_tab(const PrefetchAction& action, bool cdp_reachable, uint16_t port) {
    if (!cdp_reachable) throw Error("no_cdp_port");
    require_web_address(action.target);
    if (!web::probe_cdp_port(port)) throw Error("CDP port " + std::to_string(port) + " is not listening on 127.0.0.1");
    const std::string key = reuse_key(action.target);
    if (!key.empty()) {
        std::optional<std::vector<web::CdpTab>> tabs;
        try {
            tabs = web::list_page_tabs(port);
        } catch (const Error&) {
        }
        if (tabs) {
            if (auto hit = web::find_prefetched_tab(port, action.target, *tabs)) {
                return Json{{"status", "already_open"},
                            {"target_id", hit->first.id},
                            {"requested_url", hit->second.requested_url},
                            {"url", hit->first.url},
                            {"focus_stolen", false}};
            }
            for (const web::CdpTab& tab : *tabs) {
                if (reuse_key(tab.url).starts_with(key)) {
                    return Json{{"status", "already_open"},
                                {"target_id", tab.id},
                                {"url", tab.url},
                                {"focus_stolen", false}};
                }
            }
        }
    }
    const Json version = web::fetch_cdp_version(port);
    auto ws = version.find("webSocketDebuggerUrl");
    if (ws == version.end() || !ws->is_string())
        throw Error("CDP /json/version did not provide webSocketDebuggerUrl");
    web::CdpSession session = web::cdp_connect(ws->get<std::string>());
    // In the background: the new tab never takes the focus or the front.
    const Json reply = web::cdp_call(session, "Target.createTarget",
                                     Json{{"url", action.target}, {"background", true}}, kCreateTargetLimit);
    auto id = reply.find("targetId");
    const std::string target_id = id != reply.end() && id->is_string() ? id->get<std::string>() : "";
    if (!is_blank(target_id) && !is_blank(action.target))
        web::record_prefetched_tab(port, target_id, mask_url_secrets(action.target));
    return Json{{"status", "opened_background"}, {"target_id", target_id}, {"url", action.target}, {"focus_stolen", false}};
}

Json knowledge_lookup(const PrefetchAction& action) {
    try {
        return knowledge::knowledge_get(action.target);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool has_target(const std::vector<PrefetchAction>& list, const std::string& target) {
    return std::any_of(list.begin(), list.end(), [&](const PrefetchAction& a) { return a.target == target; });
}

bool has_action(const std::vector<PrefetchAction>& list, const PrefetchAction& action) {
    return std::any_of(list.begin(), list.end(),
                       [&](const PrefetchAction& a) { return a.kind == action.kind && a.target == action.target; });
}

}  // namespace

std::string sampled_title(const std::string& text) {
    const std::string lower = ascii_lower(text);
    const size_t open = lower.find("<title");
    if (open == std::string::npos) return "";
    const size_t tag_end = lower.find('>', open);
    if (tag_end == std::string::npos) return "";
    const size_t close = lower.find("</title>", tag_end + 1);
    if (close == std::string::npos) return "";
    std::string_view rest = std::string_view(text).substr(tag_end + 1, close - tag_end - 1);
    std::string title;
    for (;;) {
        const std::string_view word = first_word(rest);
        if (word.empty()) break;
        if (!title.empty()) title += ' ';
        title += word;
        rest = rest.substr(static_cast<size_t>(word.data() - rest.data()) + word.size());
    }
    return title;
}

Json prefetch_worker(const PrefetchAction& action, bool cdp_reachable, uint16_t port) {
    const auto start = Clock::now();
    Json outcome;
    try {
        if (action.kind == "knowledge_lookup") {
            outcome = Json{{"ok", true}, {"result", knowledge_lookup(action)}};
        } else if (action.kind == "http_context_fetch") {
            outcome = Json{{"ok", true}, {"result", http_context_fetch(action)}};
        } else if (action.kind == "cdp_background_tab") {
            outcome = Json{{"ok", true}, {"result", background_tab(action, cdp_reachable, port)}};
        } else {
            throw Error("unknown kind " + action.kind);
        }
    } catch (const Error& e) {
        outcome = Json{{"ok", false}, {"skipped", true}, {"reason", e.message()}};
    }
    Json result{{"kind", action.kind},
                {"target", action.target},
                {"decided_by", action.decided_by},
                {"focus_isolated", action.focus_isolated},
                {"read_only", action.read_only},
                {"elapsed_ms", round_ms(ms_since(start))},
                {"outcome", std::move(outcome)}};
    scrub_secrets(result, {});  // the report shows no address's secrets
    return result;
}

std::vector<PrefetchAction> gather_prefetch_actions(const RoutePlan& plan, bool cdp_reachable,
                                                    const std::vector<std::string>& prefetch_urls,
                                                    const std::optional<std::string>& light_cmd,
                                                    const std::optional<std::string>& prefetch_plan, Json& planner) {
    std::vector<PrefetchAction> actions = plan.prefetch_plan;
    std::vector<PrefetchAction> planned;
    planner = nullptr;
    if (prefetch_plan) {
        planned = parse_prefetch_actions(*prefetch_plan, "caller_light_subagent");
    } else if (prefetch_urls.empty()) {
        auto [agent_actions, report] = invoke_light_agent(plan, light_cmd);
        planned = std::move(agent_actions);
        planner = std::move(report);
    }
    for (PrefetchAction& a : planned) {
        if (!has_action(actions, a)) actions.push_back(std::move(a));
    }
    for (const std::string& raw : prefetch_urls) {
        const std::string url(trim_unicode(raw));
        if (url.empty() || has_target(actions, url)) continue;
        actions.push_back(PrefetchAction{cdp_reachable ? "cdp_background_tab" : "http_context_fetch",
                                         "explicit_prefetch_url", url, true, true, kExplicitTimeoutMs, "explicit_arg"});
    }
    return actions;
}

Json run_route_prefetch(const RoutePlan& plan, bool cdp_reachable, uint16_t port,
                        const std::vector<std::string>& prefetch_urls, const std::optional<std::string>& light_cmd,
                        const std::optional<std::string>& prefetch_plan) {
    const auto start = Clock::now();
    Json planner;
    const std::vector<PrefetchAction> actions =
        gather_prefetch_actions(plan, cdp_reachable, prefetch_urls, light_cmd, prefetch_plan, planner);

    // Each slot is written by its own thread only; a worker that ends
    // abnormally leaves its slot empty and is not reported.
    std::vector<std::optional<Json>> slots(actions.size());
    std::vector<std::thread> threads;
    threads.reserve(actions.size());
    for (size_t i = 0; i < actions.size(); ++i) {
        auto work = [&slot = slots[i], action = actions[i], cdp_reachable, port] {
            try {
                slot = prefetch_worker(action, cdp_reachable, port);
            } catch (...) {
            }
        };
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            work();  // no thread to be had: the action still runs, on this one
        }
    }
    for (std::thread& t : threads) t.join();

    Json results = Json::array();
    for (auto& slot : slots) {
        if (slot) results.push_back(std::move(*slot));
    }
    return Json{{"count", results.size()},
                {"focus_stolen", false},
                {"planner", std::move(planner)},
                {"results", std::move(results)},
                {"total_elapsed_ms", round_ms(ms_since(start))}};
}

}  // namespace tovak::router
