#pragma once
// Wine tests that run tovak.exe's UI Automation and Windows OCR clients against
// the engine stand-ins (tests/fixtures/engines) registered in the test prefix.
#include <gtest/gtest.h>

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fixture_log.h"
#include "image_file.h"
#include "text.h"
#include "wine.h"

namespace tovak::test {

// A fixture_app window with --controls extra; EngineTest closes it at the end.
struct FixtureWindow {
    FixtureLog log{""};
    std::string title;
    uint64_t hwnd = 0;
    int client_x = 0, client_y = 0;  // the client area's top-left corner on the screen

    std::string hwnd_arg() const { return std::to_string(hwnd); }
    // A point of the client area, in screen coordinates, as command words.
    std::string sx(int x) const { return std::to_string(client_x + x); }
    std::string sy(int y) const { return std::to_string(client_y + y); }
};

// Runs tovak.exe with the stand-ins' log (TOVAK_ENGINE_LOG) in the test folder and
// fails the test when, at the end, the log reports objects the program never
// released.
class EngineTest : public WineTest {
protected:
    void TearDown() override;

    std::filesystem::path engine_log() const { return dir() / "engines.log"; }
    std::string engine_log_text() const { return read_file(engine_log()); }

    EnvOverrides engine_env(const EnvOverrides& extra = {}) const {
        EnvOverrides env = extra;
        env["TOVAK_ENGINE_LOG"] = to_wine_path(engine_log());
        return env;
    }

    ProcessResult tovak(const std::vector<std::string>& args, const EnvOverrides& extra = {}) {
        return run_tovak(args, {}, 60s, engine_env(extra));
    }
    nlohmann::json tovak_json(const std::vector<std::string>& args, const EnvOverrides& extra = {}) {
        return command_result(tovak(args, extra));
    }
    // The error text of a run that must fail with exit code 1 (JSON output).
    std::string tovak_error(std::vector<std::string> args, const EnvOverrides& extra = {});

    // fixture_app --controls extra at (x, y), its title unique to this test; waits
    // for it to be ready (a failed start fails the test).
    FixtureWindow open_fixture(const std::string& name, int x, int y);

    // WINEDLLOVERRIDES of the run plus `more` (e.g. "uia_standin=d").
    static std::string dll_overrides_plus(const std::string& more);

private:
    std::vector<std::pair<std::string, std::unique_ptr<Subprocess>>> apps_;  // title, process
};

// The element of `elements` (a JSON array) whose `key` equals `value`; null if none.
nlohmann::json element_where(const nlohmann::json& elements, const std::string& key, const std::string& value);

}  // namespace tovak::test
