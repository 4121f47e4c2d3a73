#include "backend/files.h"

#include <windows.h>

#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"

namespace tovak::win32 {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes the handle and releases a whole-file lock taken through it.
class LockedHandle {
public:
    explicit LockedHandle(HANDLE h) : h_(h) {}
    ~LockedHandle() {
        if (h_ == INVALID_HANDLE_VALUE) return;
        if (locked_) UnlockFile(h_, 0, 0, MAXDWORD, MAXDWORD);
        CloseHandle(h_);
    }
    LockedHandle(const LockedHandle&) = delete;
    LockedHandle& operator=(const LockedHandle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return h_; }
    void lock(bool exclusive) {
        OVERLAPPED ov{};
        if (!LockFileEx(h_, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &ov)) throw last_os_error();
        locked_ = true;
    }

private:
    HANDLE h_;
    bool locked_ = false;
};

void write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) throw last_os_error();
        bytes.remove_prefix(written);
    }
}

}  // namespace

std::string read_file_locked(const std::string& path) {
    LockedHandle h(CreateFileW(to_wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throw last_os_error();
    h.lock(false);
    std::string out;
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) throw last_os_error();
        if (n == 0) break;
        out.append(buf, n);
    }
    return out;
}

void write_file_locked(const std::string& path, std::string_view bytes, const std::string& open_context) {
    LockedHandle h(CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throw open_context.empty() ? last_os_error() : Error::wrap(last_os_error(), open_context);
    h.lock(true);
    FILE_END_OF_FILE_INFO eof{};
    if (!SetFileInformationByHandle(h.get(), FileEndOfFileInfo, &eof, sizeof eof)) throw last_os_error();
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h.get(), zero, nullptr, FILE_BEGIN)) throw last_os_error();
    write_all(h.get(), bytes);
    if (!FlushFileBuffers(h.get())) throw last_os_error();
}

void append_file(const std::string& path, std::string_view bytes) {
    // Without FILE_WRITE_DATA every WriteFile lands at the end of the file. Wine
    // does not make that atomic between processes (it seeks, then writes), so
    // appenders also take turns through a lock on one byte far beyond any
    // content: readers of the log are never blocked by it. FILE_READ_DATA is
    // there because LockFileEx needs read or write access.
    LockedHandle h(CreateFileW(to_wide(path).c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE, kShareAll,
                               nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) throw last_os_error();
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    const bool locked = LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
    try {
        write_all(h.get(), bytes);
    } catch (...) {
        if (locked) UnlockFile(h.get(), at.Offset, at.OffsetHigh, 1, 0);
        throw;
    }
    if (locked) UnlockFile(h.get(), at.Offset, at.OffsetHigh, 1, 0);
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
