#pragma once
// Holding what a site's pages send, at the browser's network layer: every
// request of the held tabs, their frames (those run by other processes too),
// their workers and the tabs they open is paused by the browser (the DevTools
// Fetch domain) until this program lets it go on or fails it. Only reading
// requests go on (GET, HEAD, OPTIONS, and none that carries a given secret in
// its address); everything else fails before it leaves the browser, whatever
// part of the page made it and however, and is recorded.
//
// Channels the Fetch domain does not see are held another way:
// - WebSocket messages and WebRTC: a guard put into every realm of a held
//   target before any of its scripts runs (a new-document script for pages and
//   frames, evaluated in workers before they start) drops socket messages and
//   refuses peer connections, and reports each attempt; the browser's own
//   record of sent socket messages is watched, and one that got past the guard
//   is recorded as what may have left (below).
// - Tabs and workers of a held site that were there before the hold (another
//   tab of the site, a shared worker) are held as offline: the browser answers
//   every request of theirs as if there were no network, WebRTC included
//   (and intercepts them too). A site is everything that shares its cookies:
//   every host under its registrable domain, on any port (site_of). A tab of
//   another site that holds a frame of a held site is one of them.
// - Once sealed, so are the pages that can reach a held page by a window
//   reference (its opener, the pages it opened, of any site), and the sites
//   of those pages with them.
// - A request that should have been stopped and was answered by a server all
//   the same (a part of the browser whose interception did not take) breaks
//   the hold, as does a socket opened once sealed.
// - Once sealed (from the moment a secret is typed into a page), every held
//   target is offline and every request fails, whatever it carries.
//
// What the browser makes of its own accord, with no request the hold can
// stop (a preconnect or DNS-prefetch hint, whose host name alone can carry
// what was typed; a prefetch hint; speculation rules), the guard disarms once
// sealed: each hint a page adds by a call the guard wraps is made inert
// before the browser sees it, and recorded as stopped. What took effect all
// the same (the browser's report of a rule set or of a prefetch or prerender
// it began; a hint the guard saw only once it was in a document, as markup
// the parser put there) is recorded, like a socket message that got past the
// guard, as what may have left; the caller, not the hold, decides what follows.
//
// New tabs, frames and workers wait for this program before they run
// (auto-attach that waits for the debugger), so none can send before it is
// held: each is let run once the browser intercepts its requests (the rest of
// what holds it, such as the guard, reaches it before it runs). The hold
// lasts while its RequestHold lives, on a browser-level connection of its own
// that a thread of its own serves.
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

// A request, socket message, peer connection or hint the hold stopped.
struct BlockedRequest {
    // The HTTP method, "WEBSOCKET", "WEBRTC" or "WEBTRANSPORT"; for a hint
    // disarmed, "PRECONNECT", "DNS-PREFETCH", "PREFETCH" or "SPECULATION-RULES".
    std::string method;
    // For a link hint the origin it names (its host as the page wrote it);
    // for speculation rules the address of the page, without its query.
    std::string url;
    size_t step = 0;  // the step under way when it was made (RequestHold::set_step)
    bool operator==(const BlockedRequest&) const = default;
};

// Whether a request may leave: GET, HEAD or OPTIONS, with no query value
// equal to one of the secrets (a form sent with GET carries its fields there).
bool request_allowed(const std::string& method, const std::string& url, const std::vector<std::string>& secrets);
// The interception's filters before the seal: every kind of request that can
// be sent with a method other than GET or carry a page's data in its own way.
// The page's images, styles, scripts, fonts and media (the bulk of a load,
// always fetched with GET) go on without a pause. The browser files every
// other kind of request (prefetches, preflights, manifests and any kind it
// adds) under "Other", and refuses a filter that names one of them.
Json reading_patterns();
// "scheme://host[:port]" lower-cased (of the address inside a blob: or
// filesystem: address); "" for an address without "://".
std::string url_origin(const std::string& url);
// The site an address belongs to, as the hold counts sites: for http(s) and
// ws(s) the registrable domain of its host, whatever the scheme, port or
// subdomain (what shares its cookies); an IP address, a single label such as
// "localhost" or a public suffix itself is a site of its own. Other schemes
// keep their origin; "" for an address without one.
std::string site_of(const std::string& url);
// The origin a link hint names, "scheme://host[:port]" with the host as the
// page wrote it (it may carry what was typed, and is masked as written):
// `href` as the page gave it, resolved against `base` (the document's base
// address) where it names no host of its own. "" when it names none.
std::string hint_origin(const std::string& href, const std::string& base);

// The names the in-page guard goes by in one hold: the control each realm
// gets (released only with the key, which no page sees) and the mark of the
// guard's reports on the console.
struct HoldGuard {
    std::string control;
    std::string mark;
    std::string key;
};
// A guard with fresh random names and key.
HoldGuard new_hold_guard();
// The guard, for a page's new documents and for a worker's scope.
std::string hold_guard_script(const HoldGuard& guard);
// Lets the guard of a realm go: what the page sends from then on goes out.
std::string hold_release_script(const HoldGuard& guard);
// How a script of this program that stops a page's sends itself (a fill that
// holds back forms and posts while it types) has each stop recorded with the
// hold's own: it calls window[control](key, 'stopped', method, url) in a held
// realm. Written into such a script as JSON values; no page sees the key.
struct HoldReporter {
    std::string control;
    std::string key;
};
// Tells the guard of a realm that nothing is to leave any more: from then on
// it disarms the hints its documents get, and reports them.
std::string hold_seal_script(const HoldGuard& guard);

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
    // Called once: with none when done, else with why not.
    using Done = std::function<void(const std::optional<std::string>& error)>;

    // `sites`: addresses of the sites held from the start (the address the run opens first).
    HoldCore(Io io, std::vector<std::string> secrets, HoldGuard guard, std::set<std::string> sites = {});
    // Asks the browser to attach to every target, new ones waiting until they
    // are let run, and to report where each one is.
    void start();
    void on_message(const Json& message);
    // Holds a page tab named by its id, as the run's own: reading requests go on.
    void hold(const std::string& target_id, Done done);
    // Holds the site of the address: its tabs and workers that are there
    // already are held as offline (the run's own tab aside), and its new ones held.
    void hold_site(const std::string& address, Done done);
    // From now on nothing of any held target leaves: every one offline, every
    // request failed; and the pages that can reach a held page, and their
    // sites, are held too. Done once the browser has applied it everywhere.
    void seal(Done done);
    // Lets every held realm's guard go (the hold is about to end).
    void release(Done done);
    bool holds(const std::string& target_id) const;
    void set_step(size_t step) { step_ = step; }
    // An action of the caller on a held page (opening, clicking, filling).
    void acted() { last_activity_ = io_.now(); }
    // The latest of the last action and the last start, answer, end or stop of a request.
    Clock::time_point last_activity() const { return last_activity_; }
    // Requests of held targets that started and have had no answer yet: one
    // whose response has arrived is done, though its body may never be read
    // (a page that fires a request and forgets it), or its end never reported.
    size_t open_requests() const { return open_.size(); }
    // What keeps the held pages from being quiet at `now`: a request open, or
    // one started, answered, ended or stopped, or an action, within `quiet`;
    // a socket message, or a peer connection, that the guard held within `quiet`.
    struct Busy {
        bool requests = false;
        bool sockets = false;
        bool peers = false;
        bool any() const { return requests || sockets || peers; }
        bool operator==(const Busy&) const = default;
    };
    Busy busy(Clock::time_point now, Clock::duration quiet) const;
    const HoldGuard& guard() const { return guard_; }
    // The last time a held frame or worker was attached or let run, or
    // started its script, or a held target made a socket. (A tab's own page
    // has done what it does as it loads by the time it is sealed.)
    Clock::time_point last_start() const { return last_start_; }
    // Whether a target is still being held, or a worker held has not started its script.
    bool settling() const;
    const std::vector<BlockedRequest>& blocked() const { return blocked_; }
    // Why the hold can no longer vouch for what the held pages sent.
    const std::optional<std::string>& breach() const { return breach_; }
    // The connection ended.
    void lost(const std::string& why);

    // Something that may have left the browser in spite of the hold.
    struct Escape {
        std::string by;       // how, said as a clause ("a page added a preconnect hint, ...")
        bool sealed = false;  // it happened once nothing was to leave
        bool operator==(const Escape&) const = default;
    };
    const std::vector<Escape>& escapes() const { return escapes_; }
    // Once sealed: has every held page's guard report the hints its documents
    // get, and the browser report what it prefetches for them. Done once the
    // guards know.
    void watch_seal(Done done);
    // The documents the browser has put in a held tab's own frame so far
    // (same-document changes of address are none), and the address of the last.
    struct Documents {
        size_t count = 0;
        std::string url;
    };
    Documents documents(const std::string& target_id) const;

private:
    enum class Stage { attaching, enabling, held };
    struct Target {
        Stage stage = Stage::attaching;
        std::string session;
        std::string type;
        std::string url;
        bool own = false;         // the caller's own tab: held online until sealed
        bool offline = false;     // the browser answers its requests as if there were no network
        bool guarded = false;     // carries the in-page guard
        bool loading = false;     // a page of its own loading: the request record is off
        int replies_due = 0;      // the commands that hold it, answered before it counts as held
        bool waiting = false;     // paused until Runtime.runIfWaitingForDebugger
        bool started = false;     // its scripts have a realm (a worker's script is about to run)
        std::string opener;       // the target that opened it, if any
        std::vector<std::pair<std::string, bool>> spare;  // other sessions (waiting or not), let go once held
        std::vector<Done> done;
    };
    // A target attached and let be: held later if its site is, or, for a
    // tab, when one of its frames is of a held site.
    struct Idle {
        std::string session;
        std::string type;
        std::string url;
        std::string tab;                  // the tab it is part of ("" for a worker of its own)
        std::set<std::string> frames;     // the sites of its frames that its own process runs
        std::string opener;               // the target that opened it, if any
    };
    struct Open {
        std::string method;
        std::string url;
        size_t step = 0;
        std::string session;  // the one that reported its start
    };
    // Several targets to hold before one caller goes on.
    struct Pending;
    using OnReply = CdpCalls::OnReply;

    void call(const std::string& method, Json params, const std::string& session, OnReply on_reply = {});
    void attached(const Json& params, const std::string& parent);
    void adopt(const std::string& target, const std::string& session, const Json& info, bool waiting, bool offline);
    void enable(const std::string& target, const std::string& method, Json params);
    void enabled(const std::string& target, const std::string& session, const std::string& method, bool awaited,
                 const Json& reply);
    void watch_frames(const std::string& target);
    void read_frames(const std::string& target);
    void frames_read(const std::string& target, const std::string& session, const Json& reply);
    void read_done(const std::string& target);
    std::vector<std::string> adopt_tab(const std::string& tab);
    bool holds_frame_of(const Idle& idle, const std::string& site) const;
    bool of_held_site(const std::string& url) const { return sites_.contains(site_of(url)); }
    bool reaches_held(const std::string& target, const Idle& idle) const;
    void hold_reachable();
    void when_ready(std::function<void()> then);
    void ready_check();
    void seal_now(const std::shared_ptr<Pending>& pending);
    void make_offline(const std::string& target);
    void make_online(const std::string& target);
    void let_go(const std::string& session, bool waiting);
    void finish(const std::string& target, const std::optional<std::string>& error);
    void detached(const std::string& session);
    void info_changed(const Json& info);
    void paused(const std::string& session, const Json& params);
    void network_event(const std::string& name, const std::string& session, const Json& params);
    void page_event(const std::string& name, const std::string& session, const Json& params);
    void console_called(const std::string& session, const Json& params);
    void add_site(const std::string& site, const std::shared_ptr<Pending>& pending);
    void wait_for(const std::string& target, const std::shared_ptr<Pending>& pending);
    void record(std::string method, std::string url, size_t step);
    void set_breach(const std::string& why);
    // The watch of what the browser makes itself (request_hold_watch.cpp).
    void watch(const std::string& target);
    bool watched(const std::string& name, const std::string& session, const Json& params);
    void hint_reported(const std::string& session, const Json& args);
    void escaped(std::string by);

    Io io_;
    std::vector<std::string> secrets_;
    HoldGuard guard_;
    CdpCalls calls_;
    std::map<std::string, Target> targets_;        // by target id: held or being held
    std::map<std::string, std::string> sessions_;  // session id -> target id, of held targets
    std::map<std::string, Idle> idle_;             // by target id
    std::set<std::string> sites_;                  // the sites held (site_of)
    std::map<std::string, Open> open_;             // by request id
    std::set<std::string> failed_;                 // request ids the hold failed itself
    std::map<std::string, std::string> sockets_;   // request id -> the socket's address
    std::set<std::string> late_sockets_;           // sockets made (or, unseen, opened) once sealed
    bool attached_all_ = false;                    // every target there at the start is known
    std::map<std::string, int> reading_;           // target id -> reads of its frames not answered yet
    std::vector<std::function<void()>> ready_;     // what waits for both
    std::vector<BlockedRequest> blocked_;
    size_t guard_reports_ = 0;
    size_t step_ = 0;
    bool sealed_ = false;
    bool closed_ = false;
    Clock::time_point last_activity_{};
    Clock::time_point last_socket_{};  // the last socket message the guard held
    Clock::time_point last_peer_{};    // the last peer connection the guard held
    Clock::time_point last_start_{};
    std::optional<std::string> breach_;
    std::vector<Escape> escapes_;
    std::map<std::string, bool> preload_;         // sessions asked for their Preload record: whether it is current
    std::set<std::string> preloads_seen_;         // prefetch and prerender attempts, by pipeline
    std::map<std::string, Documents> documents_;  // by target id
};

// The hold on one browser, for as long as this object lives.
class RequestHold {
public:
    // Connects to the browser on `port` at its own DevTools address and has it
    // attach to every target; the sites of `sites` (addresses) are held from
    // the start. Throws tovak::Error.
    RequestHold(uint16_t port, std::vector<std::string> secrets, std::set<std::string> sites = {});
    // Ends the hold: the guards are let go, the connection closes and the
    // browser lets the targets be.
    ~RequestHold();
    RequestHold(const RequestHold&) = delete;
    RequestHold& operator=(const RequestHold&) = delete;

    // Holds the page tab (and what it opens from now on); returns once its
    // requests are held. Throws tovak::Error when they cannot be, and when
    // the hold was broken (breach()).
    void hold(const std::string& target_id);
    // Holds the site of the address before the caller goes there.
    void hold_site(const std::string& url);
    // From now on nothing leaves. First lets what the pages are starting
    // (workers, frames, their sockets) start, for a few seconds at most: a
    // socket opened once sealed breaks the hold. Throws tovak::Error when it
    // could not be applied everywhere.
    void seal();
    void set_step(size_t step);
    void acted();
    // Waits until the held pages are quiet (HoldCore::busy) for `quiet`, for
    // at most `limit`; while only the guard's held socket messages or peer
    // connections keep them busy (a heartbeat, which no wait sees the end
    // of), for at most `channel_limit`. Returns what was still going when a
    // limit ended the wait; nothing when they fell quiet.
    HoldCore::Busy wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit,
                              std::chrono::milliseconds channel_limit);
    HoldCore::Busy wait_quiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
        return wait_quiet(quiet, limit, limit);
    }
    // What a script of this program that stops sends needs to have them recorded here.
    HoldReporter reporter() const;
    std::vector<BlockedRequest> blocked();
    std::optional<std::string> breach();
    std::vector<HoldCore::Escape> escapes();
    HoldCore::Documents documents(const std::string& target_id);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovak::web
