#include "backend/files.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "backend/files_detail.h"
#include "backend/win32/handle.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"

namespace tovak::win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Owns a handle of a file this module opens (invalid, not null, when it failed).
class OpenFile {
public:
    explicit OpenFile(HANDLE h) : h_(h) {}
    ~OpenFile() {
        if (valid()) CloseHandle(h_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    // Closes now and reports whether that worked.
    bool close() {
        const bool ok = CloseHandle(h_) != FALSE;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// 0 or the error of the failed write.
DWORD write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) return GetLastError();
        bytes.remove_prefix(written);
    }
    return 0;
}

// Appends the rest of an open file to `out`, stopping once it holds more than
// `max_bytes`; 0 or the error of the failed read.
DWORD read_all(HANDLE h, std::string& out, uint64_t max_bytes) {
    char buf[65536];
    while (out.size() <= max_bytes) {
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return GetLastError();
        if (n == 0) return 0;
        out.append(buf, n);
    }
    return 0;
}

// The whole content into `out`, whose memory is kept; false when the file is
// missing and `missing_ok`.
bool read_whole(const std::string& path, bool missing_ok, uint64_t max_bytes, std::string& out) {
    out.clear();
    OpenFile h(CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        if (missing_ok && (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)) return false;
        throw Error(os_error_text(err));
    }
    // A console, the NUL device or a pipe is no file: read, it would block or
    // never end.
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw detail::not_regular_file(path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) throw last_os_error();
    if (static_cast<uint64_t>(size.QuadPart) > max_bytes) throw detail::file_too_large(path, max_bytes);
    out.reserve(static_cast<size_t>(size.QuadPart));
    if (const DWORD err = read_all(h.get(), out, max_bytes)) throw Error(os_error_text(err));
    if (out.size() > max_bytes) throw detail::file_too_large(path, max_bytes);  // it grew while read
    return true;
}

std::optional<std::string> read_whole(const std::string& path, bool missing_ok, uint64_t max_bytes) {
    std::string out;
    if (!read_whole(path, missing_ok, max_bytes, out)) return std::nullopt;
    return out;
}

// Errors that another program's open handle (a scanner, an editor) causes for
// a moment: the rename is tried again for up to about two seconds.
bool is_transient(DWORD err) {
    return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
}

DWORD move_over(const std::wstring& from, const std::wstring& to) {
    const DWORD attributes = GetFileAttributesW(to.c_str());
    // A folder would only ever answer "access denied": no point in waiting.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_ACCESS_DENIED;
    DWORD pause_ms = 1;
    DWORD waited_ms = 0;
    for (;;) {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
        const DWORD err = GetLastError();
        if (!is_transient(err) || waited_ms >= 2000) return err;
        Sleep(pause_ms);
        waited_ms += pause_ms;
        if (pause_ms < 64) pause_ms *= 2;
    }
}

// Where a lock on a data file itself lies: one byte far beyond any content,
// so that it keeps the file's readers and writers apart without blocking the
// bytes they read and write (Windows locks ranges mandatorily).
constexpr DWORD kFarLow = 0xFFFFFFFE;
constexpr DWORD kFarHigh = 0x7FFFFFFF;

// Writes the file where it is, under its writer's lock: cut first, so that a
// kill in between leaves an empty file (read as empty) rather than a mix of
// the old and the new content.
ReplaceOutcome rewrite_in_place(const std::string& target, std::string_view bytes) {
    OpenFile h(CreateFileW(to_wide(target).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    auto failed = [&](DWORD err) { return ReplaceOutcome{ReplaceStep::write_temp, os_error_text(err), target}; };
    if (!h.valid()) return failed(GetLastError());
    if (!SetEndOfFile(h.get())) return failed(GetLastError());  // the new handle stands at 0
    if (const DWORD err = write_all(h.get(), bytes)) return failed(err);
    if (!FlushFileBuffers(h.get())) return failed(GetLastError());
    if (!h.close()) return failed(GetLastError());
    return {};
}

// A security descriptor that lets the user of this process alone read, write
// and delete a new file. Its access list is protected, so that nothing the
// folder passes on is added: the file stays the user's wherever the profile
// or HOME puts it. (Wine makes it a file that others on the Linux side cannot
// open; it hands the user's rights to the file's group as well, less its umask.)
class PrivateSecurity {
public:
    PrivateSecurity() = default;
    PrivateSecurity(const PrivateSecurity&) = delete;  // the descriptor points into its own members
    PrivateSecurity& operator=(const PrivateSecurity&) = delete;
    // 0 or the error of the step that failed.
    DWORD make() {
        Handle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return GetLastError();
        DWORD size = 0;
        GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
        if (size == 0) return GetLastError();
        user_.resize(size);
        if (!GetTokenInformation(token.h, TokenUser, user_.data(), size, &size)) return GetLastError();
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, FILE_GENERIC_READ | FILE_GENERIC_WRITE | DELETE, sid) ||
            !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorOwner(&sd_, sid, FALSE) || !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE) ||
            !SetSecurityDescriptorControl(&sd_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
            return GetLastError();
        attributes_ = {sizeof attributes_, &sd_, FALSE};
        return 0;
    }
    SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

private:
    std::vector<BYTE> user_;  // TOKEN_USER, which holds the SID the descriptor points to
    std::vector<BYTE> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

FileLock::FileLock(const std::string& path, Mode mode) : handle_(reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE)) {
    const std::string lock_path = path + ".lock";
    const bool exclusive = mode != Mode::shared;
    HANDLE h = CreateFileW(to_wide(lock_path).c_str(), exclusive ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           kShareAll, nullptr, exclusive ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && exclusive && GetLastError() == ERROR_ACCESS_DENIED) {
        // A lock file this account may not write (another account's, or one
        // marked read-only) is locked all the same, for reading, so that the
        // writer still meets the readers that lock it; it only keeps no list.
        h = CreateFileW(to_wide(lock_path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) SetLastError(ERROR_ACCESS_DENIED);
    }
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // No lock file and none can be made: the file itself is the lock. A
        // writer gets here only where it may not create files, and a reader
        // whenever the lock file is missing, so both meet on the file.
        const bool fall_back =
            exclusive ? err == ERROR_ACCESS_DENIED : (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND);
        if (fall_back) {
            h = CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            on_file_itself_ = h != INVALID_HANDLE_VALUE;
        }
        if (h == INVALID_HANDLE_VALUE) {
            if (!exclusive) return;
            throw Error::wrap(Error(os_error_text(err)), "Failed to lock '" + lock_path + "'");
        }
    }
    OVERLAPPED ov{};
    if (on_file_itself_) {
        ov.Offset = kFarLow;
        ov.OffsetHigh = kFarHigh;
    }
    const DWORD low = on_file_itself_ ? 1 : MAXDWORD;
    const DWORD high = on_file_itself_ ? 0 : MAXDWORD;
    const DWORD flags = (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                        (mode == Mode::try_exclusive ? LOCKFILE_FAIL_IMMEDIATELY : 0);
    if (!LockFileEx(h, flags, 0, low, high, &ov)) {
        const DWORD err = GetLastError();
        const Error e = Error::wrap(last_os_error(), "Failed to lock '" + lock_path + "'");
        CloseHandle(h);
        if (!exclusive || (mode == Mode::try_exclusive && err == ERROR_LOCK_VIOLATION)) return;
        throw e;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    locked_path_ = on_file_itself_ ? path : lock_path;
    if (exclusive && !on_file_itself_) path_ = path;
}

// The holder of the exclusive lock on the whole lock file reads and writes it
// through the handle that holds the lock.
std::string FileLock::read_list() const {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    std::string out;
    char buf[4096];
    for (uint64_t at = 0;;) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(at);
        ov.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!ReadFile(h, buf, sizeof buf, &n, &ov) || n == 0) return out;
        out.append(buf, n);
        at += n;
        if (out.size() > detail::kLongestList) return {};  // no list this program wrote
    }
}

void FileLock::write_list(std::string_view bytes) const {
    // Not flushed: the list is there for a holder killed on the way, not for a
    // machine that stops, which can only leave a file lying there.
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    LARGE_INTEGER size{};
    size.QuadPart = static_cast<LONGLONG>(bytes.size());
    OVERLAPPED ov{};
    DWORD written = 0;
    if (!bytes.empty() && (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &ov) ||
                           written != bytes.size()))
        return;
    if (SetFilePointerEx(h, size, nullptr, FILE_BEGIN)) SetEndOfFile(h);
}

bool FileLock::held() const { return reinterpret_cast<HANDLE>(handle_) != INVALID_HANDLE_VALUE; }

FileLock::~FileLock() {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (h == INVALID_HANDLE_VALUE) return;
    if (on_file_itself_) {
        UnlockFile(h, kFarLow, kFarHigh, 1, 0);
    } else {
        UnlockFile(h, 0, 0, MAXDWORD, MAXDWORD);
    }
    CloseHandle(h);
}

std::unique_ptr<FileLock> FileLock::try_exclusive(const std::string& path) {
    const std::string lock_path = path + ".lock";
    HANDLE h = CreateFileW(to_wide(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw Error::wrap(last_os_error(), "Failed to lock '" + lock_path + "'");
    OVERLAPPED ov{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &ov)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return nullptr;
        throw Error::wrap(Error(os_error_text(err)), "Failed to lock '" + lock_path + "'");
    }
    std::unique_ptr<FileLock> lock(new FileLock(reinterpret_cast<intptr_t>(h)));
    lock->locked_path_ = lock_path;
    return lock;
}

bool FileLock::still_at_path() const {
    if (!held()) return false;
    BY_HANDLE_FILE_INFORMATION held_file{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &held_file)) return true;
    // No access asked: this open meets no lock and keeps no one from the file.
    OpenFile named(CreateFileW(to_wide(locked_path_).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!named.valid()) {
        const DWORD err = GetLastError();
        return err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND;
    }
    BY_HANDLE_FILE_INFORMATION named_file{};
    if (!GetFileInformationByHandle(named.get(), &named_file)) return true;
    return held_file.dwVolumeSerialNumber == named_file.dwVolumeSerialNumber &&
           held_file.nFileIndexHigh == named_file.nFileIndexHigh &&
           held_file.nFileIndexLow == named_file.nFileIndexLow;
}

std::optional<std::string> read_file_if_exists(const std::string& path, uint64_t max_bytes) {
    return read_whole(path, true, max_bytes);
}

bool read_file_if_exists(const std::string& path, std::string& out, uint64_t max_bytes) {
    return read_whole(path, true, max_bytes, out);
}

std::string read_file(const std::string& path, uint64_t max_bytes) { return *read_whole(path, false, max_bytes); }

namespace {

// Owns the search handle of a folder listing.
class Search {
public:
    explicit Search(HANDLE h) : h_(h) {}
    ~Search() {
        if (valid()) FindClose(h_);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

// An entry of a folder that may be a regular file.
struct Listed {
    std::wstring os_name;  // as the system spells it
    std::string name;      // UTF-8
    // The size the listing gives; none for a symbolic link, whose listed
    // size is the link's own.
    std::optional<uint64_t> size;
};

// `name` in `folder`; a folder that ends with a separator, or a drive ("C:",
// which names the drive's current folder), takes none.
std::wstring in_folder(const std::wstring& folder, const std::wstring& name) {
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/' || folder.back() == L':'))
        return folder + name;
    return folder + L"\\" + name;
}

// The entries of `folder` that `by_name` takes and that are no folders, with
// the sizes the listing gives.
std::vector<Listed> list_folder(const std::wstring& folder, const std::function<bool(const std::string&)>& by_name) {
    WIN32_FIND_DATAW data;
    // Basic: no short names are looked up; large fetch: fewer calls into the
    // system for a large folder.
    Search search(FindFirstFileExW(in_folder(folder, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search.valid()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) return {};  // a drive's root folder that holds nothing
        throw Error(os_error_text(err));
    }
    std::vector<Listed> out;
    do {
        const std::wstring os_name = data.cFileName;
        if (os_name == L"." || os_name == L".." || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        std::string name = to_utf8(os_name);
        if (!by_name(name)) continue;
        std::optional<uint64_t> size;
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        out.push_back(Listed{os_name, std::move(name), size});
    } while (FindNextFileW(search.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) throw last_os_error();
    return out;
}

// The content of one listed file when `look` reads it whole; nothing when it
// passes it over. A file over the bound by its listed size is not opened.
std::optional<std::string> read_listed(const std::wstring& folder, const Listed& entry, const FolderLook& look,
                                       std::string& scratch) {
    if (entry.size && *entry.size > look.max_bytes) return std::nullopt;
    const std::wstring wide = in_folder(folder, entry.os_name);
    // A link may lead to a folder, which opens only with backup semantics:
    // it is passed over as the listing passes over folders.
    const bool link = !entry.size;
    OpenFile h(CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           link ? FILE_FLAG_BACKUP_SEMANTICS : FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw Error(os_error_text(err));
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw detail::not_regular_file(to_utf8(wide));
    BY_HANDLE_FILE_INFORMATION info{};
    if (link && GetFileInformationByHandle(h.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return std::nullopt;
    // The first bytes go to the thread's own buffer: most files are passed
    // over after them.
    scratch.resize(look.first_bytes);
    size_t got = 0;
    while (got < look.first_bytes) {
        const DWORD want = static_cast<DWORD>(std::min<size_t>(look.first_bytes - got, 1u << 20));
        DWORD n = 0;
        if (!ReadFile(h.get(), scratch.data() + got, want, &n, nullptr)) throw last_os_error();
        if (n == 0) break;
        got += n;
    }
    const std::string_view start(scratch.data(), got);
    if (!look.read_on(start, got < look.first_bytes)) return std::nullopt;
    std::string text(start);
    // The listed size may lag behind a file another program holds open.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) throw last_os_error();
    if (static_cast<uint64_t>(size.QuadPart) > look.max_bytes) return std::nullopt;
    if (const DWORD err = read_all(h.get(), text, look.max_bytes)) throw Error(os_error_text(err));
    if (text.size() > look.max_bytes) throw detail::file_too_large(to_utf8(wide), look.max_bytes);  // it grew
    return text;
}

}  // namespace

std::vector<FolderFile> read_folder_files(const std::string& folder, const FolderLook& look) {
    const std::wstring wide = to_wide(folder);
    const std::vector<Listed> listed = list_folder(wide, look.by_name);
    std::vector<std::optional<std::string>> texts = detail::read_side_by_side(
        listed.size(), [&](size_t i, std::string& scratch) { return read_listed(wide, listed[i], look, scratch); });
    std::vector<FolderFile> out;
    for (size_t i = 0; i < listed.size(); ++i)
        if (texts[i]) out.push_back(FolderFile{listed[i].name, std::move(*texts[i])});
    return out;
}

namespace detail {

unsigned usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
}

}  // namespace detail

namespace {

// `security`: the new file's own descriptor (see PrivateSecurity), else the
// folder's inherited access list.
ReplaceOutcome replace_file(const std::string& path, std::string_view bytes, const FileLock* held,
                            SECURITY_ATTRIBUTES* security) {
    const std::string target = detail::replacement_target(path);
    if (held && held->on_file_itself()) return rewrite_in_place(target, bytes);
    const std::string temp = detail::temp_name(target, held != nullptr);
    if (held) held->note(temp);
    const std::wstring wide_temp = to_wide(temp);
    // A descriptor is given only to a file that is created: one a killed writer
    // left under this name would keep its own.
    if (security) DeleteFileW(wide_temp.c_str());
    OpenFile h(CreateFileW(wide_temp.c_str(), GENERIC_WRITE, 0, security, security ? CREATE_NEW : CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        if (held && err == ERROR_ACCESS_DENIED) return rewrite_in_place(target, bytes);
        return ReplaceOutcome{ReplaceStep::write_temp, os_error_text(err), temp};
    }
    auto failed = [&](ReplaceStep step, DWORD err, const std::string& where) {
        // Opened without sharing: the file can be deleted only once closed.
        if (h.valid()) h.close();
        DeleteFileW(wide_temp.c_str());
        return ReplaceOutcome{step, os_error_text(err), where};
    };
    if (const DWORD err = write_all(h.get(), bytes)) return failed(ReplaceStep::write_temp, err, temp);
    if (!FlushFileBuffers(h.get())) return failed(ReplaceStep::write_temp, GetLastError(), temp);
    if (!h.close()) return failed(ReplaceStep::write_temp, GetLastError(), temp);
    if (const DWORD err = move_over(wide_temp, to_wide(target))) return failed(ReplaceStep::rename, err, path);
    return {};
}

}  // namespace

ReplaceOutcome try_replace_file(const std::string& path, std::string_view bytes, const FileLock* held) {
    return replace_file(path, bytes, held, nullptr);
}

// HOME (or WINEHOME under Wine) may put the file in a folder that others can
// read, so it does not take the folder's access list.
ReplaceOutcome try_replace_private_file(const std::string& path, std::string_view bytes) {
    PrivateSecurity security;
    if (const DWORD err = security.make())
        return ReplaceOutcome{ReplaceStep::write_temp, os_error_text(err), detail::replacement_target(path)};
    return replace_file(path, bytes, nullptr, security.attributes());
}

void append_file(const std::string& path, std::string_view bytes) {
    // Without FILE_WRITE_DATA every WriteFile lands at the end of the file. Wine
    // does not make that atomic between processes (it seeks, then writes), so
    // appenders also take turns through a lock on one byte far beyond any
    // content: readers of the log are never blocked by it. FILE_READ_DATA is
    // there because LockFileEx needs read or write access.
    OpenFile h(CreateFileW(to_wide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throw last_os_error();
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw detail::not_regular_file(path);  // as for the readers
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    const DWORD err = write_all(h.get(), bytes);
    if (locked) UnlockFile(h.get(), at.Offset, at.OffsetHigh, 1, 0);
    if (err) throw Error(os_error_text(err));
}

bool append_lines(const std::string& path, std::string_view bytes) {
    OpenFile h(CreateFileW(to_wide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return false;
        throw Error(os_error_text(err));
    }
    if (GetFileType(h.get()) != FILE_TYPE_DISK) throw detail::not_regular_file(path);
    // Appenders take turns as in append_file, so that the last byte read is
    // still the last when the lines follow it.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    auto unlock = [&] {
        if (locked) UnlockFile(h.get(), at.Offset, at.OffsetHigh, 1, 0);
    };
    LARGE_INTEGER size{};
    char last = '\n';
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
        OVERLAPPED end{};
        const uint64_t offset = static_cast<uint64_t>(size.QuadPart) - 1;
        end.Offset = static_cast<DWORD>(offset);
        end.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (!ReadFile(h.get(), &last, 1, &n, &end)) {
            const DWORD err = GetLastError();
            unlock();
            throw Error(os_error_text(err));
        }
        if (n != 1) last = '\n';  // cut meanwhile
    }
    const std::string text = last == '\n' ? std::string(bytes) : "\n" + std::string(bytes);
    const DWORD err = write_all(h.get(), text);
    unlock();
    if (err) throw Error(os_error_text(err));
    return true;
}

bool create_new_file(const std::string& path) {
    const HANDLE h = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return false;
        throw last_os_error();
    }
    CloseHandle(h);
    return true;
}

}  // namespace tovak::win32
