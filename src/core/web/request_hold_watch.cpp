// The request hold's watch of what the browser makes of its own accord once
// nothing is to leave: no request the hold could pause or fail is made for a
// prefetch or prerender of a page's speculation rules, nor for a preconnect
// or DNS-prefetch hint (the host name alone can carry what was typed). None
// of them can be stopped from DevTools: the guard disarms the hints a page
// adds before the browser sees them, and those are recorded as stopped; what
// took effect all the same (the browser's record of rule sets and of the
// prefetches and prerenders it began, the hints the guard saw only in a
// document) is recorded as something that may have left, and the caller
// fails rather than vouch for the page. Also the count of documents each held
// tab has had, so the caller can tell whether the page it filled is still the
// one shown.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "core/web/request_hold.h"
#include "support/percent.h"
#include "support/url_secrets.h"

namespace tovak::web {

namespace {

// Targets whose documents can hold speculation rules and hints.
bool shows_documents(const std::string& type) { return type == "page" || type == "iframe"; }

// The kinds of hint the guard disarms and reports.
bool is_hint(const std::string& kind) {
    return kind == "PRECONNECT" || kind == "DNS-PREFETCH" || kind == "PREFETCH" || kind == "SPECULATION-RULES";
}

// How a hint that took effect may have let something out, naming what it named.
std::string hint_clause(const std::string& kind, const std::string& where) {
    const std::string to = where.empty() ? "" : " to " + where;
    if (kind == "PRECONNECT") {
        return "a page added a preconnect hint" + to +
               " that the hold could not disarm (the browser connects to the host it names)";
    }
    if (kind == "DNS-PREFETCH") {
        return "a page added a DNS-prefetch hint" + to +
               " that the hold could not disarm (the browser looks up the host name it names)";
    }
    if (kind == "PREFETCH") {
        return "a page added a prefetch hint" + to + " that the hold could not disarm (the browser fetches the address)";
    }
    return "a page added speculation rules" + (where.empty() ? "" : " at " + where) +
           " that the hold could not disarm (the browser may prefetch what they name)";
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A hint's address with each secret in it masked, so that no piece of one
// is left when its host is cut out: as written, with its percent-escapes
// read, in any case (a host is lower-cased). Unchanged when it holds none.
std::string masked_address(const std::string& href, const std::vector<std::string>& secrets) {
    std::string text = percent_decode(href);
    bool found = false;
    for (const std::string& secret : secrets) {
        const std::string want = ascii_lower(secret);
        for (size_t at = ascii_lower(text).find(want); !want.empty() && at != std::string::npos;
             at = ascii_lower(text).find(want, at + std::string_view(kRedactedMark).size())) {
            text.replace(at, want.size(), kRedactedMark);
            found = true;
        }
    }
    return found ? text : href;
}

// What the browser's own record says of a rule set.
constexpr const char* kRuleSetClause = "a page added speculation rules, by which the browser may prefetch";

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
            if (current) escaped(kRuleSetClause);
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
        if (!args.is_array() || args.empty() || string_member(args[0], "value") != guard_.mark) return false;
        if (args.size() < 2 || !is_hint(string_member(args[1], "value"))) return false;
        hint_reported(session, args);
        return true;
    }
    return false;
}

// The guard's report of a hint: its kind, the address the page gave it, the
// base address of its document, and whether the guard held it or saw it only
// in a document. Only from a held page, with the guard's mark.
void HoldCore::hint_reported(const std::string& session, const Json& args) {
    if (!sessions_.contains(session) || args.size() != 5) return;
    const auto text = [&](size_t i) { return string_member(args[i], "value"); };
    const std::string kind = text(1), base = text(3), state = text(4);
    // Rules name addresses of their own; the page that added them is what is told.
    const std::string where = kind == "SPECULATION-RULES" ? base.substr(0, base.find_first_of("?#"))
                                                          : hint_origin(masked_address(text(2), secrets_), base);
    if (state == "held") {
        if (guard_reports_ >= 1000) return;  // a page that keeps at it is not recorded without end
        ++guard_reports_;
        record(kind, where, step_);
        last_activity_ = io_.now();
    } else if (state == "in-effect" && sealed_) {
        escaped(hint_clause(kind, where));
    }
}

}  // namespace tovak::web
