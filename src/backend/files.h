#pragma once
// Whole-file access that other processes may share: reads under a shared lock,
// rewrites under an exclusive lock, appends of one record in one write.
// Paths are UTF-8. Failures throw tovak::Error with the system's message
// ("No such file or directory (os error 2)").
#include <string>
#include <string_view>

namespace tovak::win32 {

// The whole content, read under a shared whole-file lock (waits for writers).
std::string read_file_locked(const std::string& path);

// Replaces the content with `bytes`: opens without truncating (creating the
// file when missing), waits for an exclusive whole-file lock, truncates, writes
// in one piece and flushes to disk. An open failure is reported as
// `open_context` over the system's error (the system's error alone when empty).
void write_file_locked(const std::string& path, std::string_view bytes, const std::string& open_context);

// Appends `bytes` with one write to a file opened in append mode (created when
// missing), so concurrent appenders never interleave within a record.
void append_file(const std::string& path, std::string_view bytes);

// Creates an empty file only when nothing exists at `path` yet. False when the
// path is taken; other failures throw.
bool create_new_file(const std::string& path);

}  // namespace tovak::win32
