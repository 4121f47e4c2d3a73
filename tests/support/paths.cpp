#include "paths.h"

#include <cstdlib>
#include <string>

namespace tovak::test {
namespace {

std::filesystem::path setting(const char* name, const char* built_in) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::filesystem::path(v) : std::filesystem::path(built_in);
}

}  // namespace

std::filesystem::path source_dir() { return setting("TOVAK_TEST_SOURCE_DIR", TOVAK_TEST_SOURCE_DIR); }
std::filesystem::path tovak_exe() { return setting("TOVAK_TEST_EXE", TOVAK_TEST_EXE); }
std::filesystem::path windows_build_dir() {
    return setting("TOVAK_TEST_WINDOWS_BUILD_DIR", TOVAK_TEST_WINDOWS_BUILD_DIR);
}
std::filesystem::path tovak_windows_exe() { return windows_build_dir() / "tovak.exe"; }
std::filesystem::path fixture_exe(std::string_view name) {
    return windows_build_dir() / "fixtures" / std::string(name);
}
std::filesystem::path wine_env_file() { return setting("TOVAK_TEST_WINE_ENV", TOVAK_TEST_WINE_ENV); }

}  // namespace tovak::test
