#pragma once
// The bound on what a child process may write into our memory: each output
// stream of a child whose output is captured is held up to the same bound as
// an input file. A child that writes more (a tool gone wrong, a program that
// prints without end) is ended together with what it started, and the command
// fails naming it, rather than this process growing until it dies.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "backend/files.h"
#include "support/error.h"

namespace tovak::win32 {

inline constexpr size_t kMaxChildOutputBytes = kMaxInputFileBytes;

// How long the output of a tool that has exited is still read. A process it
// left running in the background (adb starting its server) may hold the pipes
// for as long as it lives: what has arrived by then is the tool's output, and
// that process is not waited for.
inline constexpr std::chrono::milliseconds kOutputAfterExit{500};

enum class OutputStream { out, err };

// Appends `data` to `held` while `held` stays within kMaxChildOutputBytes;
// false when the data passes the bound, `held` then holding exactly the
// bound's worth of the first bytes.
bool append_within_bound(std::string& held, std::string_view data);

// "'<program>' printed more than 64 MB on standard output and was stopped;
// send its output to a file instead" ("standard error" for that stream).
Error output_bound_error(const std::string& program, OutputStream stream);

}  // namespace tovak::win32
