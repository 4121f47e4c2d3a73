#pragma once
// A fresh folder per test standing in for the user's profile, so no test reads or
// writes the real one and tests can run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace tovak::test {

// A temporary folder, removed on destruction (kept when TOVAK_TEST_KEEP=1).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Fixture: dir() holds home/, storage/, tmp/ and session.json is expected at
// dir()/session.json. env() gives a child:
//   HOME, USERPROFILE     dir()/home
//   QUILLON_STORAGE_DIR   dir()/storage
//   QUILLON_SESSION       dir()/session.json
//   TMPDIR                dir()/tmp
// and removes every other inherited TOVAK_* and QUILLON_* variable (TOVAK_DESKTOP,
// QUILLON_POINTER ... from the developer's shell must not leak into a test).
class IsolatedEnv : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path home() const { return dir_ / "home"; }
    std::filesystem::path storage_dir() const { return dir_ / "storage"; }
    std::filesystem::path session_file() const { return dir_ / "session.json"; }
    std::filesystem::path tmp_dir() const { return dir_ / "tmp"; }

    EnvOverrides env() const;

    // Runs the linux build's tovak with env() (plus extra_env) in dir().
    ProcessResult run_tovak(const std::vector<std::string>& args, const std::string& stdin_text = {},
                            std::chrono::milliseconds timeout = 30s,
                            const EnvOverrides& extra_env = {});

private:
    std::unique_ptr<TempDir> tmp_;
    std::filesystem::path dir_;
};

// Removes every TOVAK_* and QUILLON_* variable of this process's environment.
EnvOverrides clear_product_env();

}  // namespace tovak::test
