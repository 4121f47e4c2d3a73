#include "wine.h"

#include <fstream>
#include <mutex>
#include <stdexcept>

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
    ProcessResult r = run_program(wine_argv(exe, args), merge_env(wine_environment(), env),
                                  stdin_text, timeout);
    r.out = normalize_crlf(r.out);
    r.err = normalize_crlf(r.err);
    return r;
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
    std::vector<std::string> argv = wine_argv(exe, args);
    ProcessResult r = run_program(argv, merge_env(merge_env(wine_environment(), wine_env()), extra_env),
                                  stdin_text, timeout, dir().string());
    r.out = normalize_crlf(r.out);
    r.err = normalize_crlf(r.err);
    return r;
}

std::unique_ptr<Subprocess> WineTest::start_wine(const std::filesystem::path& exe,
                                                 const std::vector<std::string>& args,
                                                 const EnvOverrides& extra_env) {
    return std::make_unique<Subprocess>(
        wine_argv(exe, args), merge_env(merge_env(wine_environment(), wine_env()), extra_env),
        std::string{}, dir().string());
}

ProcessResult WineTest::run_tovak(const std::vector<std::string>& args,
                                  const std::string& stdin_text,
                                  std::chrono::milliseconds timeout,
                                  const EnvOverrides& extra_env) {
    return run_wine(tovak_windows_exe(), args, stdin_text, timeout, extra_env);
}

}  // namespace tovak::test
