#include "isolated_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "paths.h"

extern char** environ;

namespace tovak::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tovak-test-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed for " + templ + ": " + std::strerror(errno));
    path_ = templ;
}

TempDir::~TempDir() {
    const char* keep = std::getenv("TOVAK_TEST_KEEP");
    if (keep != nullptr && std::string(keep) == "1") return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

EnvOverrides clear_product_env() {
    EnvOverrides out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string kv = *e;
        std::string name = kv.substr(0, kv.find('='));
        if (name.rfind("TOVAK_", 0) == 0 || name.rfind("QUILLON_", 0) == 0) out[name] = std::nullopt;
    }
    return out;
}

void IsolatedEnv::SetUp() {
    tmp_ = std::make_unique<TempDir>();
    dir_ = tmp_->path();
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(storage_dir());
    std::filesystem::create_directories(tmp_dir());
}

void IsolatedEnv::TearDown() {
    if (HasFailure())
        std::cerr << "test folder: " << dir_.string() << " (kept only with TOVAK_TEST_KEEP=1)\n";
    tmp_.reset();
}

EnvOverrides IsolatedEnv::env() const {
    EnvOverrides e = clear_product_env();
    e["HOME"] = home().string();
    e["USERPROFILE"] = home().string();
    e["QUILLON_STORAGE_DIR"] = storage_dir().string();
    e["QUILLON_SESSION"] = session_file().string();
    e["TMPDIR"] = tmp_dir().string();
    return e;
}

ProcessResult IsolatedEnv::run_tovak(const std::vector<std::string>& args,
                                     const std::string& stdin_text,
                                     std::chrono::milliseconds timeout,
                                     const EnvOverrides& extra_env) {
    std::vector<std::string> argv{tovak_exe().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, merge_env(env(), extra_env), stdin_text, timeout, dir_.string());
}

}  // namespace tovak::test
