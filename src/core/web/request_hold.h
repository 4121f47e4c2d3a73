#pragma once
// Holding a page's requests at the browser's network layer: every request of
// the held tabs, their frames (those run by other processes too), their
// workers and the tabs they open is paused by the browser (the DevTools Fetch
// domain) until this program lets it go on or fails it. Only reading
// requests go on (GET, HEAD, OPTIONS, and none that carries a given secret in
// its address); everything else fails before it leaves the browser, whatever
// part of the page made it and however, and is recorded.
//
// New tabs, frames and workers wait for this program before they run
// (auto-attach that waits for the debugger), so none can send before it is
// held. The hold lasts while its RequestHold lives, on a browser-level
// connection of its own that a thread of its own serves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/web/cdp_calls.h"
#include "support/json.h"

namespace tovak::web {

// A request the hold failed.
struct BlockedRequest {
    std::string method;
    std::string url;
    size_t step = 0;  // the step under way when it was made (RequestHold::set_step)
    bool operator==(const BlockedRequest&) const = default;
};

// Whether a request may leave: GET, HEAD or OPTIONS, with no query value
// equal to one of the secrets (a form sent with GET carries its fields there).
bool request_allowed(const std::string& method, const std::string& url, const std::vector<std::string>& secrets);
// "scheme://host[:port]" lower-cased; "" for an address without "://".
std::string url_origin(const std::string& url);

// The hold's bookkeeping, apart from its connection: what is held, what to
// send on each message of the browser, what was blocked. Driven by messages.
class HoldCore {
public:
    using Clock = std::chrono::steady_clock;
    struct Io {
        // Sends one DevTools command; its reply comes later, through on_message.
        std::function<void(const Json& command)> send;
        std::function<Clock::time_point()> now;
    };
    // Called once: with none when the target's requests are held, else with why not.
    using Done = std::function<void(const std::optional<std::string>& error)>;

    HoldCore(Io io, std::vector<std::string> secrets);
    // Asks the browser to attach to every target, new ones waiting until they are let run.
    void start();
    void on_message(const Json& message);
    // Holds a target named by its id (a page tab).
    void hold(const std::string& target_id, Done done);
    bool holds(const std::string& target_id) const;
    void set_step(size_t step) { step_ = step; }
    // An action of the caller on a held page (opening, clicking, filling).
    void acted() { last_activity_ = io_.now(); }
    // The later of the last action and the last request of a held target.
    Clock::time_point last_activity() const { return last_activity_; }
    const std::vector<BlockedRequest>& blocked() const { return blocked_; }
    // Why the hold can no longer vouch for what the held pages sent.
    const std::optional<std::string>& breach() const { return breach_; }
    // The connection ended.
    void lost(const std::string& why);

private:
    enum class Stage { attaching, enabling, held };
    struct Target {
        Stage stage = Stage::attaching;
        std::string session;
        std::string type;
        std::string url;
        int replies_due = 0;      // Fetch.enable and Target.setAutoAttach
        bool waiting = false;     // paused until Runtime.runIfWaitingForDebugger
        std::vector<std::pair<std::string, bool>> spare;  // other sessions (waiting or not), let go once held
        std::vector<Done> done;
    };
    using OnReply = CdpCalls::OnReply;

    void call(const std::string& method, Json params, const std::string& session, OnReply on_reply = {});
    void attached(const Json& params, const std::string& parent);
    bool ours(const Json& info, const std::string& parent) const;
    void adopt(const std::string& target, const std::string& session, const Json& info, bool waiting);
    void enabled(const std::string& target, const std::string& session, const std::string& method, const Json& reply);
    void let_go(const std::string& session, bool waiting);
    void finish(const std::string& target, const std::optional<std::string>& error);
    void detached(const std::string& session);
    void paused(const std::string& session, const Json& params);
    void set_breach(const std::string& why);

    Io io_;
    std::vector<std::string> secrets_;
    CdpCalls calls_;
    std::map<std::string, Target> targets_;        // by target id: held or being held
    std::map<std::string, std::string> sessions_;  // session id -> target id, of held targets
    std::set<std::string> origins_;                // of the documents the held targets asked for
    std::vector<BlockedRequest> blocked_;
    size_t step_ = 0;
    Clock::time_point last_activity_{};
    std::optional<std::string> breach_;
};

// The hold on one browser, for as long as this object lives.
class RequestHold {
public:
    // Connects to the browser on `port` at its own DevTools address and has it
    // attach to every target. Throws tovak::Error.
    RequestHold(uint16_t port, std::vector<std::string> secrets);
    // Ends the hold: the connection closes and the browser lets the targets be.
    ~RequestHold();
    RequestHold(const RequestHold&) = delete;
    RequestHold& operator=(const RequestHold&) = delete;

    // Holds the page tab (and what it opens from now on); returns once its
    // requests are held. Throws tovak::Error when they cannot be, and when
    // the hold was broken (breach()).
    void hold(const std::string& target_id);
    void set_step(size_t step);
    void acted();
    // Waits until no held target has made a request for `quiet` since the
    // later of the last action and its last request, for at most `limit`.
    // False when the limit ended the wait.
    bool wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
    std::vector<BlockedRequest> blocked();
    std::optional<std::string> breach();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovak::web
