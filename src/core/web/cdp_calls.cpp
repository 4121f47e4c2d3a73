#include "core/web/cdp_calls.h"

#include <utility>

namespace tovak::web {

Json CdpCalls::command(const std::string& method, Json params, const std::string& session, OnReply on_reply) {
    const uint64_t id = next_id_++;
    Json command{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) command["sessionId"] = session;
    if (on_reply) waiting_[id] = std::move(on_reply);
    return command;
}

bool CdpCalls::take_reply(const Json& message) {
    if (member_or_null(message, "method").is_string()) return false;
    const Json& id = member_or_null(message, "id");
    if (!id.is_number_unsigned()) return true;
    auto it = waiting_.find(id.get<uint64_t>());
    if (it == waiting_.end()) return true;
    OnReply on_reply = std::move(it->second);
    waiting_.erase(it);
    on_reply(message);
    return true;
}

}  // namespace tovak::web
