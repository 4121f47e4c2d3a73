#include <system_error>

#include "backend/files.h"
#include "backend/user_env.h"
#include "core/knowledge/knowledge.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::knowledge {

namespace {

fs::path home_folder() {
    if (auto home = win32::env_var("HOME")) return to_path(*home);
    if (auto profile = win32::env_var("USERPROFILE")) return to_path(*profile);
    std::error_code ec;
    fs::path temp = fs::temp_directory_path(ec);
    return ec ? fs::path(".") : temp;
}

}  // namespace

std::string tovak_file_path(const char* env_override, const char* file_name) {
    if (auto value = win32::env_var(env_override); value && !is_blank(*value)) return *value;
    return path_text(home_folder() / ".tovak" / file_name);
}

std::string tovak_folder() { return path_text(home_folder() / ".tovak"); }

ReplaceOutcome replace_file_whole(const std::string& path, std::string_view bytes) {
    const fs::path parent = to_path(path).parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return {ReplaceStep::create_folder, error_code_text(ec), path_text(parent)};
    }
    const win32::ReplaceOutcome r = win32::try_replace_file(path, bytes);
    switch (r.failed) {
        case win32::ReplaceStep::done: return {};
        case win32::ReplaceStep::write_temp: return {ReplaceStep::write_temp, r.os_error, r.where};
        case win32::ReplaceStep::rename: break;
    }
    return {ReplaceStep::rename, r.os_error, r.where};
}

uint64_t now_epoch_ms() {
    const Timestamp t = now_timestamp();
    if (t.seconds < 0) return 0;
    return static_cast<uint64_t>(t.seconds) * 1000 + t.nanos / 1000000;
}

}  // namespace tovak::knowledge
