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

// Every process visible to this user; empty when the table cannot be read.
std::vector<ProcessEntry> process_table();
uint32_t current_process_id();

}  // namespace tovak::win32
