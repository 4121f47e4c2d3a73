#pragma once
// Whole files that other processes may share.
//
// A file is never cut and rewritten in place while it can be avoided: new
// content goes to a temporary sibling in the same folder, is flushed to disk
// and renamed over the old file, so a reader, or the next run after a kill,
// finds the old or the new content whole. A change that reads a file and
// writes it back holds the file's lock, taken on the companion file
// "{path}.lock": that one is never renamed, so every process meets on the same
// lock whatever was renamed since.
//
// In a folder where no file can be created (read-only, or no right to add
// files) a writable file can still change: its writer then locks the file
// itself and rewrites it in place under that lock. Readers, which take the
// lock too, never see it half-written; a kill during that one write can leave
// it cut, which its readers treat as unreadable.
//
// Paths are UTF-8. Failures throw tovak::Error with the system's message
// ("No such file or directory (os error 2)").
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tovak::win32 {

// Held from construction to destruction on "{path}.lock", or on the file
// itself where the lock file cannot be created.
//
// While held exclusively, the lock file lists the files beside `path` that
// its holder is making or dropping (temporary files, files the content names,
// see note): a holder killed on the way leaves the list to the next one,
// which removes every listed file its content does not name (update_file).
class FileLock {
public:
    // try_exclusive: as exclusive, but without waiting: held() is false when
    // another holder has it.
    enum class Mode { shared, exclusive, try_exclusive };
    // Waits for the lock. Exclusive: creates the lock file when missing; where
    // that is denied, locks `path` itself; a failure throws "Failed to lock
    // '{lock file}'" over the system's error. Shared (readers): without a lock
    // file, locks `path` itself; holds nothing when neither can be opened, which
    // leaves the reader a whole file all the same (replacements are renames).
    FileLock(const std::string& path, Mode mode);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const;
    // Whether the lock is on the file itself: its writer must then rewrite it in
    // place, since a file renamed over it would carry no lock.
    bool on_file_itself() const { return on_file_itself_; }
    // Whether the file this holds locked is still the one its path names. A
    // lock file deleted or replaced since (its folder removed, say) locks
    // nothing that a later holder meets there. True when it cannot be told.
    bool still_at_path() const;

    // The exclusive lock when nobody holds it, else none at once. A lock file
    // that cannot be created throws as the constructor does.
    static std::unique_ptr<FileLock> try_exclusive(const std::string& path);

    // Exclusive holders: adds `file` to the list before it is made (or, for a
    // file to drop, before the content that names it no longer does). Only
    // files beside `path` whose names begin with its name and a dot are listed;
    // others are left out. Failures to write the list are ignored: they can
    // only leave a file lying there.
    void note(const std::string& file) const;
    // Takes over the list a killed holder left (update_file does, first).
    void adopt_leftovers() const;
    // Removes each listed file that is a temporary file of `path` (see
    // temp_sibling) or that `removable` (given the file's name) lets go, then
    // empties the list; a file that could not be removed stays listed for the
    // next holder.
    void clean_noted(const std::function<bool(const std::string&)>& removable) const;

private:
    explicit FileLock(intptr_t handle) : handle_(handle) {}
    std::string read_list() const;
    void write_list(std::string_view bytes) const;
    intptr_t handle_;
    bool on_file_itself_ = false;
    std::string path_;  // empty: no list is kept
    std::string locked_path_;  // the file locked: "{path}.lock", or `path` itself
    mutable std::vector<std::string> noted_;
};

// What the readers below take in one piece: a regular file of at most this
// many bytes unless the caller allows more. Anything else fails at once naming
// the path ("'{path}' is not a regular file", "'{path}' is larger than 64 MB"),
// so that a device, a pipe or a folder neither blocks nor grows without end.
inline constexpr uint64_t kMaxInputFileBytes = uint64_t{64} << 20;

// The whole content. No lock.
std::string read_file(const std::string& path, uint64_t max_bytes = kMaxInputFileBytes);
// The whole content, read under the shared lock.
std::string read_file_locked(const std::string& path, uint64_t max_bytes = kMaxInputFileBytes);
// The whole content, or nothing when no file has the name. No lock: for
// callers that hold one. Other failures (a folder, no access) throw.
std::optional<std::string> read_file_if_exists(const std::string& path, uint64_t max_bytes = kMaxInputFileBytes);
// The same into `out`, whose memory is kept (for a large file read again and
// again): false, and `out` empty, when no file has the name.
bool read_file_if_exists(const std::string& path, std::string& out, uint64_t max_bytes = kMaxInputFileBytes);

// A look through the files of one folder for those of one kind, which
// reads as little as it can of the others: each is read from its start, and
// on to its end only when its first bytes may be of that kind.
struct FolderLook {
    // Which entries are looked at, by name (UTF-8): the others are not opened.
    std::function<bool(const std::string& name)> by_name;
    // What is read first of each file: at most this many bytes.
    size_t first_bytes = 0;
    // Whether a file whose first bytes are `start` is read whole; `whole`:
    // `start` is all of the file.
    std::function<bool(std::string_view start, bool whole)> read_on;
    // Larger files are passed over, without being opened where the listing
    // gives their size.
    uint64_t max_bytes = 0;
};
struct FolderFile {
    std::string name;  // UTF-8
    std::string text;  // all of it
};
// The regular files of `folder` (a symbolic link counts as the file it leads
// to) that `look` reads whole, in the order of the listing. A few threads
// look at the files side by side, taking chunks of the listing in turn, so
// `read_on` must be safe to call from several at once. No lock. A folder that
// cannot be listed and a file that cannot be read throw, once every thread
// has ended; a file that is gone when it is opened is passed over.
std::vector<FolderFile> read_folder_files(const std::string& folder, const FolderLook& look);

// The temporary sibling of a replacement: the whole name followed by
// ".tmp.{pid}", so that files whose names differ only in their extension
// never share one.
std::string temp_sibling(const std::string& path, uint32_t pid);

// Steps of a replacement, for callers that word their own messages.
enum class ReplaceStep { done, write_temp, rename };
struct ReplaceOutcome {
    ReplaceStep failed = ReplaceStep::done;
    std::string os_error;  // "... (os error N)" of the failed step
    std::string where;     // the temporary file or the target concerned
};

// Writes `bytes` to a temporary sibling, flushes it to disk and renames it over
// `path` (a symbolic link is followed: its target is replaced), waiting a
// little while another program holds the file open. A failed step removes the
// temporary file. Creates no folder and takes no lock. Never throws.
// `held`: the caller holds the exclusive lock that guards the file, which
// admits one writer at a time: the temporary file is then temp_sibling with
// this process's id, listed in the lock (FileLock::note) so that the next
// holder removes it when this one is killed; else a name of this process and
// call. Under a held lock, a file whose sibling may not be created (or whose
// lock is on the file itself) is rewritten in place instead.
ReplaceOutcome try_replace_file(const std::string& path, std::string_view bytes, const FileLock* held = nullptr);
// The error of a failed outcome: `context` over the system's error, or without
// a context "Failed to write '{temp}'" / "Failed to replace '{path}'" over it.
Error replace_error(const ReplaceOutcome& outcome, const std::string& context = "");

// try_replace_file for a file that holds a secret: the new file is readable and
// writable by this user alone, wherever it lies (mode 0600; under Windows an
// access list of its own that names the user alone and takes nothing from
// the folder, which Wine shows as no access for others).
ReplaceOutcome try_replace_private_file(const std::string& path, std::string_view bytes);

// try_replace_file, throwing replace_error. For files written whole without
// reading them first: the last writer wins and nobody sees a partial file.
void write_file_atomic(const std::string& path, std::string_view bytes, const std::string& context = "");

// The locked read-change-write of a state file: the one way every store
// changes its file. Under the exclusive lock, `change` receives the present
// content (nothing when the file does not exist) and the held lock (for files
// it writes beside under the same lock), and returns the new content, or
// nothing to leave the file as it is. After a write, `written` runs with the
// lock still held. Then the files listed in the lock (those a killed holder
// left, and those `change` noted) are removed where they are temporary files
// of `path` (temp_sibling) or `removable` says so (by name), judging by the
// content the file holds now; the others only leave the list. Errors of the lock and the read are thrown with `read_context`
// over them, a failed replacement as replace_error with `write_context` (each
// when not empty); those of `change` and `written` unchanged.
// For a large file changed again and again, both texts can keep their memory
// from one update to the next: the present content is read into
// `*present_text` when that is set, and the content written is moved to
// `*written_text` when that is set (before `written` runs), so that `change`
// may build the next content in the memory of the last.
struct FileUpdate {
    std::function<std::optional<std::string>(const std::optional<std::string>&, const FileLock&)> change;
    std::function<void()> written = {};
    std::string read_context = {};
    std::string write_context = {};
    std::function<bool(const std::string&)> removable = {};
    std::optional<std::string>* present_text = nullptr;
    std::string* written_text = nullptr;
};
void update_file(const std::string& path, const FileUpdate& update);
// The same with one context over every error, for a change that needs no lock.
void update_file(const std::string& path,
                 const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change,
                 const std::string& context = "");

// Under the exclusive lock: writes `bytes` when no file has the name yet (one
// that appeared meanwhile is left alone). True when this call created it.
bool create_file_if_missing(const std::string& path, std::string_view bytes, const std::string& context = "");

// A name beside `path` that nothing has yet: "{path}.unreadable_{local
// %Y%m%d_%H%M%S}", with "_2", "_3" ... added when that is taken. For callers
// that hold the file's exclusive lock.
std::string unreadable_name(const std::string& path);
// Keeps `content` beside `path` under unreadable_name, written whole. For
// callers that hold the file's exclusive lock. Returns the copy's path; throws
// "Failed to keep the unreadable file as '{copy}'" over the system's error.
std::string keep_unreadable_copy(const std::string& path, std::string_view content);
// keep_unreadable_copy, then one line on standard error naming the file and its copy.
void keep_unreadable(const std::string& path, std::string_view content);

// The one way to change a state file that holds one value: under the exclusive
// lock, `parse` reads the present content (nothing, or an exception, when it
// cannot), `change` edits the value (a default one when the file is missing,
// blank or unreadable) and returns false to leave the file as it is, and
// `print` gives the content written whole. Unreadable content is kept aside
// (keep_unreadable) before it is replaced. Errors as update_file's.
template <class T>
void update_parsed(const std::string& path, const std::function<std::optional<T>(const std::string&)>& parse,
                   const std::function<bool(T&)>& change, const std::function<std::string(const T&)>& print,
                   const std::string& context = "") {
    update_file(
        path,
        [&](const std::optional<std::string>& present) -> std::optional<std::string> {
            const bool blank = !present || present->find_first_not_of(" \t\r\n") == std::string::npos;
            std::optional<T> value;
            if (!blank) {
                try {
                    value = parse(*present);
                } catch (const std::bad_alloc&) {
                    throw;  // says nothing about the content
                } catch (const std::exception&) {
                }
            }
            const bool unreadable = !blank && !value;
            if (!value) value.emplace();
            if (!change(*value)) return std::nullopt;
            if (unreadable) keep_unreadable(path, *present);
            return print(*value);
        },
        context);
}

// Appends `bytes` with one write to a file opened in append mode (created when
// missing), so concurrent appenders never interleave within a record. Like the
// readers, both appenders refuse anything but a regular file at once ("'{path}'
// is not a regular file"), so that a FIFO or a device never blocks them.
void append_file(const std::string& path, std::string_view bytes);
// Appends lines (`bytes` ends with a line end) to a file of lines that exists,
// as append_file does; when the file's last line has no end (a hand edit, a
// full disk), one goes first, so that the new line stays a line of its own.
// False when no file has the name; other failures throw.
bool append_lines(const std::string& path, std::string_view bytes);

// Creates an empty file only when nothing exists at `path` yet. False when the
// path is taken; other failures throw.
bool create_new_file(const std::string& path);

}  // namespace tovak::win32
