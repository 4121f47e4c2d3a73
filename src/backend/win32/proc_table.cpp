#include "backend/proc_table.h"

#include <windows.h>
#include <tlhelp32.h>

#include "backend/win32/wide.h"

namespace tovak::win32 {

std::vector<ProcessEntry> process_table() {
    std::vector<ProcessEntry> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return out;
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
        out.push_back({pe.th32ProcessID, pe.th32ParentProcessID, to_utf8(pe.szExeFile)});
    }
    CloseHandle(snap);
    return out;
}

uint32_t current_process_id() { return GetCurrentProcessId(); }

std::vector<ProcessEntry> process_ancestry(uint32_t pid, size_t limit) {
    // One snapshot holds every process; the chain is picked out of it.
    const std::vector<ProcessEntry> table = process_table();
    std::vector<ProcessEntry> out;
    while (out.size() < limit) {
        const ProcessEntry* found = nullptr;
        for (const auto& p : table) {
            if (p.pid == pid) {
                found = &p;
                break;
            }
        }
        if (!found) break;
        out.push_back(*found);
        if (found->parent_pid == found->pid) break;
        pid = found->parent_pid;
    }
    return out;
}

}  // namespace tovak::win32
