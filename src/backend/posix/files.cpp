#include "backend/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "backend/files_detail.h"
#include "backend/posix/os_error.h"
#include "support/paths.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

// Owns a descriptor of a file this module opens.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }
    // Closes now, reporting the error a delayed write may surface there.
    int close_checked() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

// 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// Appends the rest of an open file to `out`, stopping once it holds more than
// `max_bytes`; 0 or the errno of the failed read.
int read_all(int fd, std::string& out, uint64_t max_bytes) {
    char buf[65536];
    while (out.size() <= max_bytes) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        out.append(buf, static_cast<size_t>(n));
    }
    return 0;
}

// The whole content into `out`, whose memory is kept; false when the file is
// missing and `missing_ok`.
bool read_whole(const std::string& path, bool missing_ok, uint64_t max_bytes, std::string& out) {
    out.clear();
    // Non-blocking, so that a FIFO does not wait here for a writer: anything
    // but a regular file is refused before a byte is read.
    OpenFile fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        if (missing_ok && errno == ENOENT) return false;
        throw last_os_error();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw last_os_error();
    if (!S_ISREG(st.st_mode)) throw detail::not_regular_file(path);
    if (static_cast<uint64_t>(st.st_size) > max_bytes) throw detail::file_too_large(path, max_bytes);
    out.reserve(static_cast<size_t>(st.st_size));
    if (const int err = read_all(fd.get(), out, max_bytes)) throw Error(os_error_text(err));
    if (out.size() > max_bytes) throw detail::file_too_large(path, max_bytes);  // it grew while read
    return true;
}

std::optional<std::string> read_whole(const std::string& path, bool missing_ok, uint64_t max_bytes) {
    std::string out;
    if (!read_whole(path, missing_ok, max_bytes, out)) return std::nullopt;
    return out;
}

// A descriptor of `path` opened for appending with `flags`. Non-blocking, so
// that a FIFO does not wait here for a reader: as for the readers, anything
// but a regular file (a FIFO, a device, a folder) is refused before a byte is
// written. -1 with errno set when the open itself fails.
int open_for_appending(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) {
        // A FIFO that nobody reads, a folder.
        if (errno == ENXIO || errno == EISDIR) throw detail::not_regular_file(path);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw Error(os_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw detail::not_regular_file(path);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);  // writes to the file wait as usual
    return fd;
}

// The rename is on disk once its folder is; a failure here loses nothing that
// a reader could see, so it is not reported.
void sync_folder_of(const std::string& path) {
    const fs::path parent = to_path(path).parent_path();
    const std::string folder = parent.empty() ? std::string(".") : path_text(parent);
    OpenFile dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// The answers of a folder, or a file system, that lets nothing be created or changed there.
bool is_denied(int err) { return err == EACCES || err == EPERM || err == EROFS; }

// Writes the file where it is, under its writer's lock: cut first, so that a
// kill in between leaves an empty file (read as empty) rather than a mix of
// the old and the new content.
ReplaceOutcome rewrite_in_place(const std::string& target, std::string_view bytes) {
    OpenFile fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    auto failed = [&](int err) { return ReplaceOutcome{ReplaceStep::write_temp, os_error_text(err), target}; };
    if (fd.get() < 0) return failed(errno);
    if (::ftruncate(fd.get(), 0) != 0) return failed(errno);
    if (const int err = write_all(fd.get(), bytes)) return failed(err);
    if (::fsync(fd.get()) != 0) return failed(errno);
    if (fd.close_checked() != 0) return failed(errno);
    return {};
}

}  // namespace

FileLock::FileLock(const std::string& path, Mode mode) : handle_(-1) {
    const std::string lock_path = path + ".lock";
    int fd = mode != Mode::shared ? ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                                  : ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && mode != Mode::shared && is_denied(errno)) {
        // A lock file this account may not write (another account's) is
        // locked all the same, read-only, so that the writer still meets the
        // readers that lock it; it only keeps no list there.
        const int err = errno;
        fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) errno = err;
    }
    if (fd < 0) {
        const int err = errno;
        // No lock file and none can be made: the file itself is the lock. A
        // writer gets here only where it may not create files, and a reader
        // whenever the lock file is missing, so both meet on the file.
        if (mode == Mode::shared ? err == ENOENT : is_denied(err)) {
            // Non-blocking: a FIFO at `path` would wait for a writer here.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
            on_file_itself_ = fd >= 0;
        }
        if (fd < 0) {
            if (mode == Mode::shared) return;
            throw Error::wrap(Error(os_error_text(err)), "Failed to lock '" + lock_path + "'");
        }
    }
    // flock locks belong to the open file description, so they also separate
    // two opens within one process (threads), unlike fcntl record locks.
    const int op = mode == Mode::shared ? LOCK_SH : mode == Mode::exclusive ? LOCK_EX : LOCK_EX | LOCK_NB;
    while (::flock(fd, op) != 0) {
        if (errno == EINTR) continue;
        const bool busy = errno == EWOULDBLOCK;
        const Error e = Error::wrap(last_os_error(), "Failed to lock '" + lock_path + "'");
        ::close(fd);
        if (mode == Mode::shared || (mode == Mode::try_exclusive && busy)) return;
        throw e;
    }
    handle_ = fd;
    locked_path_ = on_file_itself_ ? path : lock_path;
    if (mode != Mode::shared && !on_file_itself_) path_ = path;
}

std::string FileLock::read_list() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return out;
        out.append(buf, static_cast<size_t>(n));
        at += n;
        if (out.size() > detail::kLongestList) return {};  // no list this program wrote
    }
}

void FileLock::write_list(std::string_view bytes) const {
    // Not flushed: the list is there for a holder killed on the way, not for a
    // machine that stops, which can only leave a file lying there.
    const int fd = static_cast<int>(handle_);
    const off_t size = static_cast<off_t>(bytes.size());
    for (off_t at = 0; !bytes.empty();) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<size_t>(n));
        at += n;
    }
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
}

bool FileLock::held() const { return handle_ >= 0; }

FileLock::~FileLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // releases the lock
}

std::unique_ptr<FileLock> FileLock::try_exclusive(const std::string& path) {
    const std::string lock_path = path + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::wrap(last_os_error(), "Failed to lock '" + lock_path + "'");
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return nullptr;
        throw Error::wrap(Error(os_error_text(err)), "Failed to lock '" + lock_path + "'");
    }
    std::unique_ptr<FileLock> lock(new FileLock(fd));
    lock->locked_path_ = lock_path;
    return lock;
}

bool FileLock::still_at_path() const {
    if (handle_ < 0) return false;
    struct stat held {};
    struct stat named {};
    if (::fstat(static_cast<int>(handle_), &held) != 0) return true;
    if (::stat(locked_path_.c_str(), &named) != 0) return errno != ENOENT && errno != ENOTDIR;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::optional<std::string> read_file_if_exists(const std::string& path, uint64_t max_bytes) {
    return read_whole(path, true, max_bytes);
}

bool read_file_if_exists(const std::string& path, std::string& out, uint64_t max_bytes) {
    return read_whole(path, true, max_bytes, out);
}

std::string read_file(const std::string& path, uint64_t max_bytes) { return *read_whole(path, false, max_bytes); }

namespace {

// Owns a folder stream opened for listing.
class OpenFolder {
public:
    explicit OpenFolder(DIR* dir) : dir_(dir) {}
    ~OpenFolder() {
        if (dir_) ::closedir(dir_);
    }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

// An entry of a folder that may be a regular file.
struct Listed {
    std::string os_name;  // as the system spells it
    std::string name;     // UTF-8
    // The listing does not say that it is a regular file: a symbolic link, or
    // a file system that gives no types.
    bool unsure = false;
};

// The entries of the open folder that `by_name` takes and that may be regular
// files (by the type the listing gives, where it gives one).
std::vector<Listed> list_folder(DIR* dir, const std::function<bool(const std::string&)>& by_name) {
    std::vector<Listed> out;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) throw last_os_error();
            return out;
        }
        const std::string_view os_name = entry->d_name;
        if (os_name == "." || os_name == "..") continue;
        const bool unsure = entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
        if (entry->d_type != DT_REG && !unsure) continue;  // a folder, a pipe, a device
        std::string name = utf8_lossy(os_name);
        if (by_name(name)) out.push_back(Listed{std::string(os_name), std::move(name), unsure});
    }
}

// The content of one listed file when `look` reads it whole; nothing when it
// passes it over. Three calls for a file it does not read on (open, read,
// close): what a look through a large folder costs is mostly these.
std::optional<std::string> read_listed(int dir, const std::string& folder, const Listed& entry,
                                       const FolderLook& look, std::string& scratch) {
    if (entry.unsure) {
        // Only a regular file is opened: a device opened through a link may act.
        struct stat st {};
        if (::fstatat(dir, entry.os_name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    }
    // Non-blocking, and for an entry listed as a regular file not through a
    // link: a pipe or a link put in its place since neither blocks the look
    // nor leads it elsewhere.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (entry.unsure ? 0 : O_NOFOLLOW);
    OpenFile fd(::openat(dir, entry.os_name.c_str(), flags));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::nullopt;
        throw last_os_error();
    }
    // The first bytes go to the thread's own buffer: most files are passed
    // over after them.
    scratch.resize(look.first_bytes);
    size_t got = 0;
    while (got < look.first_bytes) {
        const ssize_t n = ::read(fd.get(), scratch.data() + got, look.first_bytes - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw last_os_error();  // a folder or a pipe put in its place
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    const std::string_view start(scratch.data(), got);
    if (!look.read_on(start, got < look.first_bytes)) return std::nullopt;
    std::string text(start);
    const std::string path = path_text(to_path(folder) / to_path(entry.name));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw last_os_error();
    if (!S_ISREG(st.st_mode)) throw detail::not_regular_file(path);
    if (static_cast<uint64_t>(st.st_size) > look.max_bytes) return std::nullopt;
    if (const int err = read_all(fd.get(), text, look.max_bytes)) throw Error(os_error_text(err));
    if (text.size() > look.max_bytes) throw detail::file_too_large(path, look.max_bytes);  // it grew while read
    return text;
}

}  // namespace

std::vector<FolderFile> read_folder_files(const std::string& folder, const FolderLook& look) {
    OpenFolder dir(::opendir(folder.c_str()));
    if (!dir.get()) throw last_os_error();
    const std::vector<Listed> listed = list_folder(dir.get(), look.by_name);
    // The files are opened relative to the folder's descriptor: its path is
    // not looked up again for each.
    const int dir_fd = ::dirfd(dir.get());
    std::vector<std::optional<std::string>> texts = detail::read_side_by_side(
        listed.size(),
        [&](size_t i, std::string& scratch) { return read_listed(dir_fd, folder, listed[i], look, scratch); });
    std::vector<FolderFile> out;
    for (size_t i = 0; i < listed.size(); ++i)
        if (texts[i]) out.push_back(FolderFile{listed[i].name, std::move(*texts[i])});
    return out;
}

namespace detail {

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace detail

namespace {

// `private_file`: the new file is the owner's alone, whatever the old one was.
ReplaceOutcome replace_file(const std::string& path, std::string_view bytes, const FileLock* held, bool private_file) {
    const std::string target = detail::replacement_target(path);
    if (held && held->on_file_itself()) return rewrite_in_place(target, bytes);
    const std::string temp = detail::temp_name(target, held != nullptr);
    if (held) held->note(temp);
    auto failed = [&](ReplaceStep step, int err, const std::string& where) {
        ::unlink(temp.c_str());
        return ReplaceOutcome{step, os_error_text(err), where};
    };
    OpenFile fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file ? 0600 : 0666));
    if (fd.get() < 0) {
        const int err = errno;
        if (held && is_denied(err)) return rewrite_in_place(target, bytes);
        return ReplaceOutcome{ReplaceStep::write_temp, os_error_text(err), temp};
    }
    // The new file keeps the permissions of the one it replaces.
    struct stat old {};
    if (private_file) {
        ::fchmod(fd.get(), 0600);  // a temporary file left by a killed writer had its own mode
    } else if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ::fchmod(fd.get(), old.st_mode & 07777);
    }
    if (const int err = write_all(fd.get(), bytes)) return failed(ReplaceStep::write_temp, err, temp);
    if (::fsync(fd.get()) != 0) return failed(ReplaceStep::write_temp, errno, temp);
    if (fd.close_checked() != 0) return failed(ReplaceStep::write_temp, errno, temp);
    if (::rename(temp.c_str(), target.c_str()) != 0) return failed(ReplaceStep::rename, errno, path);
    sync_folder_of(target);
    return {};
}

}  // namespace

ReplaceOutcome try_replace_file(const std::string& path, std::string_view bytes, const FileLock* held) {
    return replace_file(path, bytes, held, false);
}

ReplaceOutcome try_replace_private_file(const std::string& path, std::string_view bytes) {
    return replace_file(path, bytes, nullptr, true);
}

void append_file(const std::string& path, std::string_view bytes) {
    OpenFile fd(open_for_appending(path, O_WRONLY | O_CREAT));
    if (fd.get() < 0) throw last_os_error();
    if (const int err = write_all(fd.get(), bytes)) throw Error(os_error_text(err));
}

bool append_lines(const std::string& path, std::string_view bytes) {
    OpenFile fd(open_for_appending(path, O_RDWR));
    if (fd.get() < 0) {
        if (errno == ENOENT) return false;
        throw last_os_error();
    }
    // Appenders take turns: a record another one is writing can be seen half
    // there (its size grows page by page), and its last byte is no line end yet.
    // Released with the descriptor. Where locks are refused, appends go on unordered.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw last_os_error();
    char last = '\n';
    if (st.st_size > 0) {
        ssize_t n = 0;
        while ((n = ::pread(fd.get(), &last, 1, st.st_size - 1)) < 0 && errno == EINTR) {
        }
        if (n < 0) throw last_os_error();
        if (n == 0) last = '\n';  // cut meanwhile
    }
    const std::string text = last == '\n' ? std::string(bytes) : "\n" + std::string(bytes);
    if (const int err = write_all(fd.get(), text)) throw Error(os_error_text(err));
    return true;
}

bool create_new_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throw last_os_error();
    }
    ::close(fd);
    return true;
}

}  // namespace tovak::win32
