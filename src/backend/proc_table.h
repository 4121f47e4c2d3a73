#pragma once
// A snapshot of the system's process table.
#include <cstdint>
#include <string>
#include <vector>

namespace tovak::win32 {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parent_pid = 0;
    std::string exe_name;  // file name of the executable, UTF-8 (invalid parts as U+FFFD)
};

// Every running process visible to this user (one that has exited is not
// listed, even while its parent has not yet collected it); empty when the
// table cannot be read.
std::vector<ProcessEntry> process_table();
uint32_t current_process_id();
// The process `pid` and its ancestors, nearest first, at most `limit` entries;
// the walk ends at a process whose parent is unknown or itself. Reads only
// those processes where the system allows it.
std::vector<ProcessEntry> process_ancestry(uint32_t pid, size_t limit);

}  // namespace tovak::win32
