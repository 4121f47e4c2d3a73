#include "backend/win32/wine_descriptors.h"

#include <windows.h>

#include "backend/entry.h"

#include <cstring>

namespace tovak::win32 {

namespace {

// Wine keeps the host's descriptors out of reach of Windows calls, so they are
// changed with the host's own system calls. Only on Linux on x86-64, whose
// call numbers these are.
bool on_wine_linux() {
    static const bool yes = [] {
#if defined(__x86_64__)
        using HostVersion = void (*)(const char**, const char**);
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        auto host_version =
            ntdll ? reinterpret_cast<HostVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_host_version"))) : nullptr;
        if (!host_version) return false;
        const char* sysname = nullptr;
        const char* release = nullptr;
        host_version(&sysname, &release);
        return sysname && std::strcmp(sysname, "Linux") == 0;
#else
        return false;
#endif
    }();
    return yes;
}

using Word = long long;  // a register; Windows' long is narrower

#if defined(__x86_64__)
Word linux_call(Word number, Word a = 0, Word b = 0, Word c = 0, Word d = 0) {
    Word result;
    register Word r10 __asm__("r10") = d;
    __asm__ volatile("syscall"
                     : "=a"(result)
                     : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
                     : "rcx", "r11", "memory");
    return result;
}
#else
Word linux_call(Word, Word = 0, Word = 0, Word = 0, Word = 0) { return -38; }
#endif

// Linux x86-64 call numbers and flags.
constexpr Word kClose = 3, kDup2 = 33, kFcntl = 72, kOpenAt = 257, kCloseRange = 436;
constexpr Word kGetFd = 1, kSetFd = 2, kDupFdCloexec = 1030, kFdCloexec = 1;
constexpr Word kAtCwd = -100, kWriteOnly = 1, kOpenCloexec = 02000000, kCloseRangeCloexec = 4;
constexpr Word kFdScanLimit = 4096;  // when the kernel cannot mark a range at once

std::mutex start_turns;

}  // namespace

// Wine's own descriptors are marked already: those left are our caller's.
void keep_caller_descriptors_from_children() {
    if (!on_wine_linux()) return;
    if (linux_call(kCloseRange, 3, ~0u, kCloseRangeCloexec) == 0) return;
    for (Word fd = 3; fd < kFdScanLimit; ++fd) {
        const Word flags = linux_call(kFcntl, fd, kGetFd);
        if (flags >= 0 && !(flags & kFdCloexec)) linux_call(kFcntl, fd, kSetFd, flags | kFdCloexec);
    }
}

ChildStderrGuard::ChildStderrGuard() : turn_(start_turns) {
    if (!on_wine_linux()) return;
    const Word null_device =
        linux_call(kOpenAt, kAtCwd, reinterpret_cast<Word>("/dev/null"), kWriteOnly | kOpenCloexec);
    if (null_device < 0) return;
    saved_ = linux_call(kFcntl, 2, kDupFdCloexec, 3);
    swapped_ = linux_call(kDup2, null_device, 2) == 2;
    linux_call(kClose, null_device);
    if (!swapped_ && saved_ >= 0) {
        linux_call(kClose, saved_);
        saved_ = -1;
    }
}

ChildStderrGuard::~ChildStderrGuard() {
    if (!swapped_) return;
    if (saved_ >= 0) {
        linux_call(kDup2, saved_, 2);
        linux_call(kClose, saved_);
    } else {
        linux_call(kClose, 2);  // it was closed before
    }
}

}  // namespace tovak::win32
