#include <cerrno>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "backend/proc_table.h"
#include "backend/user_env.h"
#include "core/knowledge/knowledge.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::knowledge {

namespace {

std::string os_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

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

std::string temp_sibling(const std::string& path, uint32_t pid) {
    fs::path p = to_path(path);
    p.replace_extension("json.tmp." + std::to_string(pid));
    return path_text(p);
}

ReplaceOutcome replace_file_whole(const std::string& path, std::string_view bytes) {
    const fs::path target = to_path(path);
    std::error_code ec;
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return {ReplaceStep::create_folder, os_error_text(ec), path_text(parent)};
    }
    const std::string temp_text = temp_sibling(path, win32::current_process_id());
    const fs::path temp = to_path(temp_text);
    {
        errno = 0;
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (out) out.flush();
        if (!out) {
            const int code = errno ? errno : EIO;
            return {ReplaceStep::write_temp, os_error_text(std::error_code(code, std::generic_category())), temp_text};
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(target, ignored);
        ec.clear();
        fs::rename(temp, target, ec);
        if (ec) return {ReplaceStep::rename, os_error_text(ec), path};
    }
    return {};
}

uint64_t now_epoch_ms() {
    const Timestamp t = now_timestamp();
    if (t.seconds < 0) return 0;
    return static_cast<uint64_t>(t.seconds) * 1000 + t.nanos / 1000000;
}

}  // namespace tovak::knowledge
