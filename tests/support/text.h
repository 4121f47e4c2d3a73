#pragma once
// Small text helpers shared by the test programs.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tovak::test {

// CRLF -> LF. mingw's text-mode stdio and Wine's console write CRLF; lone CRs stay.
std::string normalize_crlf(const std::string& s);

// Lines without their terminators; a final line without '\n' counts, an empty tail does not.
std::vector<std::string> split_lines(const std::string& s);

// Command-line words joined by single spaces, for failure messages.
std::string joined(const std::vector<std::string>& words);

// The bytes fixture_console.exe writes for --bytes N.
std::string fixture_pattern(std::size_t n);

// Whole file as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);

// The file `name` of the fixture folder tests/fixtures/`folder`.
std::string fixture_text(const std::string& folder, const std::string& name);

// Polls the file every 50 ms until one of its lines equals `line`; false on timeout.
bool wait_for_log_line(const std::filesystem::path& file, const std::string& line, std::chrono::milliseconds timeout);

}  // namespace tovak::test
