#pragma once
// The commands in flight on one DevTools connection driven by messages (the
// dialog keeper's, the request hold's): each command gets the next id, and its
// reply, when it comes, goes to the handler kept for that id.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "support/json.h"

namespace tovak::web {

class CdpCalls {
public:
    using OnReply = std::function<void(const Json& reply)>;

    // The command for `method` (on `session` unless empty) with the next id;
    // `on_reply`, if any, is kept for its reply.
    Json command(const std::string& method, Json params, const std::string& session, OnReply on_reply);
    uint64_t last_id() const { return next_id_ - 1; }
    // Runs the handler of `message` when it is a reply; false when it is an
    // event (it names a method).
    bool take_reply(const Json& message);
    // The reply to `id` is no longer awaited.
    void forget(uint64_t id) { waiting_.erase(id); }

private:
    uint64_t next_id_ = 1;
    std::map<uint64_t, OnReply> waiting_;
};

}  // namespace tovak::web
