#pragma once
// What the two backends' file code shares (files_common.cpp).
#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "support/error.h"

namespace tovak::win32::detail {

// The file a replacement of `path` renames onto: the final target when `path`
// is a symbolic link, else `path` itself.
std::string replacement_target(const std::string& path);
// The temporary sibling of a replacement of `target`: for a writer that holds
// the lock, the one name all such writers share in turn; else a name that no
// other replacement uses at the same time, in this process (a count is added
// after the first) or any other (the process id).
std::string temp_name(const std::string& target, bool locked);
// The errors of a reader that finds no regular file, or one over its bound.
Error not_regular_file(const std::string& path);
Error file_too_large(const std::string& path, uint64_t max_bytes);
// A lock file's list of files (FileLock::note) longer than this was not
// written by this program and is passed over.
constexpr size_t kLongestList = 1 << 20;

}  // namespace tovak::win32::detail
