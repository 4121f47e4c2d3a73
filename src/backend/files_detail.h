#pragma once
// What the two backends' file code shares (files_common.cpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// How many processors this process may run on (its affinity), at least 1.
unsigned usable_processors();
// read_folder_files' work over a listing of `count` files: `read(i, scratch)`
// for each i below it (`scratch`: a buffer of the thread's own, kept from one
// call to its next) on up to four threads (never more than
// usable_processors, and one for every 64 files), which take the listing's
// chunks in turn. The results in order. A failure ends the look: nothing
// more is read, and it is thrown once every thread has ended.
std::vector<std::optional<std::string>> read_side_by_side(
    size_t count, const std::function<std::optional<std::string>(size_t, std::string&)>& read);

}  // namespace tovak::win32::detail
