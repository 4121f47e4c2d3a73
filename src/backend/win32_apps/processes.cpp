// The process table through NtQuerySystemInformation, and ending processes through taskkill.
#include <windows.h>
#include <winternl.h>

#include <map>
#include <vector>

#include "backend/processes.h"
#include "backend/tools.h"
#include "backend/win32/handle.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32_apps {

namespace {

constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

uint64_t filetime_value(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// `buf` is the caller's, so that one buffer serves a whole listing.
std::string exe_path(DWORD pid, std::wstring& buf) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return {};
    DWORD n = static_cast<DWORD>(buf.size());
    std::string out;
    if (QueryFullProcessImageNameW(h, 0, buf.data(), &n)) out = win32::to_utf8(buf.data(), n);
    CloseHandle(h);
    return out;
}

}  // namespace

namespace {

ProcessSnapshot read_snapshot(bool details) {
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

    std::wstring path_buf(32768, L'\0');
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
        if (details && r.pid != 0) r.exe = exe_path(r.pid, path_buf);
        snap.processes.push_back(std::move(r));
        if (p->NextEntryOffset == 0) break;
        offset += p->NextEntryOffset;
        if (offset >= buf.size()) break;
    }
    return snap;
}

}  // namespace

ProcessSnapshot process_snapshot() { return read_snapshot(true); }

ProcessSnapshot process_tree_snapshot() { return read_snapshot(false); }

namespace {

using ProcessCall = NTSTATUS(NTAPI*)(HANDLE);

// NtSuspendProcess or NtResumeProcess; null where ntdll lacks them.
ProcessCall ntdll_call(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll ? reinterpret_cast<ProcessCall>(reinterpret_cast<void*>(GetProcAddress(ntdll, name))) : nullptr;
}

}  // namespace

struct SuspendedProcesses::Held {
    std::map<uint32_t, win32::Handle> handles;
};

SuspendedProcesses::SuspendedProcesses() : held_(std::make_unique<Held>()) {}
SuspendedProcesses::~SuspendedProcesses() = default;

PidHold SuspendedProcesses::hold(uint32_t pid, uint64_t start_time) {
    if (held_->handles.count(pid)) return PidHold::held;
    if (pid == 0) return PidHold::unheld;  // the idle process: listed, but never opened
    // The rights a suspension and an end need where the system grants them;
    // the handle alone keeps the pid from passing to another process.
    constexpr DWORD kLook = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    HANDLE h = nullptr;
    for (DWORD access : {kLook | PROCESS_SUSPEND_RESUME | PROCESS_TERMINATE, kLook | PROCESS_SUSPEND_RESUME, kLook}) {
        if ((h = OpenProcess(access, FALSE, pid))) break;
        if (GetLastError() == ERROR_INVALID_PARAMETER) return PidHold::gone;  // no process has this pid
    }
    if (!h) return PidHold::unheld;
    win32::Handle handle(h);
    FILETIME created{}, exited{}, kernel{}, user{};
    if (start_time && GetProcessTimes(h, &created, &exited, &kernel, &user) && filetime_value(created) != start_time)
        return PidHold::gone;  // another process has the pid by now
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return PidHold::gone;
    held_->handles[pid].h = handle.h;
    handle.h = nullptr;
    return PidHold::held;
}

bool SuspendedProcesses::suspend(uint32_t pid) {
    static const ProcessCall suspend_call = ntdll_call("NtSuspendProcess");
    if (!suspend_call) return false;
    if (auto it = held_->handles.find(pid); it != held_->handles.end()) return suspend_call(it->second.h) >= 0;
    constexpr DWORD kAccess = PROCESS_SUSPEND_RESUME | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
    HANDLE h = OpenProcess(kAccess | PROCESS_TERMINATE, FALSE, pid);
    if (!h) h = OpenProcess(kAccess, FALSE, pid);
    if (!h) return false;
    win32::Handle handle(h);
    if (suspend_call(h) < 0) return false;
    held_->handles[pid].h = handle.h;
    handle.h = nullptr;
    return true;
}

void SuspendedProcesses::resume(uint32_t pid) {
    static const ProcessCall resume_call = ntdll_call("NtResumeProcess");
    auto it = held_->handles.find(pid);
    if (it != held_->handles.end() && resume_call) resume_call(it->second.h);
}

bool SuspendedProcesses::terminate(uint32_t pid) {
    if (!terminate_pid(pid)) return false;
    // taskkill returns once the end is requested; a held process is waited for,
    // so that nothing of the tree is still there when the kill reports.
    auto it = held_->handles.find(pid);
    if (it != held_->handles.end()) WaitForSingleObject(it->second.h, 2000);
    return true;
}

bool SuspendedProcesses::terminate_directly(uint32_t pid) {
    auto it = held_->handles.find(pid);
    if (it == held_->handles.end()) return terminate(pid);
    if (!TerminateProcess(it->second.h, 1)) return terminate(pid);  // a handle without the right to end it
    return WaitForSingleObject(it->second.h, 2000) == WAIT_OBJECT_0;
}

bool terminate_pid(uint32_t pid) {
    // taskkill's output is captured and dropped, so nothing reaches our own streams.
    try {
        return win32::run_system_tool("taskkill.exe", {"/PID", std::to_string(pid), "/F"}).exit_code == 0;
    } catch (const Error&) {
        return false;
    }
}

}  // namespace tovak::win32_apps
