#pragma once
// Stopping a running command midway, as its users do: Ctrl-C at a terminal
// signals the whole foreground group; a service manager or `kill` signals the
// command's own pid alone. Shared by the command-line and the Wine tests.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "process.h"

namespace tovak::test {

enum class StopTo { pid, group };

const char* signal_name(int signal);
const char* stop_to_name(StopTo to);

// Waits up to `ready_limit` for `ready` (the command is midway), sends
// `signal` to the command's pid or group, and waits up to `end_limit` for its
// end. When `ready` never holds the test fails and the command is ended.
ProcessResult stop_when(Subprocess& command, const std::function<bool()>& ready, int signal, StopTo to,
                        std::chrono::milliseconds ready_limit = 30s, std::chrono::milliseconds end_limit = 30s);

// The one JSON document of a command's output (CRLF or LF): a test failure,
// and null, when the output holds none, or more than one.
nlohmann::json one_document(const std::string& out);

// The processes whose environment holds `entry` ("NAME=value"): a command and
// everything it started, told apart from other tests' by a variable of its own.
std::vector<long> processes_with_env(const std::string& entry);

}  // namespace tovak::test
