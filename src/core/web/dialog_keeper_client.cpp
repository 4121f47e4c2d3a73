// The command side of the dialog keeper: finding it, starting it, asking it.
#include <atomic>
#include <system_error>
#include <thread>

#include "backend/executable.h"
#include "backend/files.h"
#include "backend/process.h"
#include "core/knowledge/knowledge.h"
#include "core/web/cdp.h"
#include "core/web/dialog_keeper.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/loopback_line.h"
#include "support/paths.h"

namespace tovak::web {

namespace {

using std::chrono::milliseconds;

std::atomic<bool> keeper_may_start{false};

const line::Limits kFollowLimits{milliseconds(500), milliseconds(2000)};
const line::Limits kAnswerLimits{milliseconds(500), KeeperCore::kAnswerLimit + milliseconds(2000)};
// A keeper starts within this; more under Wine, where a process start is slow.
constexpr milliseconds kKeeperStartLimit{4000};
constexpr milliseconds kKeeperPoll{10};

enum class Holder { keeper, nobody, unusable };

// Who holds the keeper file's lock. Taking it for a moment is the only sure
// sign that no keeper lives: a killed one leaves its file behind.
Holder lock_holder(const std::string& path) {
    try {
        return win32::FileLock::try_exclusive(path) ? Holder::nobody : Holder::keeper;
    } catch (const std::exception&) {
        return Holder::unusable;
    }
}

std::string request_line(const KeeperRecord& keeper, const Json& request) {
    return keeper.secret + " " + request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> reply_of(const std::string& text) {
    std::optional<Json> reply = try_parse_json(text);
    if (!reply || !reply->is_object()) return std::nullopt;
    return reply;
}

std::optional<Json> ask_keeper(const KeeperRecord& keeper, const Json& request, const line::Limits& limits) {
    try {
        return reply_of(line::exchange(keeper.port, request_line(keeper, request), limits));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether the keeper whose record is read into `seen` runs. The secret goes
// only to a keeper that lives, not to whatever listens on the port of one
// that was killed.
bool keeper_lives(const std::string& path, std::optional<KeeperRecord>& seen) {
    seen = read_keeper_record(path);
    return seen && !seen->error && lock_holder(path) == Holder::keeper;
}

// The reply of the keeper that runs for the port, if one does and answers.
std::optional<Json> ask_running(const std::string& path, const Json& request, const line::Limits& limits,
                                std::optional<KeeperRecord>& seen) {
    if (!keeper_lives(path, seen)) return std::nullopt;
    return ask_keeper(*seen, request, limits);
}

KeptPage kept_page(const Json& reply) {
    auto dialog = reply.find("dialog");
    if (dialog != reply.end() && dialog->is_object()) return KeptPage{*dialog};
    return KeptPage{};
}

// Starts a keeper for the port and waits until one answers `request`.
std::optional<Json> start_and_ask(uint16_t port, const std::string& path, const Json& request,
                                  std::optional<KeeperRecord> stale) {
    const std::optional<std::string> program = win32::executable_path();
    if (!program) return std::nullopt;
    uint32_t pid = 0;
    try {
        std::error_code ec;
        fs::create_directories(to_path(knowledge::tovak_folder()), ec);
        // A keeper could not take the lock or write its file there either.
        if (lock_holder(path) == Holder::unusable) return std::nullopt;
        pid = win32::spawn_background(*program, {kDialogKeeperFlag, std::to_string(port)});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Several commands may start one each at once: all but one give way, and
    // every command takes whichever keeper writes its file first.
    const auto deadline = std::chrono::steady_clock::now() + kKeeperStartLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kKeeperPoll);
        const std::optional<KeeperRecord> record = read_keeper_record(path);
        if (!record || record == stale) continue;
        if (record->error) {
            if (record->pid == pid) return std::nullopt;  // ours could not start
            continue;
        }
        if (auto reply = ask_keeper(*record, request, kFollowLimits)) return reply;
        stale = record;
    }
    return std::nullopt;
}

}  // namespace

void allow_dialog_keeper_start() { keeper_may_start = true; }

KeeperFollow::KeeperFollow(uint16_t port, std::string target_id)
    : port_(port), path_(keeper_record_path(port)), request_{{"op", "follow"}, {"target", std::move(target_id)}} {
    try {
        if (!keeper_lives(path_, seen_)) return;
        asked_ = std::make_unique<line::Exchange>(seen_->port, request_line(*seen_, request_), kFollowLimits);
    } catch (const std::exception&) {
        asked_.reset();
    }
}

KeeperFollow::~KeeperFollow() = default;

std::optional<KeptPage> KeeperFollow::result() {
    if (asked_) {
        std::optional<Json> reply;
        try {
            reply = reply_of(asked_->reply());
        } catch (const std::exception&) {
        }
        asked_.reset();
        if (reply) return kept_page(*reply);
    }
    if (!keeper_may_start) return std::nullopt;
    if (auto reply = start_and_ask(port_, path_, request_, seen_)) return kept_page(*reply);
    return std::nullopt;
}

void keeper_start(uint16_t port) {
    if (!keeper_may_start) return;
    const std::string path = keeper_record_path(port);
    try {
        std::error_code ec;
        fs::create_directories(to_path(knowledge::tovak_folder()), ec);
        if (lock_holder(path) != Holder::nobody) return;
        if (const std::optional<std::string> program = win32::executable_path()) {
            win32::spawn_background(*program, {kDialogKeeperFlag, std::to_string(port)});
        }
    } catch (const std::exception&) {
        // The first page command tries again.
    }
}

std::optional<KeeperAnswer> keeper_answer(uint16_t port, const std::string& target_id, bool accept,
                                          const std::optional<std::string>& prompt_text) {
    Json request{{"op", "answer"}, {"target", target_id}, {"accept", accept}};
    if (prompt_text) request["promptText"] = *prompt_text;
    std::optional<KeeperRecord> seen;
    const std::optional<Json> reply = ask_running(keeper_record_path(port), request, kAnswerLimits, seen);
    if (!reply) return std::nullopt;
    auto ok = reply->find("ok");
    if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) {
        auto result = reply->find("result");
        auto dialog = reply->find("dialog");
        return KeeperAnswer{dialog != reply->end() ? *dialog : Json(nullptr),
                            result != reply->end() && !result->is_null() ? *result : Json::object()};
    }
    auto method = reply->find("method");
    auto error = reply->find("error");
    if (method != reply->end() && method->is_string() && error != reply->end()) {
        throw_cdp_reply_error(*error, method->get<std::string>());
    }
    auto message = reply->find("message");
    throw Error(message != reply->end() && message->is_string() ? message->get<std::string>()
                                                                 : "The dialog keeper could not answer");
}

}  // namespace tovak::web
