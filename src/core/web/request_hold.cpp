// The request hold's bookkeeping: which targets are held and how, what the
// browser is told on each message, and the record of what was stopped.
#include "core/web/request_hold.h"

#include <algorithm>
#include <utility>

#include "support/percent.h"
#include "support/public_suffix.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

// Targets with a network of their own: a request they make is seen only by
// a session attached to them. Other kinds (dedicated workers, worklets) make
// theirs through the frame that runs them, which is held.
bool has_own_network(const std::string& type) {
    return type == "page" || type == "iframe" || type == "service_worker" || type == "shared_worker";
}
// Targets that run a page's scripts in a document: the guard comes as a new-document script.
bool has_documents(const std::string& type) { return type == "page" || type == "iframe"; }
// Targets whose scripts can open a socket or a peer connection.
bool runs_scripts(const std::string& type) {
    return has_documents(type) || type == "worker" || type == "shared_worker" || type == "service_worker";
}
// The targets of a site that another of its pages can reach (a message
// channel, storage events, a shared or service worker).
bool reachable_by_site(const std::string& type) {
    return type == "page" || type == "shared_worker" || type == "service_worker";
}
// Targets whose frames may be of another site: a tab, and a frame another process runs.
bool has_frames(const std::string& type) { return type == "page" || type == "iframe"; }
// What the browser answers itself while a new target waits to run: a service
// worker, or a tab a form opens, has nothing yet that could answer the rest
// (its page, its scripts), and gets the rest before it runs all the same.
bool answered_while_waiting(const std::string& method) {
    return method == "Fetch.enable" || method == "Target.setAutoAttach";
}

Json every_pattern() { return Json::array({Json{{"urlPattern", "*"}}}); }

// What the request record needs, and nothing more: no bodies kept.
Json network_params() {
    return Json{{"maxPostDataSize", 0}, {"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}};
}

Json offline_conditions(bool offline) {
    return Json{{"offline", offline}, {"latency", 0}, {"downloadThroughput", -1}, {"uploadThroughput", -1}};
}

// The values of the address's query, decoded.
std::vector<std::string> query_values(const std::string& url) {
    std::string_view rest(url);
    rest = rest.substr(0, rest.find('#'));
    const size_t q = rest.find('?');
    if (q == std::string_view::npos) return {};
    rest = rest.substr(q + 1);
    std::vector<std::string> values;
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        values.push_back(percent_decode(eq == std::string_view::npos ? pair : pair.substr(eq + 1), true));
        if (amp == std::string_view::npos) break;
        rest = rest.substr(amp + 1);
    }
    return values;
}

// The sites of the frames of a frame tree (Page.getFrameTree), into `out`.
void frame_tree_sites(const Json& tree, std::set<std::string>& out) {
    if (const std::string site = site_of(string_member(member_or_null(tree, "frame"), "url")); !site.empty()) {
        out.insert(site);
    }
    const Json& children = member_or_null(tree, "childFrames");
    if (!children.is_array()) return;
    for (const Json& child : children) frame_tree_sites(child, out);
}

// Schemes whose hosts share cookies across ports and subdomains.
bool web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// ASCII white space, as a browser trims an attribute's address.
std::string_view trim_ascii(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// The scheme an address begins with, lower-cased ("" for none).
std::string scheme_of(std::string_view url) {
    const size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return "";
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(url[0])) return "";
    for (char c : url.substr(0, colon)) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
    }
    std::string scheme(url.substr(0, colon));
    for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return scheme;
}

// An HTTP method as a script of this program names it: a token (letters
// upper-cased), no longer than a method is.
bool is_method(const std::string& text) {
    const std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && text.size() <= 20 && std::all_of(text.begin(), text.end(), [&](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || marks.find(c) != std::string_view::npos;
           });
}

// An address without its query and fragment, which may hold what a page typed.
std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string reply_error(const Json& reply) {
    if (reply.contains("error")) {
        const std::string why = string_member(member_or_null(reply, "error"), "message");
        return why.empty() ? reply["error"].dump() : why;
    }
    // An evaluation that threw.
    const Json& thrown = member_or_null(member_or_null(reply, "result"), "exceptionDetails");
    if (!thrown.is_null()) {
        const std::string text = string_member(member_or_null(thrown, "exception"), "description");
        return text.empty() ? "the script threw" : text;
    }
    return "";
}

}  // namespace

Json reading_patterns() {
    static const char* kinds[] = {"Document", "XHR", "Fetch", "EventSource", "Ping", "CSPViolationReport", "Other"};
    Json patterns = Json::array();
    for (const char* kind : kinds) patterns.push_back(Json{{"urlPattern", "*"}, {"resourceType", kind}});
    return patterns;
}

bool request_allowed(const std::string& method, const std::string& url, const std::vector<std::string>& secrets) {
    if (method != "GET" && method != "HEAD" && method != "OPTIONS") return false;
    for (const std::string& value : query_values(url)) {
        if (!value.empty() && std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return false;
    }
    return true;
}

std::string site_of(const std::string& url) {
    const std::string origin = url_origin(url);
    const size_t scheme_end = origin.find("://");
    if (scheme_end == std::string::npos || !web_scheme(std::string_view(origin).substr(0, scheme_end))) return origin;
    std::string_view host = std::string_view(origin).substr(scheme_end + 3);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    // The port goes: cookies ignore it. (An IPv6 address keeps its brackets.)
    const size_t bracket = host.find(']');
    if (const size_t colon = host.rfind(':'); colon != std::string_view::npos &&
                                              (bracket == std::string_view::npos || colon > bracket)) {
        host = host.substr(0, colon);
    }
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::string domain = registrable_domain(host);
    return domain.empty() ? std::string(host) : domain;
}

std::string hint_origin(const std::string& href, const std::string& base) {
    const std::string_view text = trim_ascii(href);
    std::string scheme = scheme_of(text);
    std::string_view rest = scheme.empty() ? text : text.substr(scheme.size() + 1);
    const auto slash = [](char c) { return c == '/' || c == '\\'; };
    const bool authority = rest.size() >= 2 && slash(rest[0]) && slash(rest[1]);
    // A path of the document's own host, or a host with the document's scheme.
    if (!authority || scheme.empty()) {
        const std::string own = url_origin(base);
        if (!authority) return own;
        scheme = scheme_of(own);
        if (scheme.empty()) return "";
    }
    rest.remove_prefix(2);
    std::string_view host = rest.substr(0, std::min(rest.size(), rest.find_first_of("/?#\\")));
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.empty()) return "";
    return scheme + "://" + std::string(host);
}

std::string url_origin(const std::string& url) {
    // A blob: or filesystem: address (a worker made from a page's own text)
    // is of the origin of the address it holds.
    for (const std::string_view inner : {std::string_view("blob:"), std::string_view("filesystem:")}) {
        if (url.size() > inner.size() && to_lower_unicode(url.substr(0, inner.size())) == inner) {
            return url_origin(url.substr(inner.size()));
        }
    }
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return "";
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return to_lower_unicode(url.substr(0, end));
}

// Callers waiting for several targets to be held: done with the first error,
// or once the last one is held.
struct HoldCore::Pending {
    Done done;
    int due = 1;  // one for the caller's own step, ended by settle()
    std::optional<std::string> error;
    void one(const std::optional<std::string>& e) {
        if (e && !error) error = e;
        if (--due == 0 && done) std::exchange(done, {})(error);
    }
    void settle() { one(std::nullopt); }
};

HoldCore::HoldCore(Io io, std::vector<std::string> secrets, HoldGuard guard, std::set<std::string> sites)
    : io_(std::move(io)), secrets_(std::move(secrets)), guard_(std::move(guard)) {
    std::erase(secrets_, std::string());
    for (const std::string& address : sites) {
        if (std::string site = site_of(address); !site.empty()) sites_.insert(std::move(site));
    }
    last_activity_ = io_.now();
}

void HoldCore::call(const std::string& method, Json params, const std::string& session, OnReply on_reply) {
    io_.send(calls_.command(method, std::move(params), session, std::move(on_reply)));
}

void HoldCore::start() {
    call("Target.setDiscoverTargets", Json{{"discover", true}}, "");
    // The browser answers once it has attached to every target there is.
    call("Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
         [this](const Json& reply) {
             if (reply.contains("error")) {
                 set_breach("the browser did not attach to new tabs: " + reply["error"].dump());
             }
             attached_all_ = true;
             ready_check();
         });
}

// Holding a site, and sealing, wait until every target there is known, with
// the frames of every tab: a tab of another site may hold a frame of the site.
void HoldCore::when_ready(std::function<void()> then) {
    if (closed_ || (attached_all_ && reading_.empty())) return then();
    ready_.push_back(std::move(then));
}

void HoldCore::ready_check() {
    if (!closed_ && !(attached_all_ && reading_.empty())) return;
    for (auto& then : std::exchange(ready_, {})) then();
}

bool HoldCore::settling() const {
    return std::any_of(targets_.begin(), targets_.end(), [](const auto& t) {
        const Target& held = t.second;
        return held.stage != Stage::held || (runs_scripts(held.type) && !has_documents(held.type) && !held.started);
    });
}

bool HoldCore::holds(const std::string& target_id) const {
    auto it = targets_.find(target_id);
    return it != targets_.end() && it->second.stage == Stage::held;
}

void HoldCore::hold(const std::string& target_id, Done done) {
    if (breach_) return done(breach_);
    auto it = targets_.find(target_id);
    if (it != targets_.end()) {
        Target& t = it->second;
        t.own = true;
        if (t.stage != Stage::held) {
            // Being held as one of the site's other tabs: it comes back
            // online once that is done (enabled()).
            t.done.push_back(std::move(done));
            return;
        }
        if (!t.offline || sealed_) return done(std::nullopt);
        t.done.push_back(std::move(done));
        make_online(target_id);
        return;
    }
    if (auto idle = idle_.find(target_id); idle != idle_.end()) {
        const Idle i = idle->second;
        targets_[target_id].own = true;
        targets_[target_id].done.push_back(std::move(done));
        return adopt(target_id, i.session,
                     Json{{"targetId", target_id}, {"type", i.type}, {"url", i.url}, {"openerId", i.opener}}, false,
                     false);
    }
    Target& t = targets_[target_id];
    t.own = true;
    t.done.push_back(std::move(done));
    // The session comes with the reply (and an attach event with the same id).
    call("Target.attachToTarget", Json{{"targetId", target_id}, {"flatten", true}}, "",
         [this, target_id](const Json& reply) {
             auto it = targets_.find(target_id);
             if (it == targets_.end() || it->second.stage != Stage::attaching) return;
             const std::string session = string_member(member_or_null(reply, "result"), "sessionId");
             if (session.empty()) {
                 const std::string why = string_member(member_or_null(reply, "error"), "message");
                 return finish(target_id, "the tab could not be attached" + (why.empty() ? "" : ": " + why));
             }
             adopt(target_id, session, Json{{"targetId", target_id}, {"type", "page"}}, false, false);
         });
}

void HoldCore::hold_site(const std::string& address, Done done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    when_ready([this, site = site_of(address), pending] {
        if (breach_) pending->error = breach_;
        if (!breach_) add_site(site, pending);
        pending->settle();
    });
}

void HoldCore::add_site(const std::string& site, const std::shared_ptr<Pending>& pending) {
    if (site.empty()) return;
    sites_.insert(site);
    std::vector<std::pair<std::string, Idle>> found;
    std::set<std::string> tabs;
    for (const auto& [id, idle] : idle_) {
        if (reachable_by_site(idle.type) && site_of(idle.url) == site) {
            found.emplace_back(id, idle);
        } else if (holds_frame_of(idle, site)) {
            tabs.insert(idle.tab);
        }
    }
    std::vector<std::string> adopted;
    for (const auto& [id, idle] : found) {
        if (!idle_.contains(id)) continue;  // held with its tab already
        // Already there: held as offline, but for the workers that serve the
        // site's pages (a service worker answers their loads).
        if (idle.type == "page") {
            const std::vector<std::string> with = adopt_tab(id);
            adopted.insert(adopted.end(), with.begin(), with.end());
            continue;
        }
        adopt(id, idle.session, Json{{"targetId", id}, {"type", idle.type}, {"url", idle.url}}, false,
              idle.type != "service_worker");
        adopted.push_back(id);
    }
    for (const std::string& tab : tabs) {
        const std::vector<std::string> with = adopt_tab(tab);
        adopted.insert(adopted.end(), with.begin(), with.end());
    }
    if (!pending) return;
    for (const std::string& id : adopted) wait_for(id, pending);
}

bool HoldCore::holds_frame_of(const Idle& idle, const std::string& site) const {
    if (idle.tab.empty() || !has_frames(idle.type)) return false;
    return idle.frames.contains(site) || (idle.type == "iframe" && site_of(idle.url) == site);
}

// Whether a target let be can reach a held page by a window reference: a
// page a held page opened, or the opener of a held page (a frame too: a
// window a frame opens has the frame for its opener).
bool HoldCore::reaches_held(const std::string& target, const Idle& idle) const {
    if (idle.tab.empty()) return false;
    if (!idle.opener.empty() && targets_.contains(idle.opener)) return true;
    return std::any_of(targets_.begin(), targets_.end(), [&](const auto& t) { return t.second.opener == target; });
}

// Once sealed, a page that can reach a held page can be handed what was
// typed (a message, a reply to one): it is held with its tab, and its site
// with it, whose other tabs and workers share its storage. Until none is
// left: the opener of such a page can reach it in turn.
void HoldCore::hold_reachable() {
    if (!sealed_ || closed_) return;
    for (bool more = true; more;) {
        more = false;
        std::vector<std::string> tabs;
        for (const auto& [id, idle] : idle_) {
            if (reaches_held(id, idle)) tabs.push_back(idle.tab);
        }
        for (const std::string& tab : tabs) {
            auto it = idle_.find(tab);
            if (it == idle_.end()) continue;  // held already, with another of its parts
            const std::string site = site_of(it->second.url);
            adopt_tab(tab);
            if (!sites_.contains(site)) add_site(site, nullptr);
            more = true;
        }
    }
}

// A tab of no held site that turned out to hold a frame of one (or to be of
// one): held as offline, like the site's other tabs, with the frames other
// processes run for it and the workers they started.
std::vector<std::string> HoldCore::adopt_tab(const std::string& tab) {
    std::vector<std::pair<std::string, Idle>> parts;
    for (const auto& [id, idle] : idle_) {
        if (idle.tab == tab) parts.emplace_back(id, idle);
    }
    std::vector<std::string> adopted;
    for (const auto& [id, idle] : parts) {
        adopt(id, idle.session,
              Json{{"targetId", id}, {"type", idle.type}, {"url", idle.url}, {"openerId", idle.opener}}, false, true);
        adopted.push_back(id);
    }
    return adopted;
}

// The frames of a tab of no held site, and the frames other processes run
// for it (which attach to its session, and whose addresses the browser's
// discovery of targets follows). Its own are read again before the seal: its
// page events are left alone (a client following them gets its dialogs).
void HoldCore::watch_frames(const std::string& target) {
    const std::string session = idle_[target].session;
    read_frames(target);
    ++reading_[target];
    call("Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}},
         session, [this, target](const Json&) { read_done(target); });
}

void HoldCore::read_frames(const std::string& target) {
    const std::string session = idle_[target].session;
    ++reading_[target];
    call("Page.getFrameTree", Json::object(), session,
         [this, target, session](const Json& reply) { frames_read(target, session, reply); });
}

// One read of a tab's frames answered; a tab that went away is read no more.
void HoldCore::read_done(const std::string& target) {
    if (auto it = reading_.find(target); it != reading_.end() && --it->second <= 0) reading_.erase(it);
    ready_check();
}

void HoldCore::frames_read(const std::string& target, const std::string& session, const Json& reply) {
    auto it = idle_.find(target);
    if (it != idle_.end() && it->second.session == session) {
        frame_tree_sites(member_or_null(member_or_null(reply, "result"), "frameTree"), it->second.frames);
        const bool held = std::any_of(sites_.begin(), sites_.end(),
                                      [&](const std::string& site) { return holds_frame_of(it->second, site); });
        if (held) adopt_tab(std::string(it->second.tab));
    }
    read_done(target);
}


void HoldCore::wait_for(const std::string& target, const std::shared_ptr<Pending>& pending) {
    auto it = targets_.find(target);
    if (it == targets_.end() || it->second.stage == Stage::held) return;
    ++pending->due;
    it->second.done.push_back([pending](const std::optional<std::string>& e) { pending->one(e); });
}

void HoldCore::attached(const Json& params, const std::string& parent) {
    const std::string session = string_member(params, "sessionId");
    const Json& info = member_or_null(params, "targetInfo");
    const std::string target = string_member(info, "targetId");
    const std::string type = string_member(info, "type");
    const bool waiting = member_or_null(params, "waitingForDebugger") == Json(true);
    if (session.empty() || target.empty()) return;
    auto it = targets_.find(target);
    if (it != targets_.end()) {
        // Asked for and not attached yet: this is its session. Already
        // attached: a second session is not needed, but it lets the target
        // run only once the first one holds it.
        Target& t = it->second;
        if (t.stage == Stage::attaching) return adopt(target, session, info, waiting, false);
        if (t.stage == Stage::enabling) {
            t.spare.emplace_back(session, waiting);
            return;
        }
        return let_go(session, waiting);
    }
    if (auto p = sessions_.find(parent); !parent.empty() && p != sessions_.end()) {
        // A frame or worker of a held target: held like it.
        auto held = targets_.find(p->second);
        return adopt(target, session, info, waiting, held != targets_.end() && held->second.offline);
    }
    const std::string url = string_member(info, "url");
    if (!parent.empty()) {
        // A frame (or a worker) of a tab of no held site: watched with its tab.
        auto owner = std::find_if(idle_.begin(), idle_.end(), [&](const auto& i) { return i.second.session == parent; });
        // Known already (a service worker both attach): the first session will do.
        if (owner == idle_.end() || idle_.contains(target)) return let_go(session, waiting);
        const std::string tab = owner->second.tab;
        if (waiting) call("Runtime.runIfWaitingForDebugger", Json::object(), session);
        idle_[target] = Idle{session, type, url, tab, {}, string_member(info, "openerId")};
        if (type == "iframe") {
            if (of_held_site(url)) {
                adopt_tab(tab);
                return;
            }
            watch_frames(target);
        }
        return;
    }
    const bool of_site = of_held_site(url);
    if (waiting && (type == "page" || of_site)) {
        // Made while the hold lasts (a tab a page or another program opens, a
        // worker of a held site): held from its first request.
        return adopt(target, session, info, true, false);
    }
    if (!waiting && of_site && reachable_by_site(type)) {
        return adopt(target, session, info, false, type != "service_worker");
    }
    // Not ours: it runs on, and is held later if it turns to a held site, or
    // (a tab) if one of its frames does.
    if (idle_.contains(target)) return let_go(session, waiting);
    if (waiting) call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    idle_[target] = Idle{session, type, url, type == "page" ? target : std::string(), {}, string_member(info, "openerId")};
    if (type == "page") watch_frames(target);
    hold_reachable();
}

void HoldCore::adopt(const std::string& target, const std::string& session, const Json& info, bool waiting,
                     bool offline) {
    Target& t = targets_[target];
    t.stage = Stage::enabling;
    t.session = session;
    t.type = string_member(info, "type");
    if (const std::string url = string_member(info, "url"); !url.empty()) t.url = url;
    t.waiting = t.waiting || waiting;
    if (const std::string opener = string_member(info, "openerId"); !opener.empty()) t.opener = opener;
    t.offline = offline || sealed_;
    t.replies_due = 0;
    sessions_[session] = target;
    idle_.erase(target);
    if (t.type != "page") last_start_ = io_.now();
    enable(target, "Network.enable", Json{{"maxPostDataSize", 0}, {"maxTotalBufferSize", 0}, {"maxResourceBufferSize", 0}});
    enable(target, "Runtime.enable", Json::object());
    // Offline as well as intercepted: the browser does not take a new
    // interception into a shared worker that runs already, but takes it being
    // offline; a new one takes the interception, not being offline. (A
    // dedicated worker has no interception of its own, its frame's holds its
    // requests, and refuses it.)
    if (t.offline) enable(target, "Network.emulateNetworkConditions", offline_conditions(true));
    enable(target, "Fetch.enable", Json{{"patterns", sealed_ ? every_pattern() : reading_patterns()}});
    if (has_documents(t.type)) {
        enable(target, "Page.enable", Json::object());
        enable(target, "Page.addScriptToEvaluateOnNewDocument",
               Json{{"source", hold_guard_script(guard_)}, {"runImmediately", true}});
        t.guarded = true;
    } else if (runs_scripts(t.type)) {
        enable(target, "Runtime.evaluate", Json{{"expression", hold_guard_script(guard_)}});
        t.guarded = true;
    }
    enable(target, "Target.setAutoAttach",
           Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}});
    watch(target);
}

// One command that holds the target; it counts as held once all have
// answered, or, while it waits to run, once the browser intercepts its
// requests (the rest reach it before it runs, in the order sent).
void HoldCore::enable(const std::string& target, const std::string& method, Json params) {
    Target& t = targets_[target];
    const bool awaited = !t.waiting || answered_while_waiting(method);
    if (awaited) ++t.replies_due;
    const std::string session = t.session;
    call(method, std::move(params), session, [this, target, session, method, awaited](const Json& reply) {
        enabled(target, session, method, awaited, reply);
    });
}

void HoldCore::enabled(const std::string& target, const std::string& session, const std::string& method,
                       bool awaited, const Json& reply) {
    auto it = targets_.find(target);
    if (it == targets_.end() || it->second.session != session) return;
    if (awaited && it->second.stage != Stage::enabling) return;
    Target& t = it->second;
    const std::string why = reply_error(reply);
    // What each kind of target needs held: its own network (interception or
    // being offline, and the record of what it sent), and the guard where
    // scripts run. Anything else may be refused.
    const bool network = method == "Fetch.enable" || method == "Network.emulateNetworkConditions" ||
                         method == "Network.enable" || method == "Target.setAutoAttach";
    const bool guard = method == "Page.enable" || method == "Page.addScriptToEvaluateOnNewDocument" ||
                       method == "Runtime.evaluate";
    // A target that went away before it answered what it got after it ran
    // (a service worker whose script could not be fetched) sends nothing more.
    if (!awaited && why == "Inspected target navigated or closed") return;
    if (!why.empty() && ((network && has_own_network(t.type)) || (guard && runs_scripts(t.type)))) {
        const std::string what = t.type + (t.url.empty() ? "" : " " + t.url);
        set_breach("the browser refused " + method + " for the " + what + ": " + why);
        // One that runs already cannot be stopped: the breach fails the run.
        if (t.stage == Stage::enabling) finish(target, breach_);
        return;
    }
    if (!awaited || --t.replies_due > 0) return;
    // Sealed while it was being held: it goes offline before it runs.
    if (sealed_ && !t.offline) return make_offline(target);
    // Held as one of the site's other tabs while the caller asked for it as
    // its own: the caller works in it, so its reading requests go on.
    if (!sealed_ && t.own && t.offline) return make_online(target);
    t.stage = Stage::held;
    // Only now may it run: its requests are held from its first one.
    if (t.waiting) {
        t.waiting = false;
        if (t.type != "page") last_start_ = io_.now();
        call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }
    for (const auto& [spare, waiting] : std::exchange(t.spare, {})) let_go(spare, waiting);
    finish(target, std::nullopt);
}

void HoldCore::make_offline(const std::string& target) {
    Target& t = targets_[target];
    t.offline = true;
    t.stage = Stage::enabling;
    // What fails from now on is recorded from the browser's own report.
    if (std::exchange(t.loading, false)) enable(target, "Network.enable", network_params());
    enable(target, "Network.emulateNetworkConditions", offline_conditions(true));
    enable(target, "Fetch.enable", Json{{"patterns", every_pattern()}});
}

void HoldCore::make_online(const std::string& target) {
    Target& t = targets_[target];
    t.offline = false;
    t.stage = Stage::enabling;
    enable(target, "Network.emulateNetworkConditions", offline_conditions(false));
    enable(target, "Fetch.enable", Json{{"patterns", reading_patterns()}});
}

void HoldCore::seal(Done done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    // A frame of another site's tab may have come to the site since it was read.
    for (const auto& [id, idle] : idle_) {
        if (has_frames(idle.type) && !idle.tab.empty()) read_frames(id);
    }
    when_ready([this, pending] { seal_now(pending); });
}

void HoldCore::seal_now(const std::shared_ptr<Pending>& pending) {
    if (breach_) pending->error = breach_;
    sealed_ = true;
    hold_reachable();
    std::vector<std::string> ids;
    for (const auto& [id, t] : targets_) ids.push_back(id);
    for (const std::string& id : ids) {
        Target& t = targets_[id];
        // Those still being held go offline as they finish (enabled()).
        if (t.stage == Stage::held && !t.offline) make_offline(id);
        wait_for(id, pending);
    }
    pending->settle();
}

void HoldCore::release(Done done) {
    auto pending = std::make_shared<Pending>();
    pending->done = std::move(done);
    if (closed_) return pending->settle();  // nothing can be told any more
    const std::string script = hold_release_script(guard_);
    for (auto& [id, t] : targets_) {
        if (!t.guarded || t.session.empty()) continue;
        ++pending->due;
        const OnReply one = [pending](const Json&) { pending->one(std::nullopt); };
        if (has_documents(t.type)) {
            call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", script}, {"runImmediately", true}}, t.session,
                 one);
        } else {
            call("Runtime.evaluate", Json{{"expression", script}}, t.session, one);
        }
    }
    pending->settle();
}

void HoldCore::finish(const std::string& target, const std::optional<std::string>& error) {
    auto it = targets_.find(target);
    if (it == targets_.end()) return;
    std::vector<Done> done = std::move(it->second.done);
    if (error) {
        // Its sessions stay attached: a target that cannot be held is not let run.
        if (!it->second.session.empty()) sessions_.erase(it->second.session);
        targets_.erase(it);
    }
    for (auto& d : done) d(error);
}

// A target that is not ours runs on, without this connection.
void HoldCore::let_go(const std::string& session, bool waiting) {
    auto detach = [this, session](const Json&) {
        call("Target.detachFromTarget", Json{{"sessionId", session}}, "");
    };
    if (waiting) {
        call("Runtime.runIfWaitingForDebugger", Json::object(), session, detach);
    } else {
        detach(Json::object());
    }
}

void HoldCore::detached(const std::string& session) {
    // Its open requests end with it.
    std::erase_if(open_, [&](const auto& o) { return o.second.session == session; });
    for (auto i = idle_.begin(); i != idle_.end();) {
        if (i->second.session != session) {
            ++i;
            continue;
        }
        reading_.erase(i->first);
        i = idle_.erase(i);
    }
    ready_check();
    auto s = sessions_.find(session);
    if (s == sessions_.end()) return;
    const std::string target = s->second;
    sessions_.erase(s);
    auto it = targets_.find(target);
    if (it == targets_.end() || it->second.session != session) return;
    // A target that went away sends nothing more; one still being held never ran.
    if (it->second.stage != Stage::held) return finish(target, std::string("the tab went away"));
    targets_.erase(it);
}

// Where a target is now (from the browser's discovery of targets).
void HoldCore::info_changed(const Json& info) {
    const std::string target = string_member(info, "targetId");
    const std::string url = string_member(info, "url");
    if (auto it = targets_.find(target); it != targets_.end()) {
        it->second.url = url;
        return;
    }
    auto idle = idle_.find(target);
    if (idle == idle_.end()) return;
    idle->second.url = url;
    if (!of_held_site(url)) return;
    const Idle i = idle->second;
    // Another tab (or a frame of one) turned to a held site: held from now on.
    if (has_frames(i.type) && !i.tab.empty()) {
        adopt_tab(i.tab);
    } else if (reachable_by_site(i.type)) {
        adopt(target, i.session, Json{{"targetId", target}, {"type", i.type}, {"url", url}}, false,
              i.type != "service_worker");
    }
    hold_reachable();
}

void HoldCore::record(std::string method, std::string url, size_t step) {
    blocked_.push_back(BlockedRequest{std::move(method), std::move(url), step});
}

void HoldCore::paused(const std::string& session, const Json& params) {
    const std::string id = string_member(params, "requestId");
    if (id.empty()) return;
    const Json& request = member_or_null(params, "request");
    const std::string method = string_member(request, "method");
    const std::string url = string_member(request, "url");
    last_activity_ = io_.now();
    // A document of another site: that site is held from now on, its other
    // tabs and workers with it.
    if (string_member(params, "resourceType") == "Document" && sessions_.contains(session)) {
        if (const std::string site = site_of(url); !site.empty() && !sites_.contains(site)) add_site(site, nullptr);
    }
    if (!sealed_ && request_allowed(method, url, secrets_)) {
        call("Fetch.continueRequest", Json{{"requestId", id}}, session);
        return;
    }
    record(method, url, step_);
    if (const std::string network = string_member(params, "networkId"); !network.empty()) failed_.insert(network);
    // Aborted, not blocked: a page whose form was stopped keeps showing the
    // form (a blocked navigation would show the browser's error page instead).
    call("Fetch.failRequest", Json{{"requestId", id}, {"errorReason", "Aborted"}}, session);
}

void HoldCore::network_event(const std::string& name, const std::string& session, const Json& params) {
    auto held = sessions_.find(session);
    if (held == sessions_.end()) return;
    // Reported after the record was turned off for a load: its end never will be.
    if (name == "Network.requestWillBeSent" && targets_[held->second].loading) return;
    // A request's id is the browser's own, the same in every session that
    // reports it: a frame's document is asked for by its parent's session
    // and arrives in its own.
    const std::string key = string_member(params, "requestId");
    if (name == "Network.requestWillBeSent") {
        const Json& request = member_or_null(params, "request");
        const std::string url = string_member(request, "url");
        // Addresses that reach no server (data:, blob:) are not waited for.
        if (!url.starts_with("http://") && !url.starts_with("https://")) return;
        auto [it, fresh] = open_.try_emplace(key, Open{string_member(request, "method"), url, step_, session});
        if (!fresh) it->second.url = url;  // redirected
        last_activity_ = io_.now();
    } else if (name == "Network.responseReceived" || name == "Network.loadingFinished" ||
               name == "Network.loadingFailed") {
        // A request is done once its answer has come (what the page does with
        // the body, if anything, sends nothing more), or once it failed.
        auto it = open_.find(key);
        if (it != open_.end()) {
            // Failed by being offline rather than by this hold's interception.
            const bool offline = string_member(params, "errorText").find("ERR_INTERNET_DISCONNECTED") != std::string::npos;
            if (name == "Network.loadingFailed" && offline && !failed_.contains(key)) {
                record(it->second.method, it->second.url, it->second.step);
            }
            // One the hold would have failed, answered by a server all the
            // same: the interception did not take where it was made. (One
            // answered inside the browser, by a cache or a service worker,
            // reached no server.)
            const Json& response = member_or_null(params, "response");
            const bool inside = member_or_null(response, "fromServiceWorker") == Json(true) ||
                                member_or_null(response, "fromDiskCache") == Json(true) ||
                                member_or_null(response, "fromPrefetchCache") == Json(true);
            if (name != "Network.loadingFailed" && !inside &&
                !request_allowed(it->second.method, it->second.url, secrets_)) {
                auto from = targets_.find(held->second);
                const std::string what = from == targets_.end() ? std::string("page")
                                         : from->second.type + (from->second.url.empty()
                                                                    ? ""
                                                                    : " " + without_query(from->second.url));
                escaped("a request of the " + what + " got past the hold: " + it->second.method + " " +
                        without_query(it->second.url));
            }
            open_.erase(it);
            last_activity_ = io_.now();
        }
        if (name != "Network.responseReceived") failed_.erase(key);
    } else if (name == "Network.webSocketCreated") {
        sockets_[key] = string_member(params, "url");
        // One made once sealed may carry what was typed in its address, its
        // protocols or a cookie; one made before is held by the guard.
        if (sealed_) late_sockets_.insert(key);
        last_start_ = io_.now();
    } else if (name == "Network.webSocketWillSendHandshakeRequest") {
        // Made while the record was off (a tab loading its page): its opening is what counts.
        if (sealed_ && !sockets_.contains(key)) late_sockets_.insert(key);
    } else if (name == "Network.webSocketHandshakeResponseReceived") {
        if (late_sockets_.contains(key)) {
            escaped("a page opened a WebSocket to " + url_origin(sockets_[key]) + " after nothing was to leave");
        }
    } else if (name == "Network.webSocketFrameSent") {
        // Close, ping and pong frames the browser makes itself carry nothing of the page's.
        const Json& opcode = member_or_null(member_or_null(params, "response"), "opcode");
        if (opcode.is_number() && (opcode == 8 || opcode == 9 || opcode == 10)) return;
        auto it = sockets_.find(key);
        escaped("a page sent a WebSocket message to " + (it == sockets_.end() ? "a socket" : url_origin(it->second)) +
                " that could not be held");
    }
}

// The guard's reports of what it stopped: its mark, the kind and the address;
// or its mark, "STOPPED", the method and the address of a send that a script
// of this program stopped in the page (HoldReporter).
void HoldCore::console_called(const std::string& session, const Json& params) {
    if (!sessions_.contains(session)) return;
    const Json& args = member_or_null(params, "args");
    if (!args.is_array() || args.size() < 3 || args.size() > 4) return;
    const auto text = [&](size_t i) { return string_member(args[i], "value"); };
    if (text(0) != guard_.mark) return;
    const std::string kind = text(1);
    const bool stopped = args.size() == 4 && kind == "STOPPED" && is_method(text(2));
    const bool socket = args.size() == 3 && (kind == "WEBSOCKET" || kind == "WEBTRANSPORT");
    const bool peer = args.size() == 3 && kind == "WEBRTC";
    if (!stopped && !socket && !peer) return;
    if (guard_reports_ >= 1000) return;  // a page that keeps trying is not recorded without end
    ++guard_reports_;
    if (stopped) {
        record(text(2), text(3), step_);
        last_activity_ = io_.now();
    } else {
        record(kind, text(2), step_);
        (socket ? last_socket_ : last_peer_) = io_.now();
    }
}

HoldCore::Busy HoldCore::busy(Clock::time_point now, Clock::duration quiet) const {
    return Busy{!open_.empty() || now - last_activity_ < quiet, now - last_socket_ < quiet, now - last_peer_ < quiet};
}

// While a tab that is online loads a page, the browser's record of requests
// is off: it is what a held load costs most, and the load needs neither it
// (what would send is failed by the interception, sockets by the guard) nor
// the quiet it measures, which counts from the run's next action. It is on
// again once the page has loaded.
void HoldCore::page_event(const std::string& name, const std::string& session, const Json& params) {
    auto s = sessions_.find(session);
    if (s == sessions_.end()) return;
    Target& t = targets_[s->second];
    if (t.type != "page" || t.offline || t.stage != Stage::held) return;
    // Loaded, or stopped without loading (a form the hold failed).
    if (name == "Page.loadEventFired" || (name == "Page.frameStoppedLoading" && string_member(params, "frameId") == s->second)) {
        if (std::exchange(t.loading, false)) call("Network.enable", network_params(), session);
        return;
    }
    if (t.loading || string_member(params, "frameId") != s->second) return;  // a frame's, not the tab's
    t.loading = true;
    call("Network.disable", Json::object(), session);
    std::erase_if(open_, [&](const auto& o) { return o.second.session == session; });
}

void HoldCore::on_message(const Json& message) {
    if (!message.is_object() || calls_.take_reply(message)) return;
    const std::string& name = member_or_null(message, "method").get_ref<const std::string&>();
    const Json& params = member_or_null(message, "params");
    const std::string session = string_member(message, "sessionId");
    if (watched(name, session, params)) return;
    if (name == "Fetch.requestPaused") {
        // Only sessions this hold adopted intercept, held or not any more.
        paused(session, params);
    } else if (name.starts_with("Network.")) {
        network_event(name, session, params);
    } else if (name == "Page.frameStartedNavigating" || name == "Page.frameStartedLoading" ||
               name == "Page.loadEventFired" || name == "Page.frameStoppedLoading") {
        page_event(name, session, params);
    } else if (name == "Runtime.consoleAPICalled") {
        console_called(session, params);
    } else if (name == "Runtime.executionContextCreated") {
        if (auto s = sessions_.find(session); s != sessions_.end()) {
            if (auto t = targets_.find(s->second); t != targets_.end()) {
                t->second.started = true;
                if (t->second.type != "page") last_start_ = io_.now();
            }
        }
    } else if (name == "Target.attachedToTarget") {
        attached(params, session);
    } else if (name == "Target.detachedFromTarget") {
        detached(string_member(params, "sessionId"));
    } else if (name == "Target.targetInfoChanged") {
        info_changed(member_or_null(params, "targetInfo"));
    } else if (name == "Target.targetDestroyed") {
        const std::string target = string_member(params, "targetId");
        idle_.erase(target);
        reading_.erase(target);
        ready_check();
    }
}

void HoldCore::set_breach(const std::string& why) {
    if (!breach_) breach_ = why;
}

void HoldCore::lost(const std::string& why) {
    closed_ = true;
    set_breach("the browser connection that held the requests ended (" + why + ")");
    std::vector<std::string> pending;
    for (const auto& [id, t] : targets_) {
        if (t.stage != Stage::held) pending.push_back(id);
    }
    for (const std::string& id : pending) finish(id, breach_);
    ready_check();
}

}  // namespace tovak::web
