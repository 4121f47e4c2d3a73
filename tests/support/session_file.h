#pragma once
// A session file read as one document: the parts it keeps in files of their
// own (ref tables, the history) are read from them and put in their place.
#include <filesystem>

#include <nlohmann/json.hpp>

namespace tovak::test {

nlohmann::json read_session_file(const std::filesystem::path& session_file);

}  // namespace tovak::test
