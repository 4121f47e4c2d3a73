#pragma once
// Where the built programs are. CMake bakes the paths in; an environment variable of
// the same name overrides each (to test another build without rebuilding the tests).
#include <filesystem>
#include <string_view>

namespace tovak::test {

std::filesystem::path source_dir();         // TOVAK_TEST_SOURCE_DIR: the repository
std::filesystem::path tovak_exe();          // TOVAK_TEST_EXE: the linux build's tovak
std::filesystem::path windows_build_dir();  // TOVAK_TEST_WINDOWS_BUILD_DIR: build/windows
std::filesystem::path tovak_windows_exe();  // <windows build>/tovak.exe
// <windows build>/fixtures/<name>, e.g. fixture_exe("fixture_app.exe")
std::filesystem::path fixture_exe(std::string_view name);
// Written by scripts/wine-env for this test run (TOVAK_TEST_WINE_ENV)
std::filesystem::path wine_env_file();

}  // namespace tovak::test
