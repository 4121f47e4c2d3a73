#pragma once
// A stand-in `adb` that behaves like the real one where it matters to tovak:
// - the words after "shell" or "exec-out" are joined with single spaces and the
//   line is run by a POSIX shell, as the phone runs it; every phone tool (input,
//   am, monkey, touch, reboot ...) is a recorder there, so a line that a shell
//   splits into more commands or words than intended shows in the log;
// - each call, host or phone, is answered from the cases a test scripts, and an
//   unscripted call fails (exit 1) as adb and the phone's shell do for unknown
//   commands;
// - a call may hang, as adb does when the phone or its server stops answering,
//   and `input` notes what it types as the phone's `input` would.
// The linux build runs a shell script; under Wine the Windows stand-in
// (tests/fixtures/fixture_adb.cpp) reads the same case files and writes the same logs.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tovak::test {

using AdbCall = std::vector<std::string>;

class FakeAdb {
public:
    // Installs the stand-in at `program` (its cases, logs and the phone's working
    // folder sit beside it): the shell script, or a copy of `windows_exe` when given.
    explicit FakeAdb(std::filesystem::path program, const std::filesystem::path& windows_exe = {});

    const std::filesystem::path& program() const { return program_; }

    // The answer to one call: for a host command its arguments as adb receives them
    // ("-s", serial, "devices" ...); for a phone command the "-s" pair, "shell" or
    // "exec-out", then the words that the phone's shell made of the line. With
    // `once` the case answers one call and later cases take over. Exact cases are
    // tried before prefix cases, each kind in the order added.
    void answer(const AdbCall& call, const std::string& out, int code = 0, const std::string& err = "",
                bool once = false);
    // Every call whose words begin with `prefix` succeeds with `out`.
    void answer_prefix(const AdbCall& prefix, const std::string& out = "");
    // The call prints `out` and then never finishes, as an adb whose phone or
    // server stopped answering; it sleeps until it is ended (two minutes at most).
    // With `forks` it first leaves two processes behind, as `answer_forking`.
    void hang(const AdbCall& call, const std::string& out = "", bool forks = false);
    // The call is answered, and leaves two processes running in the background
    // (two minutes at most), with no hold on adb's output: a background job,
    // which ignores Ctrl-C as a shell's background jobs do, and a daemon in a
    // session of its own whose parent has exited. The shell script only.
    void answer_forking(const AdbCall& call, const std::string& out);
    // The call is answered, and leaves a server running in the background with
    // adb's standard output and error, as real adb starts its own the first
    // time: it holds them until stop_server (two minutes at most).
    void answer_starting_server(const AdbCall& call, const std::string& out, const std::string& err = "");
    bool server_started() const;
    // Tells the server to stop; true when it answers within `within`, that is,
    // it was still running.
    bool stop_server(std::chrono::milliseconds within) const;

    // What reached the phone's focused field: each `input text` as the phone's
    // `input` reads it ("%s" is a space), a line break for each Enter key.
    std::string typed() const;
    // The process id of the last run that hung (0 when none did).
    int hung_pid() const;

    // The calls in order: a host command as its arguments, a phone shell line as
    // one entry per command that the phone's shell ran.
    std::vector<AdbCall> calls() const;
    // The runs of adb, with the arguments exactly as received.
    std::vector<AdbCall> host_calls() const;
    bool called(const AdbCall& call) const;
    // Files the phone's shell left in its working folder (say, by a redirection).
    std::vector<std::string> phone_files() const;

private:
    void add_case(const AdbCall& call, const std::string& out, int code, const std::string& err, bool once,
                  bool prefix, bool hang = false, bool server = false, bool forks = false);

    std::filesystem::path program_;
    int cases_ = 0;
};

}  // namespace tovak::test
