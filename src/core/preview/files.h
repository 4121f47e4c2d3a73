#pragma once
// File helpers shared by the bundle and diff code. Errors carry the system's
// or the parser's own message, with no added context.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/json.h"

namespace tovak::preview::detail {

// The local time as "%Y%m%d_%H%M%S_%3f", for bundle and diff names.
std::string folder_stamp();
// `output_dir` when given, else previews_dir().
std::filesystem::path root_folder(const std::optional<std::string>& output_dir);
// Makes the new bundle folder `folder` (and its missing parents) and fills it
// with `fill`, whose result it returns. When `fill` fails, the folder goes
// again with what was written into it, so that no half-written bundle is left;
// a folder that was there before is left as it is.
Json fill_new_folder(const std::filesystem::path& folder, const std::function<Json()>& fill);
// Written whole (a temporary file renamed over it); a failure names the file.
void write_text(const std::filesystem::path& file, const std::string& text);
// Two-space indented JSON with sorted keys.
void write_json(const std::filesystem::path& file, const Json& value);
std::string read_bytes(const std::filesystem::path& file);
Json read_json(const std::filesystem::path& file);

}  // namespace tovak::preview::detail
