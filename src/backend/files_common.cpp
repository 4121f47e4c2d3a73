// The parts of whole-file replacement that do not depend on the system.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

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
    const std::string base = temp_sibling(target, current_process_id());
    if (locked) return base;
    // Writers without the lock may be several threads of this process.
    static std::atomic<uint64_t> count{0};
    return base + "." + std::to_string(count.fetch_add(1));
}

Error not_regular_file(const std::string& path) { return Error("'" + utf8_lossy(path) + "' is not a regular file"); }

Error file_too_large(const std::string& path, uint64_t max_bytes) {
    const uint64_t mb = max_bytes >> 20;
    const std::string bound = mb << 20 == max_bytes ? std::to_string(mb) + " MB" : std::to_string(max_bytes) + " bytes";
    return Error("'" + utf8_lossy(path) + "' is larger than " + bound);
}

namespace {

// Fewer files than this are read sooner by the thread at hand than by one
// that must be started first (and may wait its turn to run).
constexpr size_t kFilesPerThread = 64;
// Past this many threads the system's file calls gain little more.
constexpr size_t kMostThreads = 4;
// What a thread takes of the listing at a time.
constexpr size_t kChunkFiles = 16;

}  // namespace

std::vector<std::optional<std::string>> read_side_by_side(
    size_t count, const std::function<std::optional<std::string>(size_t, std::string&)>& read) {
    std::vector<std::optional<std::string>> texts(count);
    std::vector<std::exception_ptr> failures(count);
    // The threads take chunks in turn rather than fixed slices, so that one
    // started late, or slowed by the system, leaves its share to the others.
    // Each slot is written by the thread that took its chunk alone.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto read_chunks = [&] {
        std::string scratch;
        for (size_t begin; !failed && (begin = next.fetch_add(kChunkFiles)) < count;) {
            for (size_t i = begin; i < std::min(count, begin + kChunkFiles); ++i) {
                try {
                    texts[i] = read(i, scratch);
                } catch (...) {
                    failures[i] = std::current_exception();
                    failed = true;
                    return;
                }
            }
        }
    };
    const size_t threads =
        std::min({kMostThreads, size_t{usable_processors()}, (count + kFilesPerThread - 1) / kFilesPerThread});
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (size_t k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(read_chunks);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: those there read it all
        }
    }
    read_chunks();
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return texts;
}

}  // namespace detail

std::string temp_sibling(const std::string& path, uint32_t pid) { return path + ".tmp." + std::to_string(pid); }

// ---- The list of files an exclusive holder makes or drops ----
//
// Kept in the lock file as plain names, each ended by a NUL (which no file
// name holds), of files in the locked file's folder whose names begin with
// its name and a dot: a list that a hand or another program spoilt can name
// nothing else.

namespace {

bool is_listed_name(std::string_view name, const std::string& base) {
    return name.size() > base.size() + 1 && name.compare(0, base.size(), base) == 0 && name[base.size()] == '.' &&
           name.find_first_of("/\\") == std::string_view::npos && name.substr(base.size()) != ".lock";
}

std::string list_text(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += n + '\0';
    return out;
}

std::string file_name_of(const std::string& path) { return path_text(to_path(path).filename()); }

}  // namespace

void FileLock::note(const std::string& file) const {
    if (path_.empty()) return;
    const std::string name = file_name_of(file);
    if (to_path(file).parent_path() != to_path(path_).parent_path() || !is_listed_name(name, file_name_of(path_)))
        return;
    if (std::find(noted_.begin(), noted_.end(), name) != noted_.end()) return;
    noted_.push_back(name);
    write_list(list_text(noted_));
}

void FileLock::adopt_leftovers() const {
    if (path_.empty()) return;
    const std::string text = read_list();
    const std::string base = file_name_of(path_);
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        const std::string name = text.substr(start, end - start);
        if (is_listed_name(name, base) && std::find(noted_.begin(), noted_.end(), name) == noted_.end())
            noted_.push_back(name);
    }
}

void FileLock::clean_noted(const std::function<bool(const std::string&)>& removable) const {
    if (path_.empty() || noted_.empty()) return;
    const fs::path folder = to_path(path_).parent_path();
    const std::string temp_prefix = file_name_of(path_) + ".tmp.";
    std::vector<std::string> left;
    for (const std::string& name : noted_) {
        const bool temp = name.size() > temp_prefix.size() && name.compare(0, temp_prefix.size(), temp_prefix) == 0 &&
                          name.find_first_not_of("0123456789", temp_prefix.size()) == std::string::npos;
        if (!temp && !(removable && removable(name))) continue;
        std::error_code ec;
        fs::remove(folder / to_path(name), ec);
        if (ec) left.push_back(name);
    }
    noted_ = std::move(left);
    write_list(list_text(noted_));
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
    lock->adopt_leftovers();
    std::optional<std::string> own;
    std::optional<std::string>& present = update.present_text ? *update.present_text : own;
    in_context([&] {
        if (!present) present.emplace();
        if (!read_file_if_exists(path, *present)) present.reset();
    });
    std::optional<std::string> next = update.change(present, *lock);
    if (next) {
        const ReplaceOutcome r = try_replace_file(path, *next, lock.get());
        if (r.failed != ReplaceStep::done) throw replace_error(r, update.write_context);
        if (update.written_text) *update.written_text = std::move(*next);
        if (update.written) update.written();
    }
    lock->clean_noted(update.removable);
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

std::string unreadable_name(const std::string& path) {
    const std::string base = path + ".unreadable_" + local_time_text("%Y%m%d_%H%M%S", now_timestamp());
    std::string name = base;
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(to_path(name), ec)); ++n) name = base + "_" + std::to_string(n);
    return name;
}

std::string keep_unreadable_copy(const std::string& path, std::string_view content) {
    const std::string copy = unreadable_name(path);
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
