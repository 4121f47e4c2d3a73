#pragma once
// The dialog keeper. Chromium hands the answer to a JavaScript dialog only to
// a DevTools connection that saw it open, and every command's own connection
// ends with the command; so a small background copy of this program holds one
// browser-level connection per browser, attached to every page with page
// events on, records the dialogs that open and answers them when a later
// command asks. No page is given any channel and no target is added to the
// browser.
//
// The keeper serves commands on 127.0.0.1, on a port of its choosing, and
// takes only requests that carry the secret it wrote (with that port) to a
// file of the user's .tovak folder that only the user can read. It holds that
// file's lock for its whole life, so one keeper serves one browser port, and
// it ends when the browser's connection ends.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/web/cdp_calls.h"
#include "support/json.h"
#include "support/loopback_line.h"

namespace tovak::web {

// ---- the command side ----

// Lets this process start a keeper when none runs. Only the program itself
// does: a library user (a test program) would start itself.
void allow_dialog_keeper_start();

// The keeper's file: where to reach it, or why it could not start.
struct KeeperRecord {
    uint32_t pid = 0;
    uint16_t port = 0;       // where it listens on 127.0.0.1
    std::string secret;      // what every request must carry
    std::string browser;     // the browser's own DevTools address
    std::optional<std::string> error;  // set instead of the three above by a keeper that failed
    bool operator==(const KeeperRecord&) const = default;
};

// What the keeper knows of one page.
struct KeptPage {
    std::optional<Json> dialog;  // the params of the dialog open on it
};

// Makes sure the keeper of the browser on `port` follows the page
// `target_id`, starting one when none runs (and this process may). The request
// goes out at once to a keeper that runs; result() reads its answer (or starts
// a keeper and asks it), so the connection to the page can be made meanwhile.
// None when no keeper could be reached; commands then work on without one.
class KeeperFollow {
public:
    KeeperFollow(uint16_t port, std::string target_id);
    ~KeeperFollow();
    KeeperFollow(const KeeperFollow&) = delete;
    KeeperFollow& operator=(const KeeperFollow&) = delete;
    std::optional<KeptPage> result();

private:
    uint16_t port_;
    std::string path_;
    Json request_;
    std::optional<KeeperRecord> seen_;
    std::unique_ptr<line::Exchange> asked_;
};

// Starts the keeper of the browser on `port` in the background, when none
// runs and this process may, without waiting for it: a browser this program
// launches is followed from its first pages on.
void keeper_start(uint16_t port);

struct KeeperAnswer {
    Json dialog;  // the params of the dialog answered, null when the keeper saw none open
    Json result;  // the result of the browser's reply
};
// Answers the dialog on the page through the keeper, when one runs (none is
// started: it could not know of a dialog opened before it). A browser that
// refuses throws as a refused DevTools call does.
std::optional<KeeperAnswer> keeper_answer(uint16_t port, const std::string& target_id, bool accept,
                                          const std::optional<std::string>& prompt_text);

// ---- the keeper process ----

// The command line of a keeper: the program, this flag and the browser's port.
// It is no command of the grammar and appears in no help.
inline constexpr const char* kDialogKeeperFlag = "--dialog-keeper";
bool is_dialog_keeper_call(const std::vector<std::string>& args);
// Keeps the dialogs of the browser on the port the arguments name until that
// browser ends, or returns at once when another keeper serves it. Prints
// nothing. The exit code.
int run_dialog_keeper(const std::vector<std::string>& args);

// ---- parts, exposed for tests ----

std::string keeper_record_text(const KeeperRecord& record);
std::optional<KeeperRecord> parse_keeper_record(std::string_view text);
// The record in the file; none when there is no file or it does not read as one.
std::optional<KeeperRecord> read_keeper_record(const std::string& path);
// dialog-keeper-<port>.json in the user's .tovak folder; its lock file is the
// same path with ".lock" added.
std::string keeper_record_path(uint16_t cdp_port);
// 32 bytes of the system's random source as 64 hexadecimal digits.
std::string new_keeper_secret();
// Equality of two texts in a time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);
// The request of a line "<secret> <JSON object>", when its first word is
// `secret`; none for anything else.
std::optional<Json> accepted_request(std::string_view line, std::string_view secret);
// Whether the first bytes of a request are the secret and the space after it.
bool accepted_head(std::string_view head, std::string_view secret);

// The keeper's bookkeeping, apart from its sockets: the pages it follows and
// their dialogs, the DevTools commands it sends and its answers to requests.
// Requests: {"op":"follow","target":id} is answered with {"ok":true,"dialog"}
// once the page's events are on (or after a short limit when the page does not
// answer, as a page blocked by a dialog opened earlier does not);
// {"op":"answer","target":id,"accept":bool[,"promptText":text]} with
// {"ok":true,"dialog","result"}, or {"ok":false,"method","error"} carrying the
// browser's refusal.
class KeeperCore {
public:
    struct Io {
        // Sends one DevTools command on the browser connection; its reply
        // comes later, through on_message, never from within this call.
        std::function<void(const Json& command)> send;
        // Runs `fn` once `delay` has passed.
        std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)> later;
        std::function<std::chrono::steady_clock::time_point()> now;
    };
    using Respond = std::function<void(Json)>;

    // How long a follow request waits for a page to turn its events on.
    static constexpr std::chrono::milliseconds kEnableLimit{400};
    // How long the browser has to answer a dialog.
    static constexpr std::chrono::milliseconds kAnswerLimit{12000};

    explicit KeeperCore(Io io) : io_(std::move(io)) {}
    // Asks the browser to report its page targets, those open and those to come.
    void start();
    // One message of the browser connection.
    void on_message(const Json& message);
    // One accepted request; `respond` is called once, now or later.
    void on_request(const Json& request, Respond respond);

private:
    enum class Stage { attaching, enabling, enabled };
    struct Page {
        Stage stage = Stage::attaching;
        std::string session;
        std::chrono::steady_clock::time_point enable_sent{};
        std::optional<Json> dialog;
        // Run once the session is known (with null) or the attach failed (with the error).
        std::vector<std::function<void(const Json& error)>> on_attached;
        std::vector<std::function<void()>> on_enabled;   // run once events are on
    };
    using OnReply = CdpCalls::OnReply;

    uint64_t call(const std::string& method, Json params, const std::string& session, OnReply on_reply);
    void discover(bool with_filter);
    void attach(const std::string& target);
    void forget(const std::string& target);
    void follow(const std::string& target, Respond respond);
    void answer(const std::string& target, bool accept, const std::optional<std::string>& prompt, Respond respond);
    Page* page_of_session(const std::string& session);

    Io io_;
    CdpCalls calls_;
    std::map<std::string, Page> pages_;               // by target id
    std::map<std::string, std::string> sessions_;     // session id -> target id
};

}  // namespace tovak::web
