// The request hold's bookkeeping: which targets are held, what the browser is
// told on each message, and the record of what was failed.
#include "core/web/request_hold.h"

#include <algorithm>
#include <utility>

#include "support/percent.h"
#include "support/unicode.h"

namespace tovak::web {

namespace {

// Targets with a network of their own: a request they make is seen only by
// a session attached to them. Other kinds (dedicated workers, worklets) make
// theirs through the frame that runs them, which is held.
bool has_own_network(const std::string& type) {
    return type == "page" || type == "iframe" || type == "service_worker" || type == "shared_worker";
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

}  // namespace

bool request_allowed(const std::string& method, const std::string& url, const std::vector<std::string>& secrets) {
    if (method != "GET" && method != "HEAD" && method != "OPTIONS") return false;
    for (const std::string& value : query_values(url)) {
        if (!value.empty() && std::find(secrets.begin(), secrets.end(), value) != secrets.end()) return false;
    }
    return true;
}

std::string url_origin(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || scheme == 0) return "";
    const size_t end = url.find_first_of("/?#", scheme + 3);
    return to_lower_unicode(url.substr(0, end));
}

HoldCore::HoldCore(Io io, std::vector<std::string> secrets) : io_(std::move(io)), secrets_(std::move(secrets)) {
    std::erase(secrets_, std::string());
    last_activity_ = io_.now();
}

void HoldCore::call(const std::string& method, Json params, const std::string& session, OnReply on_reply) {
    io_.send(calls_.command(method, std::move(params), session, std::move(on_reply)));
}

void HoldCore::start() {
    call("Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
         [this](const Json& reply) {
             if (reply.contains("error")) {
                 set_breach("the browser did not attach to new tabs: " + reply["error"].dump());
             }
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
        if (it->second.stage == Stage::held) return done(std::nullopt);
        it->second.done.push_back(std::move(done));
        return;
    }
    Target& t = targets_[target_id];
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
             adopt(target_id, session, Json{{"targetId", target_id}, {"type", "page"}}, false);
         });
}

bool HoldCore::ours(const Json& info, const std::string& parent) const {
    if (!parent.empty() && sessions_.contains(parent)) return true;  // a frame or worker of a held target
    const std::string type = string_member(info, "type");
    if (type == "page") {
        const std::string opener = string_member(info, "openerId");
        return !opener.empty() && targets_.contains(opener);
    }
    // A worker that several pages of an origin share, started by a held one.
    if (type == "shared_worker" || type == "service_worker") {
        return origins_.contains(url_origin(string_member(info, "url")));
    }
    return false;
}

void HoldCore::attached(const Json& params, const std::string& parent) {
    const std::string session = string_member(params, "sessionId");
    const Json& info = member_or_null(params, "targetInfo");
    const std::string target = string_member(info, "targetId");
    const bool waiting = member_or_null(params, "waitingForDebugger") == Json(true);
    if (session.empty() || target.empty()) return;
    auto it = targets_.find(target);
    if (it != targets_.end()) {
        // Asked for and not attached yet: this is its session. Already
        // attached: a second session is not needed, but it lets the target
        // run only once the first one holds it.
        Target& t = it->second;
        if (t.stage == Stage::attaching) return adopt(target, session, info, waiting);
        if (t.stage == Stage::enabling) {
            t.spare.emplace_back(session, waiting);
            return;
        }
        return let_go(session, waiting);
    }
    if (ours(info, parent)) {
        targets_[target];
        return adopt(target, session, info, waiting);
    }
    let_go(session, waiting);
}

void HoldCore::adopt(const std::string& target, const std::string& session, const Json& info, bool waiting) {
    Target& t = targets_[target];
    t.stage = Stage::enabling;
    t.session = session;
    t.type = string_member(info, "type");
    t.url = string_member(info, "url");
    t.waiting = t.waiting || waiting;
    t.replies_due = 2;
    sessions_[session] = target;
    const Json every = Json::array({Json{{"urlPattern", "*"}}});
    call("Fetch.enable", Json{{"patterns", every}}, session,
         [this, target, session](const Json& reply) { enabled(target, session, "Fetch.enable", reply); });
    call("Target.setAutoAttach", Json{{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}},
         session,
         [this, target, session](const Json& reply) { enabled(target, session, "Target.setAutoAttach", reply); });
}

void HoldCore::enabled(const std::string& target, const std::string& session, const std::string& method,
                       const Json& reply) {
    auto it = targets_.find(target);
    if (it == targets_.end() || it->second.session != session || it->second.stage != Stage::enabling) return;
    Target& t = it->second;
    if (reply.contains("error") && has_own_network(t.type)) {
        const std::string why = string_member(member_or_null(reply, "error"), "message");
        const std::string what = t.type + (t.url.empty() ? "" : " " + t.url);
        set_breach("the browser refused " + method + " for the " + what + ": " + why);
        return finish(target, breach_);
    }
    if (--t.replies_due > 0) return;
    t.stage = Stage::held;
    // Only now may it run: its requests are held from its first one.
    if (t.waiting) {
        t.waiting = false;
        call("Runtime.runIfWaitingForDebugger", Json::object(), session);
    }
    for (const auto& [spare, waiting] : std::exchange(t.spare, {})) let_go(spare, waiting);
    finish(target, std::nullopt);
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

void HoldCore::paused(const std::string& session, const Json& params) {
    const std::string id = string_member(params, "requestId");
    if (id.empty()) return;
    const Json& request = member_or_null(params, "request");
    const std::string method = string_member(request, "method");
    const std::string url = string_member(request, "url");
    last_activity_ = io_.now();
    if (string_member(params, "resourceType") == "Document") origins_.insert(url_origin(url));
    if (request_allowed(method, url, secrets_)) {
        call("Fetch.continueRequest", Json{{"requestId", id}}, session);
        return;
    }
    blocked_.push_back(BlockedRequest{method, url, step_});
    // Aborted, not blocked: a page whose form was stopped keeps showing the
    // form (a blocked navigation would show the browser's error page instead).
    call("Fetch.failRequest", Json{{"requestId", id}, {"errorReason", "Aborted"}}, session);
}

void HoldCore::on_message(const Json& message) {
    if (!message.is_object() || calls_.take_reply(message)) return;
    const std::string& name = member_or_null(message, "method").get_ref<const std::string&>();
    const Json& params = member_or_null(message, "params");
    const std::string session = string_member(message, "sessionId");
    if (name == "Fetch.requestPaused") {
        // Only sessions this hold adopted intercept, held or not any more.
        paused(session, params);
    } else if (name == "Target.attachedToTarget") {
        attached(params, session);
    } else if (name == "Target.detachedFromTarget") {
        detached(string_member(params, "sessionId"));
    }
}

void HoldCore::set_breach(const std::string& why) {
    if (!breach_) breach_ = why;
}

void HoldCore::lost(const std::string& why) {
    set_breach("the browser connection that held the requests ended (" + why + ")");
    std::vector<std::string> pending;
    for (const auto& [id, t] : targets_) {
        if (t.stage != Stage::held) pending.push_back(id);
    }
    for (const std::string& id : pending) finish(id, breach_);
}

}  // namespace tovak::web
