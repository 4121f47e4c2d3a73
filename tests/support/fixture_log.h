#pragma once
// What the desktop tests read back: the event log of fixture_app (--log) and the
// JSON answer of a tovak command.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "process.h"

namespace tovak::test {

// fixture_app's log file, read afresh on every call (the app writes it through).
class FixtureLog {
public:
    explicit FixtureLog(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    std::string text() const;
    std::vector<std::string> lines() const;
    bool has(const std::string& line) const;
    // Polls until the line appears; false when it did not within the timeout.
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout = 5s) const;
    // The window handle logged as "hwnd 0x<HEX>"; 0 when not logged yet.
    uint64_t hwnd() const;
    // The text of the last "text:" line: the edit box after its last change.
    std::string last_text() const;

private:
    std::filesystem::path path_;
};

// The command's own result: the run must exit 0 with a JSON object whose "ok" is
// true; the envelope's "ok" and "elapsed_ms" are dropped. Failures are recorded
// with the test; output that is not a JSON object gives null.
nlohmann::json command_result(const ProcessResult& r);

}  // namespace tovak::test
