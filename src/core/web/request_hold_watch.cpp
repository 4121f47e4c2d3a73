// The request hold's watch of what the browser makes of its own accord once
// nothing is to leave: no request the hold could pause or fail is made for a
// prefetch or prerender of a page's speculation rules, nor for a preconnect
// or DNS-prefetch hint (the host name alone can carry what was typed). None
// of them can be stopped from DevTools, so each is recorded as something that
// may have left, and the caller fails rather than vouch for the page. Also
// the count of documents each held tab has had, so the caller can tell
// whether the page it filled is still the one shown.
#include <algorithm>
#include <memory>
#include <utility>

#include "core/web/request_hold.h"

namespace tovak::web {

namespace {

// Targets whose documents can hold speculation rules and hints.
bool shows_documents(const std::string& type) { return type == "page" || type == "iframe"; }

// The guard's reports of a hint a page added once sealed (its other reports
// are of what it stopped).
const char* hint_clause(const std::string& kind) {
    if (kind == "PRECONNECT") {
        return "a page added a preconnect hint, by which the browser connects to a host it names";
    }
    if (kind == "DNS-PREFETCH") {
        return "a page added a DNS-prefetch hint, by which the browser looks up a host name it names";
    }
    if (kind == "SPECULATION-RULES") return "a page added speculation rules, by which the browser may prefetch";
    return nullptr;
}

// The answer to Preload.enable: the browser first reports the rule sets and
// attempts there are already, then answers; its record counts from then on.
CdpCalls::OnReply preload_current(std::map<std::string, bool>& preload, const std::string& session) {
    preload[session] = false;
    return [&preload, session](const Json&) {
        if (auto it = preload.find(session); it != preload.end()) it->second = true;
    };
}

// An attempt that has begun: queued or under way.
bool begun(const Json& params) {
    const std::string status = string_member(params, "status");
    return status == "Pending" || status == "Running";
}

}  // namespace

void HoldCore::watch(const std::string& target) {
    Target& t = targets_[target];
    if (!sealed_ || !shows_documents(t.type) || !t.guarded) return;
    // Held once sealed: the guard knows before any of its scripts runs.
    enable(target, "Page.addScriptToEvaluateOnNewDocument",
           Json{{"source", hold_seal_script(guard_)}, {"runImmediately", true}});
    call("Preload.enable", Json::object(), t.session, preload_current(preload_, t.session));
}

void HoldCore::watch_seal(Done done) {
    if (closed_) return done(breach_);
    auto due = std::make_shared<int>(1);
    auto finished = std::make_shared<Done>(std::move(done));
    const auto one = [due, finished] {
        if (--*due == 0 && *finished) std::exchange(*finished, {})(std::nullopt);
    };
    const std::string mark = hold_seal_script(guard_);
    for (const auto& [id, t] : targets_) {
        // Those held since the seal were told as they were held (watch()).
        if (!shows_documents(t.type) || !t.guarded || t.session.empty() || preload_.contains(t.session)) continue;
        const std::string session = t.session;
        ++*due;
        call("Page.addScriptToEvaluateOnNewDocument", Json{{"source", mark}, {"runImmediately", true}}, session,
             [one](const Json&) { one(); });
        call("Preload.enable", Json::object(), session, preload_current(preload_, session));
    }
    one();
}

HoldCore::Documents HoldCore::documents(const std::string& target_id) const {
    auto it = documents_.find(target_id);
    return it == documents_.end() ? Documents{} : it->second;
}

void HoldCore::escaped(std::string by) {
    Escape e{std::move(by), sealed_};
    // Each way once: a page that keeps at it is not recorded without end.
    if (escapes_.size() < 20 && std::find(escapes_.begin(), escapes_.end(), e) == escapes_.end()) {
        escapes_.push_back(std::move(e));
    }
}

bool HoldCore::watched(const std::string& name, const std::string& session, const Json& params) {
    if (name.starts_with("Preload.")) {
        const auto live = preload_.find(session);
        const bool current = sealed_ && live != preload_.end() && live->second;
        if (name == "Preload.ruleSetUpdated") {
            if (current) escaped(hint_clause("SPECULATION-RULES"));
        } else if (name == "Preload.prefetchStatusUpdated" || name == "Preload.prerenderStatusUpdated") {
            // One attempt reports each change of its status: it counts once,
            // as it begins, so that one begun before the seal never does.
            const Json& pipeline = member_or_null(params, "pipelineId");
            const std::string key = pipeline.is_string() ? pipeline.get<std::string>()
                                                         : member_or_null(params, "key").dump();
            const bool fresh = preloads_seen_.insert(key).second;
            if (fresh && current && begun(params)) {
                escaped(name == "Preload.prefetchStatusUpdated"
                            ? "the browser prefetched an address a page's speculation rules named"
                            : "the browser began to prerender an address a page's speculation rules named");
            }
        }
        return true;
    }
    if (name == "Page.frameNavigated") {
        // A new document in a held tab's own frame (one in the same document
        // is Page.navigatedWithinDocument).
        auto s = sessions_.find(session);
        const Json& frame = member_or_null(params, "frame");
        if (s != sessions_.end() && string_member(frame, "id") == s->second && !frame.contains("parentId")) {
            Documents& d = documents_[s->second];
            ++d.count;
            d.url = string_member(frame, "url") + string_member(frame, "urlFragment");
        }
        return false;
    }
    if (name == "Runtime.consoleAPICalled") {
        const Json& args = member_or_null(params, "args");
        if (!args.is_array() || args.size() != 3 || string_member(args[0], "value") != guard_.mark) return false;
        const char* clause = hint_clause(string_member(args[1], "value"));
        if (!clause) return false;
        if (sealed_ && sessions_.contains(session)) escaped(clause);
        return true;
    }
    return false;
}

}  // namespace tovak::web
