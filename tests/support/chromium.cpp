#include "chromium.h"

#include <signal.h>

#include <filesystem>
#include <thread>

#include "paths.h"
#include "text.h"

namespace tovak::test {

namespace fs = std::filesystem;

bool chromium_installed() { return fs::exists(kChromium); }

const std::vector<std::string>& quiet_chromium_flags() {
    static const std::vector<std::string> flags{"--disable-gpu",
                                                "--disable-quic",
                                                "--no-first-run",
                                                "--disable-background-networking",
                                                "--disable-component-update",
                                                "--disable-sync"};
    return flags;
}

HeadlessChromium::HeadlessChromium() {
    if (!chromium_installed()) return;
    profile_ = std::make_unique<TempDir>();
    std::vector<std::string> argv{kChromium, "--headless", "--no-sandbox", "--remote-debugging-port=0",
                                  "--user-data-dir=" + (profile_->path() / "profile").string()};
    argv.insert(argv.end(), quiet_chromium_flags().begin(), quiet_chromium_flags().end());
    argv.push_back("about:blank");
    // Its own home, so nothing of the real profile is read or written.
    const std::string home = (profile_->path() / "home").string();
    process_ = std::make_unique<Subprocess>(
        argv, EnvOverrides{{"HOME", home}, {"XDG_CONFIG_HOME", home}, {"XDG_CACHE_HOME", home}});
    const fs::path active = profile_->path() / "profile" / "DevToolsActivePort";
    for (int i = 0; i < 300 && port_ == 0; ++i) {
        const auto lines = split_lines(read_file(active));
        if (!lines.empty() && !lines[0].empty()) port_ = static_cast<uint16_t>(std::stoi(lines[0]));
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

HeadlessChromium::~HeadlessChromium() {
    if (process_) {
        process_->kill(SIGKILL);
        process_->wait(std::chrono::seconds(10));
    }
    process_.reset();
    profile_.reset();
}

std::unique_ptr<LoopbackServer> fixture_web_server() {
    return std::make_unique<LoopbackServer>([](const std::string&, const std::string& target) {
        const fs::path file = source_dir() / "tests/fixtures/web" / fs::path(target).filename();
        if (target.find("..") != std::string::npos || !fs::is_regular_file(file)) return HttpReply{404, "missing"};
        return HttpReply{200, read_file(file), "text/html; charset=utf-8"};
    });
}

void stop_browser_group(pid_t pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int i = 0; i < 40 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(-pid, SIGKILL);
}

}  // namespace tovak::test
