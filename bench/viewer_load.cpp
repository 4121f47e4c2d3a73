// Load on a running viewer (`view serve` or `web stream`) from N WebSocket
// clients on loopback: frames per second each client receives, and the CPU
// the named processes spend meanwhile (from /proc, so linux only).
//
//   viewer_load --port P [--token T] [--clients N] [--stalled K] [--seconds S]
//               [--fps F] [--quality Q] [--pid PID]...
//
// The first client sends the preset as a config message (default 15 fps,
// quality 50, the page's default). Stalled clients connect and never read.
// Prints one JSON line. Bounded: it stops by itself after 1 + S seconds.
#include <utility>  // boost 1.74 asio uses std::exchange without including it
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono;

namespace {

struct Options {
    uint16_t port = 0;
    std::string token;
    int clients = 1;
    int stalled = 0;
    int seconds = 10;
    int fps = 15;
    int quality = 50;
    std::vector<int> pids;
};

// utime + stime of a process, in clock ticks; -1 when it is gone.
long cpu_ticks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return utime + stime;
}

using Ws = websocket::stream<tcp::socket>;

std::unique_ptr<Ws> connect(asio::io_context& ioc, const Options& o, bool small_buffer) {
    auto ws = std::make_unique<Ws>(ioc);
    ws->next_layer().open(tcp::v4());
    // A stalled client's buffers fill after a frame or two.
    if (small_buffer) ws->next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), o.port});
    ws->handshake("127.0.0.1:" + std::to_string(o.port), o.token.empty() ? "/ws" : "/ws?token=" + o.token);
    ws->read_message_max(64u << 20);
    return ws;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") o.port = static_cast<uint16_t>(std::stoi(v));
        else if (k == "--token") o.token = v;
        else if (k == "--clients") o.clients = std::stoi(v);
        else if (k == "--stalled") o.stalled = std::stoi(v);
        else if (k == "--seconds") o.seconds = std::stoi(v);
        else if (k == "--fps") o.fps = std::stoi(v);
        else if (k == "--quality") o.quality = std::stoi(v);
        else if (k == "--pid") o.pids.push_back(std::stoi(v));
        else {
            std::cerr << "unknown option " << k << "\n";
            return 2;
        }
    }
    if (o.port == 0) {
        std::cerr << "--port is required\n";
        return 2;
    }

    asio::io_context stalled_ioc;
    std::vector<std::unique_ptr<Ws>> stalled;
    for (int i = 0; i < o.stalled; ++i) stalled.push_back(connect(stalled_ioc, o, true));

    std::atomic<bool> measuring{false}, done{false};
    std::vector<std::atomic<long>> frames(o.clients), bytes(o.clients);
    std::vector<std::thread> readers;
    for (int c = 0; c < o.clients; ++c) {
        readers.emplace_back([&, c] {
            try {
                asio::io_context ioc;
                auto ws = connect(ioc, o, false);
                if (c == 0) {
                    ws->text(true);
                    ws->write(asio::buffer((
                        tovak::Json{{"type", "config"}, {"fps", o.fps}, {"quality", o.quality}}).dump()));
                }
                while (!done.load()) {
                    beast::flat_buffer buf;
                    ws->read(buf);
                    if (ws->got_binary() && measuring.load()) {
                        frames[c].fetch_add(1);
                        bytes[c].fetch_add(static_cast<long>(buf.size()));
                    }
                }
                beast::get_lowest_layer(*ws).close();
            } catch (const std::exception& e) {
                if (!done.load()) std::cerr << "client " << c << ": " << e.what() << "\n";
            }
        });
    }

    std::this_thread::sleep_for(seconds(1));  // connect, config, first frames
    std::vector<long> before;
    for (int pid : o.pids) before.push_back(cpu_ticks(pid));
    auto start = steady_clock::now();
    measuring = true;
    std::this_thread::sleep_for(seconds(o.seconds));
    measuring = false;
    double elapsed = duration<double>(steady_clock::now() - start).count();
    tovak::Json cpu = tovak::Json::object();
    for (size_t i = 0; i < o.pids.size(); ++i) {
        long after = cpu_ticks(o.pids[i]);
        double pct = 100.0 * static_cast<double>(after - before[i]) / static_cast<double>(sysconf(_SC_CLK_TCK)) / elapsed;
        cpu[std::to_string(o.pids[i])] = std::round(pct * 10) / 10;
    }
    done = true;
    // Readers blocked in read() end when their sockets close: the server keeps
    // sending, so each wakes within one frame period.
    for (auto& t : readers) t.join();

    double min_fps = 1e9, sum_fps = 0, mbytes = 0;
    for (int c = 0; c < o.clients; ++c) {
        double f = static_cast<double>(frames[c].load()) / elapsed;
        min_fps = std::min(min_fps, f);
        sum_fps += f;
        mbytes += static_cast<double>(bytes[c].load()) / 1e6;
    }
    tovak::Json out{{"clients", o.clients},
                    {"stalled", o.stalled},
                    {"seconds", std::round(elapsed * 100) / 100},
                    {"fps_min", std::round(min_fps * 10) / 10},
                    {"fps_avg", std::round(sum_fps / o.clients * 10) / 10},
                    {"mb_per_s", std::round(mbytes / elapsed * 10) / 10},
                    {"cpu_percent", cpu}};
    std::cout << out.dump() << std::endl;
    return 0;
}
