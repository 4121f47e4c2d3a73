#include "core/preview/files.h"

#include <cstdio>
#include <system_error>

#include "backend/files.h"
#include "backend/local_time.h"
#include "core/preview/preview.h"
#include "support/error.h"
#include "support/json_strict.h"
#include "support/paths.h"
#include "support/time.h"

namespace tovak::preview::detail {

std::string folder_stamp() {
    const Timestamp now = now_timestamp();
    char ms[8];
    std::snprintf(ms, sizeof ms, "_%03u", static_cast<unsigned>(now.nanos / 1000000));
    return local_time_text("%Y%m%d_%H%M%S", now) + ms;
}

std::filesystem::path root_folder(const std::optional<std::string>& output_dir) {
    return to_path(output_dir ? *output_dir : previews_dir());
}

Json fill_new_folder(const std::filesystem::path& folder, const std::function<Json()>& fill) {
    std::error_code ec;
    const bool made = std::filesystem::create_directories(folder, ec);
    if (ec) throw Error(error_code_text(ec));
    try {
        return fill();
    } catch (...) {
        if (made) std::filesystem::remove_all(folder, ec);
        throw;
    }
}

void write_text(const std::filesystem::path& file, const std::string& text) {
    win32::write_file_atomic(path_text(file), text, "Failed to write '" + path_text(file) + "'");
}

void write_json(const std::filesystem::path& file, const Json& value) { write_text(file, to_pretty(value)); }

std::string read_bytes(const std::filesystem::path& file) { return win32::read_file_locked(path_text(file)); }

Json read_json(const std::filesystem::path& file) {
    // A key given twice keeps its last value, as the files' writers never repeat one.
    return with_context("Failed to read '" + path_text(file) + "'",
                        [&] { return parse_json_strict(read_bytes(file), true); });
}

}  // namespace tovak::preview::detail
