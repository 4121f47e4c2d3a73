#pragma once
// Running Windows programs (tovak.exe, the fixtures) under the Wine environment that
// the CTest fixture "wine" starts (scripts/wine-env): one Xvfb display, one prefix and
// a warm wineserver shared by the whole run.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "isolated_env.h"
#include "paths.h"
#include "process.h"

namespace tovak::test {

// DISPLAY, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES, LC_ALL from the env file of this
// run. Throws std::runtime_error naming the file when the environment is not up.
const EnvOverrides& wine_environment();

// "/tmp/a b/c" -> "Z:\tmp\a b\c": Wine maps drive Z: to the Unix root. Windows code
// would read a Unix path as relative to drive C:.
std::string to_wine_path(const std::filesystem::path& unix_path);

// `wine <exe> args...` with wine_environment() plus env; stdout and stderr CRLF-normalised.
// A Linux caller sees the low 8 bits of the Windows exit code. A run of tovak.exe that
// fails without printing anything is made once more and noted (see wine.cpp).
ProcessResult run_wine(const std::filesystem::path& exe, const std::vector<std::string>& args = {},
                       const EnvOverrides& env = {}, const std::string& stdin_text = {},
                       std::chrono::milliseconds timeout = 60s);

// The same, left running (a window program, a server). Output is not normalised.
std::unique_ptr<Subprocess> start_wine(const std::filesystem::path& exe,
                                       const std::vector<std::string>& args = {},
                                       const EnvOverrides& env = {});

// Fixture for wine tests: IsolatedEnv's folder, handed to the Windows side as
//   HOME (Windows)        Z:\...\home   (set through WINEHOME: Wine renames HOME)
//   QUILLON_STORAGE_DIR   Z:\...\storage
//   QUILLON_SESSION       Z:\...\session.json
// Wine itself sets USERPROFILE, APPDATA and TEMP from the shared prefix, so a test
// that relies on those defaults shares them with the other tests of the run.
class WineTest : public IsolatedEnv {
protected:
    EnvOverrides wine_env() const;

    // run_wine / start_wine with wine_env() (plus extra_env); the working folder is dir().
    ProcessResult run_wine(const std::filesystem::path& exe, const std::vector<std::string>& args = {},
                           const std::string& stdin_text = {},
                           std::chrono::milliseconds timeout = 60s,
                           const EnvOverrides& extra_env = {});
    std::unique_ptr<Subprocess> start_wine(const std::filesystem::path& exe,
                                           const std::vector<std::string>& args = {},
                                           const EnvOverrides& extra_env = {});

    // A fixture_app window of a title of its own, shown until the returned object
    // goes (closed then). `process run` on a desktop with no window takes the
    // first window of any program for the started one's, and another program's
    // window (a console window, say) may appear meanwhile: with this one shown,
    // only a new window of the started process counts.
    std::shared_ptr<Subprocess> show_placeholder_window();

    // build/windows/tovak.exe under Wine (hides IsolatedEnv::run_tovak, the linux build).
    ProcessResult run_tovak(const std::vector<std::string>& args, const std::string& stdin_text = {},
                            std::chrono::milliseconds timeout = 60s,
                            const EnvOverrides& extra_env = {});
};

}  // namespace tovak::test
