// The parts of whole-file replacement that do not depend on the system.
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>

#include "backend/files.h"
#include "backend/files_detail.h"
#include "backend/local_time.h"
#include "backend/proc_table.h"
#include "backend/std_stream.h"
#include "support/paths.h"
#include "support/time.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace detail {

std::string replacement_target(const std::string& path) {
    const fs::path p = to_path(path);
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return path;
    // A dangling link is replaced by a file of its own, as a missing file would be.
    const fs::path target = fs::canonical(p, ec);
    return ec ? path : path_text(target);
}

std::string temp_name(const std::string& target, bool locked) {
    if (locked) {
        fs::path p = to_path(target);
        p.replace_extension("json.tmp");
        return path_text(p);
    }
    static std::atomic<uint64_t> count{0};
    const uint64_t n = count.fetch_add(1);
    const std::string base = temp_sibling(target, current_process_id());
    return n == 0 ? base : base + "." + std::to_string(n);
}

Error not_regular_file(const std::string& path) { return Error("'" + utf8_lossy(path) + "' is not a regular file"); }

Error file_too_large(const std::string& path, uint64_t max_bytes) {
    const uint64_t mb = max_bytes >> 20;
    const std::string bound = mb << 20 == max_bytes ? std::to_string(mb) + " MB" : std::to_string(max_bytes) + " bytes";
    return Error("'" + utf8_lossy(path) + "' is larger than " + bound);
}

}  // namespace detail

std::string temp_sibling(const std::string& path, uint32_t pid) {
    fs::path p = to_path(path);
    p.replace_extension("json.tmp." + std::to_string(pid));
    return path_text(p);
}

Error replace_error(const ReplaceOutcome& outcome, const std::string& context) {
    const Error cause(outcome.os_error);
    if (!context.empty()) return Error::wrap(cause, context);
    if (outcome.failed == ReplaceStep::write_temp) return Error::wrap(cause, "Failed to write '" + outcome.where + "'");
    return Error::wrap(cause, "Failed to replace '" + outcome.where + "'");
}

void write_file_atomic(const std::string& path, std::string_view bytes, const std::string& context) {
    const ReplaceOutcome r = try_replace_file(path, bytes);
    if (r.failed != ReplaceStep::done) throw replace_error(r, context);
}

std::string read_file_locked(const std::string& path, uint64_t max_bytes) {
    FileLock lock(path, FileLock::Mode::shared);
    return read_file(path, max_bytes);
}

void update_file(const std::string& path, const FileUpdate& update) {
    auto in_context = [&](auto&& step) {
        if (update.read_context.empty()) return step();
        return with_context(update.read_context, step);
    };
    auto lock = in_context([&] { return std::make_unique<FileLock>(path, FileLock::Mode::exclusive); });
    const std::optional<std::string> present = in_context([&] { return read_file_if_exists(path); });
    const std::optional<std::string> next = update.change(present, *lock);
    if (!next) return;
    const ReplaceOutcome r = try_replace_file(path, *next, lock.get());
    if (r.failed != ReplaceStep::done) throw replace_error(r, update.write_context);
    if (update.written) update.written();
}

void update_file(const std::string& path,
                 const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change,
                 const std::string& context) {
    update_file(path, FileUpdate{[&](const std::optional<std::string>& present, const FileLock&) { return change(present); },
                                 {}, context, context});
}

bool create_file_if_missing(const std::string& path, std::string_view bytes, const std::string& context) {
    bool created = false;
    update_file(
        path,
        [&](const std::optional<std::string>& present) -> std::optional<std::string> {
            if (present) return std::nullopt;
            created = true;
            return std::string(bytes);
        },
        context);
    return created;
}

std::string keep_unreadable_copy(const std::string& path, std::string_view content) {
    const std::string base = path + ".unreadable_" + local_time_text("%Y%m%d_%H%M%S", now_timestamp());
    std::string copy = base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(to_path(copy), ec)); ++n) copy = base + "_" + std::to_string(n);
    const ReplaceOutcome r = try_replace_file(copy, content);
    if (r.failed != ReplaceStep::done)
        throw Error::wrap(Error(r.os_error), "Failed to keep the unreadable file as '" + copy + "'");
    return copy;
}

void keep_unreadable(const std::string& path, std::string_view content) {
    const std::string copy = keep_unreadable_copy(path, content);
    warn("'" + utf8_lossy(path) + "' could not be read; it was kept as '" + utf8_lossy(copy) + "'");
}

}  // namespace tovak::win32
