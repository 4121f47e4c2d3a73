// The dialog keeper's bookkeeping, its file and its requests.
#include "core/web/dialog_keeper.h"

#include <memory>

#include "backend/files.h"
#include "core/knowledge/knowledge.h"
#include "support/json.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/random_text.h"

namespace tovak::web {

namespace {

Json kept_dialog(const std::optional<Json>& dialog) { return dialog ? *dialog : Json(nullptr); }

Json keeper_failure(const std::string& message) { return Json{{"ok", false}, {"message", message}}; }

}  // namespace

// ---- the file and the requests ----

bool is_dialog_keeper_call(const std::vector<std::string>& args) {
    return args.size() == 3 && args[1] == kDialogKeeperFlag;
}

std::string keeper_record_path(uint16_t cdp_port) {
    return path_text(to_path(knowledge::tovak_folder()) / ("dialog-keeper-" + std::to_string(cdp_port) + ".json"));
}

std::string keeper_record_text(const KeeperRecord& r) {
    if (r.error) return Json{{"pid", r.pid}, {"error", *r.error}}.dump();
    return Json{{"pid", r.pid}, {"port", r.port}, {"secret", r.secret}, {"browser", r.browser}}.dump();
}

std::optional<KeeperRecord> parse_keeper_record(std::string_view text) {
    Json doc;
    try {
        doc = parse_json_strict(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const Json& pid = member_or_null(doc, "pid");
    if (!pid.is_number_unsigned() || pid.get<uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    KeeperRecord r;
    r.pid = static_cast<uint32_t>(pid.get<uint64_t>());
    if (const Json& error = member_or_null(doc, "error"); error.is_string()) {
        r.error = error.get<std::string>();
        return r;
    }
    const Json& port = member_or_null(doc, "port");
    if (!port.is_number_unsigned() || port.get<uint64_t>() == 0 || port.get<uint64_t>() > 65535) return std::nullopt;
    r.port = static_cast<uint16_t>(port.get<uint64_t>());
    r.secret = string_member(doc, "secret");
    r.browser = string_member(doc, "browser");
    if (r.secret.empty() || r.browser.empty()) return std::nullopt;
    return r;
}

std::optional<KeeperRecord> read_keeper_record(const std::string& path) {
    try {
        const std::optional<std::string> text = win32::read_file_if_exists(path);
        return text ? parse_keeper_record(*text) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string new_keeper_secret() { return random_hex(64); }

bool secrets_equal(std::string_view a, std::string_view b) {
    const size_t n = std::max(a.size(), b.size());
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned>(x ^ y);
    }
    return diff == 0;
}

std::optional<Json> accepted_request(std::string_view line, std::string_view secret) {
    // The secret comes first, as plain text: nothing of a stranger's line is
    // parsed.
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || secret.empty() || !secrets_equal(line.substr(0, space), secret)) {
        return std::nullopt;
    }
    std::optional<Json> request = try_parse_json(line.substr(space + 1));
    if (!request || !request->is_object()) return std::nullopt;
    return request;
}

bool accepted_head(std::string_view head, std::string_view secret) {
    return !secret.empty() && head.size() == secret.size() + 1 && head.back() == ' ' &&
           secrets_equal(head.substr(0, secret.size()), secret);
}

// ---- the bookkeeping ----

uint64_t KeeperCore::call(const std::string& method, Json params, const std::string& session, OnReply on_reply) {
    io_.send(calls_.command(method, std::move(params), session, std::move(on_reply)));
    return calls_.last_id();
}

void KeeperCore::start() { discover(true); }

void KeeperCore::discover(bool with_filter) {
    Json params{{"discover", true}};
    if (with_filter) params["filter"] = Json::array({Json{{"type", "page"}}});
    call("Target.setDiscoverTargets", std::move(params), "", [this, with_filter](const Json& reply) {
        // A browser that knows no filter is asked again without one; the
        // page check below keeps the other kinds out.
        if (with_filter && reply.contains("error")) discover(false);
    });
}

KeeperCore::Page* KeeperCore::page_of_session(const std::string& session) {
    auto s = sessions_.find(session);
    if (s == sessions_.end()) return nullptr;
    auto p = pages_.find(s->second);
    return p != pages_.end() && p->second.session == session ? &p->second : nullptr;
}

void KeeperCore::attach(const std::string& target) {
    pages_[target];
    // An explicit attach, not the browser's auto-attach: auto-attached pages
    // opened by window.open wait for the attaching client before they load.
    call("Target.attachToTarget", Json{{"targetId", target}, {"flatten", true}}, "", [this, target](const Json& reply) {
        auto it = pages_.find(target);
        if (it == pages_.end() || it->second.stage != Stage::attaching) return;
        const std::string session = string_member(member_or_null(reply, "result"), "sessionId");
        if (session.empty()) {
            Json error = member_or_null(reply, "error");
            if (error.is_null()) error = Json{{"code", -1}, {"message", "No session for target " + target}};
            Page gone = std::move(it->second);
            pages_.erase(it);
            for (auto& f : gone.on_attached) f(error);
            for (auto& f : gone.on_enabled) f();
            return;
        }
        Page& page = it->second;
        page.session = session;
        page.stage = Stage::enabling;
        page.enable_sent = io_.now();
        sessions_[session] = target;
        auto waiting = std::move(page.on_attached);
        call("Page.enable", Json::object(), session, [this, target, session](const Json&) {
            auto p = pages_.find(target);
            if (p == pages_.end() || p->second.session != session) return;
            p->second.stage = Stage::enabled;
            auto enabled = std::move(p->second.on_enabled);
            for (auto& f : enabled) f();
        });
        for (auto& f : waiting) f(Json(nullptr));
    });
}

void KeeperCore::forget(const std::string& target) {
    auto it = pages_.find(target);
    if (it == pages_.end()) return;
    Page gone = std::move(it->second);
    pages_.erase(it);
    if (!gone.session.empty()) sessions_.erase(gone.session);
    const Json closed{{"code", -1}, {"message", "Target closed"}};
    for (auto& f : gone.on_attached) f(closed);
    for (auto& f : gone.on_enabled) f();
}

void KeeperCore::on_message(const Json& message) {
    if (!message.is_object() || calls_.take_reply(message)) return;
    const std::string& name = member_or_null(message, "method").get_ref<const std::string&>();
    const Json& params = member_or_null(message, "params");
    if (name == "Target.targetCreated") {
        const Json& info = member_or_null(params, "targetInfo");
        const std::string target = string_member(info, "targetId");
        if (string_member(info, "type") == "page" && !target.empty() && !pages_.contains(target)) attach(target);
    } else if (name == "Target.targetDestroyed") {
        forget(string_member(params, "targetId"));
    } else if (name == "Target.detachedFromTarget") {
        auto s = sessions_.find(string_member(params, "sessionId"));
        if (s != sessions_.end()) {
            const std::string target = s->second;
            forget(target);
        }
    } else if (name == "Page.javascriptDialogOpening" || name == "Page.javascriptDialogClosed") {
        Page* page = page_of_session(string_member(message, "sessionId"));
        if (!page) return;
        if (name == "Page.javascriptDialogClosed") {
            page->dialog.reset();
        } else {
            page->dialog = params.is_object() ? params : Json::object();
        }
    }
}

void KeeperCore::follow(const std::string& target, Respond respond) {
    if (!pages_.contains(target)) attach(target);
    auto done = std::make_shared<bool>(false);
    auto reply = [this, target, done, respond]() {
        if (*done) return;
        *done = true;
        auto it = pages_.find(target);
        const bool followed = it != pages_.end() && it->second.stage != Stage::attaching;
        respond(Json{{"ok", true},
                     {"followed", followed},
                     {"dialog", it != pages_.end() ? kept_dialog(it->second.dialog) : Json(nullptr)}});
    };
    Page& page = pages_.at(target);
    // A page that has not answered within the limit is not waited for again.
    if (page.stage == Stage::enabled ||
        (page.stage == Stage::enabling && io_.now() - page.enable_sent >= kEnableLimit)) {
        reply();
        return;
    }
    page.on_enabled.push_back(reply);
    io_.later(kEnableLimit, reply);
}

void KeeperCore::answer(const std::string& target, bool accept, const std::optional<std::string>& prompt,
                        Respond respond) {
    auto send = [this, target, accept, prompt, respond](const Json& attach_error) {
        auto it = pages_.find(target);
        if (!attach_error.is_null() || it == pages_.end()) {
            respond(Json{{"ok", false}, {"method", "Target.attachToTarget"}, {"error", attach_error}});
            return;
        }
        const std::string session = it->second.session;
        const Json dialog = kept_dialog(it->second.dialog);
        Json params{{"accept", accept}};
        if (prompt) params["promptText"] = *prompt;
        auto done = std::make_shared<bool>(false);
        const uint64_t id = call("Page.handleJavaScriptDialog", std::move(params), session,
                                 [this, target, session, dialog, done, respond](const Json& reply) {
                                     if (*done) return;
                                     *done = true;
                                     if (reply.contains("error")) {
                                         respond(Json{{"ok", false},
                                                      {"method", "Page.handleJavaScriptDialog"},
                                                      {"error", reply["error"]}});
                                         return;
                                     }
                                     // The dialog is gone; its closing event may come after this.
                                     if (Page* page = page_of_session(session)) page->dialog.reset();
                                     const Json& result = member_or_null(reply, "result");
                                     respond(Json{{"ok", true},
                                                  {"dialog", dialog},
                                                  {"result", result.is_null() ? Json::object() : result}});
                                 });
        io_.later(kAnswerLimit, [this, id, done, respond]() {
            if (*done) return;
            *done = true;
            calls_.forget(id);
            respond(keeper_failure("Timed out waiting for CDP response to Page.handleJavaScriptDialog"));
        });
    };
    auto it = pages_.find(target);
    if (it == pages_.end()) {
        attach(target);
        pages_.at(target).on_attached.push_back(send);
    } else if (it->second.stage == Stage::attaching) {
        it->second.on_attached.push_back(send);
    } else {
        send(Json(nullptr));
    }
}

void KeeperCore::on_request(const Json& request, Respond respond) {
    const std::string op = string_member(request, "op");
    const std::string target = string_member(request, "target");
    if (target.empty()) {
        respond(keeper_failure("The request names no target"));
    } else if (op == "follow") {
        follow(target, std::move(respond));
    } else if (op == "answer" && member_or_null(request, "accept").is_boolean()) {
        const Json& prompt = member_or_null(request, "promptText");
        answer(target, request["accept"].get<bool>(),
               prompt.is_string() ? std::optional<std::string>(prompt.get<std::string>()) : std::nullopt,
               std::move(respond));
    } else {
        respond(keeper_failure("Unsupported keeper request"));
    }
}

}  // namespace tovak::web
