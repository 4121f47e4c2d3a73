// The process table through NtQuerySystemInformation, and ending processes through taskkill.
#include <windows.h>
#include <winternl.h>

#include <vector>

#include "backend/processes.h"
#include "backend/win32/child_process.h"
#include "backend/win32/wide.h"

namespace tovak::win32_apps {

namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

uint64_t filetime_value(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

std::string exe_path(DWORD pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return {};
    std::wstring buf(32768, L'\0');
    DWORD n = static_cast<DWORD>(buf.size());
    std::string out;
    if (QueryFullProcessImageNameW(h, 0, buf.data(), &n)) out = win32::to_utf8(buf.data(), n);
    CloseHandle(h);
    return out;
}

}  // namespace

ProcessSnapshot process_snapshot() {
    ProcessSnapshot snap;
    SYSTEM_INFO si{};
    GetSystemInfo(&si);
    snap.processor_count = si.dwNumberOfProcessors ? si.dwNumberOfProcessors : 1;
    FILETIME idle{}, kernel{}, user{};
    if (GetSystemTimes(&idle, &kernel, &user)) snap.system_time = filetime_value(kernel) + filetime_value(user);

    using QueryFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto query = ntdll ? reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")))
                       : nullptr;
    if (!query) return snap;
    std::vector<unsigned char> buf(1 << 18);
    NTSTATUS status = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        status = query(SystemProcessInformation, buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (status != kInfoLengthMismatch) break;
        buf.resize(std::max<size_t>(buf.size() * 2, needed + (1 << 16)));
    }
    if (status < 0) return snap;

    size_t offset = 0;
    for (;;) {
        auto* p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(buf.data() + offset);
        ProcessRecord r;
        r.pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
        r.parent_pid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p->InheritedFromUniqueProcessId));
        if (p->ImageName.Buffer && p->ImageName.Length)
            r.name = win32::to_utf8(p->ImageName.Buffer, p->ImageName.Length / sizeof(wchar_t));
        else if (r.pid == 0)
            r.name = "System Idle Process";
        r.working_set_bytes = p->VirtualMemoryCounters.WorkingSetSize;
        r.cpu_time = static_cast<uint64_t>(p->KernelTime.QuadPart) + static_cast<uint64_t>(p->UserTime.QuadPart);
        r.start_time = static_cast<uint64_t>(p->CreateTime.QuadPart);
        if (r.pid != 0) r.exe = exe_path(r.pid);
        snap.processes.push_back(std::move(r));
        if (p->NextEntryOffset == 0) break;
        offset += p->NextEntryOffset;
        if (offset >= buf.size()) break;
    }
    return snap;
}

bool terminate_pid(uint32_t pid) {
    wchar_t sysdir[MAX_PATH];
    UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
    std::wstring exe = (n > 0 && n < MAX_PATH) ? std::wstring(sysdir, n) + L"\\taskkill.exe" : L"taskkill.exe";
    std::wstring line = L"\"" + exe + L"\" /PID " + std::to_wstring(pid) + L" /F";

    // Its output is read and dropped, so nothing reaches our own streams.
    SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 1 << 16)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    PROCESS_INFORMATION pi{};
    BOOL ok = win32::create_process_with_std_handles(exe.c_str(), line, CREATE_NO_WINDOW, nullptr, si, pi);
    CloseHandle(write_end);
    if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
    if (!ok) {
        CloseHandle(read_end);
        return false;
    }
    for (;;) {
        char buf[4096];
        DWORD avail = 0, got = 0;
        if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
            ReadFile(read_end, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr);
            continue;
        }
        if (WaitForSingleObject(pi.hProcess, 20) != WAIT_TIMEOUT) break;
    }
    DWORD code = 1;
    if (!GetExitCodeProcess(pi.hProcess, &code)) code = 1;
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(read_end);
    return code == 0;
}

}  // namespace tovak::win32_apps
