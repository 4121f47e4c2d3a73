// The dialog keeper process: its lock and file, the browser connection and
// the loopback listener, all on one thread (Boost.Asio, kept to this file).
#include <utility>  // before Boost.Asio, which uses std::exchange without it

#include <boost/asio.hpp>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "backend/files.h"
#include "backend/proc_table.h"
#include "core/knowledge/knowledge.h"
#include "core/web/cdp.h"
#include "core/web/devtools_link.h"
#include "core/web/dialog_keeper.h"
#include "support/asio_run.h"
#include "support/error.h"
#include "support/paths.h"

namespace tovak::web {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using std::chrono::milliseconds;

constexpr milliseconds kBrowserConnectLimit{2000};
// How long a new keeper waits for the lock of one that is ending.
constexpr milliseconds kKeeperLockWait{3000};
// A request must be read and answered within this (an answer takes up to 12 s).
constexpr milliseconds kVisitLimit = KeeperCore::kAnswerLimit + milliseconds(3000);
// A visitor shows the secret within this, as the first bytes it sends, before
// anything more of it is read or kept.
constexpr milliseconds kSecretLimit{2000};
constexpr size_t kMaxKeeperRequest = 1 << 20;
// Connections served at once; more wait in the listen queue. Keeps a flood of
// idle connections from taking the descriptors the keeper itself needs.
constexpr size_t kMaxVisits = 64;
// After a failed accept (out of descriptors) the listener is tried again this
// much later: the queued connection stays readable, and retrying at once spins.
constexpr milliseconds kAcceptRetry{100};

// One command's connection: one request line, one reply line.
struct Visit {
    Visit(tcp::socket s, asio::io_context& ioc, std::function<void()> on_end)
        : socket(std::move(s)), buffer(kMaxKeeperRequest), timer(ioc), ended(std::move(on_end)) {}
    tcp::socket socket;
    asio::streambuf buffer;
    asio::steady_timer timer;
    std::string reply;
    std::function<void()> ended;  // run once, at the first end

    void end() {
        error_code ignored;
        timer.cancel();
        socket.close(ignored);
        if (ended) std::exchange(ended, nullptr)();
    }
};

class KeeperLoop {
public:
    KeeperLoop()
        : link_(ioc_),
          acceptor_(ioc_),
          core_(KeeperCore::Io{[this](const Json& command) { link_.send(command); },
                               [this](milliseconds delay, std::function<void()> fn) { later(delay, std::move(fn)); },
                               [] { return std::chrono::steady_clock::now(); }}) {}

    // The browser-level connection, "ws://<ip>:<port>/devtools/browser/<id>".
    void connect(const std::string& url) { link_.connect(url, kBrowserConnectLimit); }

    // Listens on 127.0.0.1 on a port the system chooses; that port.
    uint16_t listen() {
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.bind(endpoint);
        acceptor_.listen();
        return acceptor_.local_endpoint().port();
    }

    // Serves until the browser's connection ends.
    void run(const std::string& secret) {
        secret_ = secret;
        link_.read([this](const Json& message) { core_.on_message(message); }, [this] { end(); });
        accept_next();
        core_.start();
        ioc_.restart();
        ioc_.run();
    }

private:
    void later(milliseconds delay, std::function<void()> fn) {
        auto timer = std::make_shared<asio::steady_timer>(ioc_, delay);
        timer->async_wait([timer, fn = std::move(fn)](error_code ec) {
            if (!ec) fn();
        });
    }

    void accept_next() {
        if (visits_ >= kMaxVisits) {
            accept_paused_ = true;  // the next visit to end resumes it
            return;
        }
        acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
            if (!acceptor_.is_open()) return;
            if (ec) return later(kAcceptRetry, [this] {
                if (acceptor_.is_open()) accept_next();
            });
            serve(std::move(socket));
            accept_next();
        });
    }

    void visit_ended() {
        --visits_;
        if (accept_paused_ && acceptor_.is_open()) {
            accept_paused_ = false;
            accept_next();
        }
    }

    static void end_after(const std::shared_ptr<Visit>& visit, milliseconds limit) {
        visit->timer.expires_after(limit);
        visit->timer.async_wait([visit](error_code ec) {
            if (!ec) visit->end();
        });
    }

    void serve(tcp::socket socket) {
        ++visits_;
        auto visit = std::make_shared<Visit>(std::move(socket), ioc_, [this] { visit_ended(); });
        // The secret and the space after it first: a stranger is sent away
        // after that many bytes, however long its line.
        end_after(visit, kSecretLimit);
        const size_t head = secret_.size() + 1;
        auto on_head = [this, visit, head](error_code ec, size_t) {
            const auto begin = asio::buffers_begin(visit->buffer.data());
            if (ec || !accepted_head(std::string(begin, begin + static_cast<std::ptrdiff_t>(head)), secret_)) {
                return visit->end();  // no word for a stranger
            }
            end_after(visit, kVisitLimit);
            read_request(visit);
        };
        asio::async_read(visit->socket, visit->buffer, asio::transfer_exactly(head), std::move(on_head));
    }

    void read_request(const std::shared_ptr<Visit>& visit) {
        asio::async_read_until(visit->socket, visit->buffer, '\n', [this, visit](error_code ec, size_t length) {
            if (ec) return visit->end();
            const auto begin = asio::buffers_begin(visit->buffer.data());
            const std::string line(begin, begin + static_cast<std::ptrdiff_t>(length - 1));
            const std::optional<Json> request = accepted_request(line, secret_);
            if (!request) return visit->end();  // no word for a stranger
            core_.on_request(*request, [visit](Json reply) {
                visit->reply = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
                asio::async_write(visit->socket, asio::buffer(visit->reply),
                                  [visit](error_code, size_t) { visit->end(); });
            });
        });
    }

    void end() {
        error_code ignored;
        acceptor_.close(ignored);
        ioc_.stop();
    }

    asio::io_context ioc_;
    DevtoolsLink link_;
    tcp::acceptor acceptor_;
    KeeperCore core_;
    std::string secret_;
    size_t visits_ = 0;
    bool accept_paused_ = false;
};

std::string keeper_error_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->full_message();
    return e.what();
}

// The lock of the keeper file, or none when a keeper already serves
// `browser` (or the lock stays taken by one that does not end).
std::unique_ptr<win32::FileLock> take_lock(const std::string& path, const std::string& browser) {
    const auto deadline = std::chrono::steady_clock::now() + kKeeperLockWait;
    for (;;) {
        if (auto lock = win32::FileLock::try_exclusive(path)) return lock;
        // Held by another keeper (starting, serving or ending), or for a
        // moment by a command looking for one.
        const std::optional<KeeperRecord> held = read_keeper_record(path);
        if (held && !held->error && !browser.empty() && held->browser == browser) return nullptr;
        if (std::chrono::steady_clock::now() > deadline) return nullptr;
        std::this_thread::sleep_for(milliseconds(20));
    }
}

void write_record(const std::string& path, const KeeperRecord& record) {
    const win32::ReplaceOutcome r = win32::try_replace_private_file(path, keeper_record_text(record));
    if (r.failed != win32::ReplaceStep::done) throw win32::replace_error(r);
}

int keep_dialogs(uint16_t port) {
    const fs::path folder = to_path(knowledge::tovak_folder());
    std::error_code ec;
    fs::create_directories(folder, ec);
    // No folder of the command that started it stays in use for the browser's life.
    fs::current_path(folder, ec);
    const std::string path = keeper_record_path(port);
    const uint32_t pid = win32::current_process_id();

    std::string browser;
    std::optional<std::string> problem;
    try {
        const Json version = fetch_cdp_version(port);
        auto url = version.is_object() ? version.find("webSocketDebuggerUrl") : version.end();
        if (version.is_object() && url != version.end() && url->is_string()) browser = url->get<std::string>();
        if (browser.empty()) problem = "/json/version returned no webSocketDebuggerUrl";
    } catch (const std::exception& e) {
        problem = keeper_error_text(e);
    }

    const std::unique_ptr<win32::FileLock> lock = take_lock(path, browser);
    if (!lock) return 0;
    // Commands waiting for this keeper learn at once that it cannot serve.
    auto fail = [&](const std::string& why) {
        try {
            KeeperRecord failed;
            failed.pid = pid;
            failed.error = why;
            write_record(path, failed);
        } catch (const std::exception&) {
        }
        return 1;
    };
    if (problem) return fail(*problem);

    KeeperLoop loop;
    uint16_t listening = 0;
    try {
        loop.connect(browser);
        listening = loop.listen();
    } catch (const std::exception& e) {
        return fail(keeper_error_text(e));
    }
    KeeperRecord record;
    record.pid = pid;
    record.port = listening;
    record.secret = new_keeper_secret();
    record.browser = browser;
    try {
        write_record(path, record);
    } catch (const std::exception&) {
        return 1;  // nobody could find it
    }
    loop.run(record.secret);

    // The browser ended. The file goes before the lock does.
    if (read_keeper_record(path) == record) fs::remove(to_path(path), ec);
    return 0;
}

}  // namespace

int run_dialog_keeper(const std::vector<std::string>& args) {
    if (!is_dialog_keeper_call(args)) return 2;
    const std::optional<uint16_t> port = parse_port_env(args[2]);
    if (!port || *port == 0) return 2;
    try {
        return keep_dialogs(*port);
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace tovak::web
