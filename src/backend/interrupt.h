#pragma once
// Requests to stop: Ctrl-C, Ctrl-Break and the console closing on Windows;
// SIGINT, SIGTERM and SIGHUP elsewhere. Once the handlers are installed such a
// request no longer ends the process where it stands, which would leave the
// programs a command waits for running and print nothing. It is noted instead:
// the waits of a command (for a program it started, a tool, a window, a page)
// see it, end what the command started and throw Interrupted, and the runner
// reports that error and exits with kInterruptedExitCode; a command whose work
// completed all the same reports its own result. A command that has
// not reported kInterruptGrace after the request (it was busy in something
// that does not watch for one) is reported from the handler's side, and the
// process ends there.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "support/error.h"
#include "support/json.h"

namespace tovak::win32 {

// `terminate`: the console closing, SIGTERM or SIGHUP, which end a REPL too;
// `interrupt`: Ctrl-C, Ctrl-Break or SIGINT, which end only the command.
enum class InterruptKind { none = 0, interrupt = 1, terminate = 2 };

inline constexpr int kInterruptedExitCode = 130;
inline constexpr std::chrono::milliseconds kInterruptGrace{3000};

// What a wait throws once a request has come. The runner reports "Interrupted"
// whatever a handler made of it (a cause wrapped in a context).
class Interrupted : public Error {
public:
    Interrupted() : Error("Interrupted") {}
};

// What a command that runs until it is stopped (a server, a watch loop) throws
// once a request has ended it and it has let go of what it holds: it has done
// its job. The runner reports a success: `result` as the command's document,
// or nothing when the command printed its own at start-up (a server's).
class StoppedOnRequest : public std::exception {
public:
    explicit StoppedOnRequest(std::optional<Json> result = std::nullopt) : result(std::move(result)) {}
    const char* what() const noexcept override { return "Stopped on request"; }
    std::optional<Json> result;
};

// While it lives, `wake` is called (on the thread that answers requests) at
// each request, and at once when one has come already: for a command blocked
// where no request reaches it (a server's accept). `wake` must return promptly.
class WakeOnRequest {
public:
    explicit WakeOnRequest(std::function<void()> wake);
    // Once it returns, `wake` is not running and never runs again.
    ~WakeOnRequest();
    WakeOnRequest(const WakeOnRequest&) = delete;
    WakeOnRequest& operator=(const WakeOnRequest&) = delete;

private:
    uint64_t id_;
};

// Installs the handlers for the rest of the process (once, from the entry,
// before a command runs). A signal that this process was started with
// ignored stays ignored. Does nothing where the means are missing: the
// requests then keep their usual effect.
void install_interrupt_handlers();

// The strongest request since the start or since clear_interrupt.
InterruptKind interrupt_requested();
// Forgets an interrupt that has been answered, before the REPL's next
// command; a request to terminate stays.
void clear_interrupt();

// Throws Interrupted when a request has come.
void throw_if_interrupted();
// Sleeps for `duration`; throws Interrupted as soon as a request comes.
void sleep_unless_interrupted(std::chrono::milliseconds duration);

// The report of one command, printed once: by the runner, which claims it when
// the command has ended, or else by `last_resort` on the handler's side, when
// a request has not been answered within kInterruptGrace; the process then ends
// with kInterruptedExitCode. `last_resort` runs on another thread while the
// command's thread is still inside the run that made this object.
class CommandReport {
public:
    explicit CommandReport(std::function<void()> last_resort);
    ~CommandReport();
    CommandReport(const CommandReport&) = delete;
    CommandReport& operator=(const CommandReport&) = delete;
    // The runner prints the report. Blocks while the last resort is printing
    // it (the process ends then).
    void claim();
};

namespace interrupt_detail {
// For the platform's handlers. Notes a request; safe in a signal handler.
void note_request(InterruptKind kind);
// Wakes the sleepers and, while a command runs, waits up to kInterruptGrace for
// its report; prints it with the last resort and ends the process when none came.
void answer_request();
// Waits up to `limit` until no command runs: for a handler whose return ends
// the process, so that a command that has answered finishes its run (its
// record, its history) and ends the process with its own exit code.
void wait_for_command_end(std::chrono::milliseconds limit);
// Ends the process at once with `code`.
[[noreturn]] void end_process_now(int code);
// Takes back what the platform set for a request that clear_interrupt forgets.
void forget_request();
}  // namespace interrupt_detail

}  // namespace tovak::win32
