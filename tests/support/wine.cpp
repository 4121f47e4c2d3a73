#include "wine.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "paths.h"
#include "text.h"

namespace tovak::test {
namespace {

EnvOverrides load_env_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error("no Wine environment at " + file.string() +
                                 " (run wine tests through ctest, which starts the fixture "
                                 "'wine', or start one with scripts/wine-env start " +
                                 file.parent_path().string() + ")");
    }
    EnvOverrides vars;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (!vars.count("DISPLAY") || !vars.count("WINEPREFIX"))
        throw std::runtime_error("incomplete Wine environment in " + file.string());
    return vars;
}

std::vector<std::string> wine_argv(const std::filesystem::path& exe,
                                   const std::vector<std::string>& args) {
    std::vector<std::string> argv{"wine", exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

bool is_tovak(const std::filesystem::path& exe) {
    std::error_code ec;
    return std::filesystem::equivalent(exe, tovak_windows_exe(), ec);
}

// tovak.exe always prints something: its result, or why it failed. Under the
// full suite Wine now and then ends a program before it has started (about
// once in several thousand starts, only with many Wine programs starting at
// once, never when the same command is run alone): tovak.exe itself then ends
// with exit code 1 and prints nothing, and a program that tovak.exe starts
// fails to start with "Internal error. (0x8007054F)", which is what Wine
// answers when the new process ended before it was running. Such a run is made
// once more; each one is written to the Wine environment's
// logs/silent-exits.log, which the test command prints at its end, and to the
// test's own error output.
constexpr std::string_view kChildDiedStarting = "Internal error. (0x8007054F)";

bool wine_start_failed(const ProcessResult& r) {
    if (r.exit_code == 0 || r.timed_out || r.term_signal != 0) return false;
    if (r.out.empty() && r.err.empty()) return true;
    return r.out.find(kChildDiedStarting) != std::string::npos || r.err.find(kChildDiedStarting) != std::string::npos;
}

void note_start_failure(const std::vector<std::string>& argv, const ProcessResult& r) {
    std::string line;
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
        line = std::string(test->test_suite_name()) + "." + test->name() + ": ";
    line += "exit code " + std::to_string(r.exit_code) +
            (r.out.empty() && r.err.empty() ? " and no output" : ", a program it started died starting") + " from";
    for (const std::string& a : argv) line += " " + (a.size() > 80 ? a.substr(0, 80) + "..." : a);
    const std::time_t now = std::time(nullptr);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", std::localtime(&now));
    std::cerr << "note: " << line << "; run again\n";
    std::ofstream log(wine_env_file().parent_path() / "logs" / "silent-exits.log", std::ios::app);
    log << stamp << line << "\n";
}

ProcessResult run_wine_argv(const std::vector<std::string>& argv, const EnvOverrides& env,
                            const std::string& stdin_text, std::chrono::milliseconds timeout,
                            const std::string& cwd, bool retry_start_failure) {
    ProcessResult r = run_program(argv, env, stdin_text, timeout, cwd);
    if (retry_start_failure && wine_start_failed(r)) {
        note_start_failure(argv, r);
        r = run_program(argv, env, stdin_text, timeout, cwd);
    }
    r.out = normalize_crlf(r.out);
    r.err = normalize_crlf(r.err);
    return r;
}

}  // namespace

const EnvOverrides& wine_environment() {
    static std::once_flag once;
    static EnvOverrides vars;
    std::call_once(once, [] { vars = load_env_file(wine_env_file()); });
    return vars;
}

std::string to_wine_path(const std::filesystem::path& unix_path) {
    std::string p = std::filesystem::absolute(unix_path).lexically_normal().string();
    for (char& c : p)
        if (c == '/') c = '\\';
    return "Z:" + p;
}

ProcessResult run_wine(const std::filesystem::path& exe, const std::vector<std::string>& args,
                       const EnvOverrides& env, const std::string& stdin_text,
                       std::chrono::milliseconds timeout) {
    return run_wine_argv(wine_argv(exe, args), merge_env(wine_environment(), env), stdin_text, timeout, {},
                         is_tovak(exe));
}

std::unique_ptr<Subprocess> start_wine(const std::filesystem::path& exe,
                                       const std::vector<std::string>& args,
                                       const EnvOverrides& env) {
    return std::make_unique<Subprocess>(wine_argv(exe, args), merge_env(wine_environment(), env));
}

EnvOverrides WineTest::wine_env() const {
    EnvOverrides e = clear_product_env();
    e["WINEHOME"] = to_wine_path(home());
    e["QUILLON_STORAGE_DIR"] = to_wine_path(storage_dir());
    e["QUILLON_SESSION"] = to_wine_path(session_file());
    return e;
}

ProcessResult WineTest::run_wine(const std::filesystem::path& exe,
                                 const std::vector<std::string>& args,
                                 const std::string& stdin_text,
                                 std::chrono::milliseconds timeout,
                                 const EnvOverrides& extra_env) {
    return run_wine_argv(wine_argv(exe, args), merge_env(merge_env(wine_environment(), wine_env()), extra_env),
                         stdin_text, timeout, dir().string(), is_tovak(exe));
}

std::unique_ptr<Subprocess> WineTest::start_wine(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& args,
                                                 const EnvOverrides& extra_env) {
    return std::make_unique<Subprocess>(
        wine_argv(exe, args), merge_env(merge_env(wine_environment(), wine_env()), extra_env),
        std::string{}, dir().string());
}

std::shared_ptr<Subprocess> WineTest::show_placeholder_window() {
    static int count = 0;
    const std::string title = "Tovak Placeholder " + std::to_string(::getpid()) + "-" + std::to_string(++count);
    const std::filesystem::path log = dir() / ("placeholder-" + std::to_string(count) + ".log");
    std::unique_ptr<Subprocess> app =
        start_wine(fixture_exe("fixture_app.exe"), {"--title", title, "--log", to_wine_path(log)});
    EXPECT_TRUE(wait_for_log_line(log, "ready", 30s)) << "placeholder window not ready:\n" << read_file(log);
    return std::shared_ptr<Subprocess>(app.release(), [this, title](Subprocess* shown) {
        run_wine(fixture_exe("fixture_console.exe"), {"--close-window", title});
        shown->wait(30s);
        delete shown;
    });
}

ProcessResult WineTest::run_tovak(const std::vector<std::string>& args,
                                  const std::string& stdin_text,
                                  std::chrono::milliseconds timeout,
                                  const EnvOverrides& extra_env) {
    return run_wine(tovak_windows_exe(), args, stdin_text, timeout, extra_env);
}

}  // namespace tovak::test
