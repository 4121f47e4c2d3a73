// The post-reboot queue's system calls on Windows.
#include "backend/resume_host.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <memory>
#include <string_view>

#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/error.h"

namespace tovak::win32 {

namespace {

// Where a tool is looked up: PATH as it stands, even with a folder name that
// is not valid Unicode, as a start of the tool would see it.
std::wstring tool_search_path() { return environment_value(child_environment({}), L"PATH"); }

// Standard input for a child, written by a thread that owns this feed.
struct InputFeed {
    HANDLE pipe;
    std::string data;
};

DWORD WINAPI write_input(void* param) {
    std::unique_ptr<InputFeed> feed(static_cast<InputFeed*>(param));
    std::string_view left = feed->data;
    while (!left.empty()) {
        DWORD done = 0;
        const DWORD chunk = left.size() > 65536 ? 65536 : static_cast<DWORD>(left.size());
        if (!WriteFile(feed->pipe, left.data(), chunk, &done, nullptr)) break;
        left.remove_prefix(done);
    }
    CloseHandle(feed->pipe);  // the child sees the end of its input
    return 0;
}

}  // namespace

TaskProcessResult run_task_process(const std::vector<std::string>& argv, const TaskProcessOptions& options) {
    TaskProcessResult result;
    const std::vector<std::wstring> environment = child_environment(options.env);
    std::optional<std::wstring> program =
        argv.empty() ? std::nullopt : find_program_to_start(argv[0], environment_value(environment, L"PATH"));
    if (!program) {
        result.start_error = argv.empty() ? "program not found" : "program '" + argv[0] + "' not found";
        return result;
    }
    const std::wstring block = environment_block(environment);

    Handle in_read, in_write, out_write, err_write;
    CapturedPipe out, err;
    out_write.h = out.create();
    err_write.h = err.create();
    if (options.input && !create_child_pipe(in_write.h, in_read.h, false)) {
        result.start_error = os_error_text(GetLastError());
        return result;
    }
    if (!out_write.h || !err_write.h) {
        result.start_error = os_error_text(GetLastError());
        return result;
    }
    // The process starts suspended and joins a job of its own before it runs,
    // so that a time-out, a stop request or (with end_with_caller) this
    // program's end while it runs ends everything it started as well.
    ChildJob job(options.end_with_caller);
    // No console window: a console program started by a program without a
    // console of its own (a detached prefetch, the logon runner) would
    // otherwise get a new, visible one, which takes the focus.
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW;
    flags |= job.start_flags();
    const std::wstring wcwd = to_wide(options.cwd);
    // Agent launchers are mostly batch files that hand their arguments on with
    // %*: the prompt (its header holds "|") reaches the agent as written.
    std::optional<PROCESS_INFORMATION> pi;
    try {
        pi = start_child({.program = *program,
                          .args = std::vector<std::string>(argv.begin() + 1, argv.end()),
                          .flags = flags,
                          .cwd = wcwd.empty() ? nullptr : wcwd.c_str(),
                          .environment = block.c_str(),
                          .in = in_read.h,
                          .out = out_write.h,
                          .err = err_write.h});
    } catch (const Error& e) {
        result.start_error = e.message();
        return result;
    }
    if (!pi) {
        result.start_error = os_error_text(GetLastError());
        return result;
    }
    result.started = true;
    Handle process(pi->hProcess), thread(pi->hThread);
    const ULONGLONG started_at = GetTickCount64();
    job.adopt(process.h, thread.h);
    out_write.reset();
    err_write.reset();
    in_read.reset();
    out.start();
    err.start();
    // The input goes in from a thread of its own: a child that does not read it
    // must not keep us from watching the clock.
    Handle writer;
    if (options.input) {
        auto* feed = new InputFeed{in_write.h, *options.input};
        in_write.h = nullptr;  // the thread closes it
        writer.h = CreateThread(nullptr, 0, write_input, feed, 0, nullptr);
        if (!writer.h) {
            CloseHandle(feed->pipe);
            delete feed;
        }
    }
    DWORD wait_ms = INFINITE;
    if (options.time_limit_ms) {
        const ULONGLONG spent = GetTickCount64() - started_at;
        wait_ms = spent >= *options.time_limit_ms ? 0 : static_cast<DWORD>(*options.time_limit_ms - spent);
    }
    // Everything it started goes with it when it is ended.
    auto end_all = [&] { job.end(process.h); };
    const ChildWait waited = wait_for_child(process.h, wait_ms, {&out, &err});
    if (waited == ChildWait::time_up) {
        end_all();
        result.timed_out = true;
    } else if (waited == ChildWait::output_full) {
        end_all();
    } else if (waited == ChildWait::interrupted) {
        end_all();
        result.interrupted = true;
    } else if (waited != ChildWait::exited) {
        result.started = false;
        result.start_error = os_error_text(GetLastError());
    }
    // A writer still blocked (a process outside the job holds the pipe) is
    // cancelled; one that never ends is left behind with its own data.
    for (int tries = 0; writer.h && tries < 10 && WaitForSingleObject(writer.h, 200) == WAIT_TIMEOUT; ++tries)
        CancelSynchronousIo(writer.h);
    if (!result.started) return result;
    if (waited != ChildWait::output_full) {
        // A process the task started may hold the pipes: take what has arrived
        // (at a stop request, without keeping the caller long).
        result.out = out.finish(result.interrupted ? 200 : 2000);
        result.err = err.finish(200);
    }
    if ((result.overflowed = overflowed(out, err))) {
        if (waited != ChildWait::output_full && !result.interrupted) end_all();
        result.out = {};
        result.err = {};
        return result;
    }
    if (result.timed_out || result.interrupted) return result;
    // Ended on its own: what it started lives on, as any program's would.
    job.let_go();
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int32_t>(code);
    return result;
}

std::optional<int> run_tool_quiet(const std::string& program, const std::vector<std::string>& args) {
    std::optional<std::wstring> path = find_program_to_start(program, tool_search_path());
    if (!path) return std::nullopt;
    std::optional<PROCESS_INFORMATION> pi =
        start_child({.program = *path, .args = args, .flags = CREATE_NO_WINDOW});
    if (!pi) return std::nullopt;
    Handle process(pi->hProcess), thread(pi->hThread);
    if (WaitForSingleObject(process.h, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return std::nullopt;
    return static_cast<int>(code);
}

std::optional<std::pair<int, std::string>> run_tool_output(const std::string& program,
                                                           const std::vector<std::string>& args) {
    std::optional<std::wstring> path = find_program_to_start(program, tool_search_path());
    if (!path) return std::nullopt;
    Handle out_write;
    CapturedPipe out;
    out_write.h = out.create();
    if (!out_write.h) return std::nullopt;
    std::optional<PROCESS_INFORMATION> pi =
        start_child({.program = *path, .args = args, .flags = CREATE_NO_WINDOW, .out = out_write.h});
    if (!pi) return std::nullopt;
    Handle process(pi->hProcess), thread(pi->hThread);
    out_write.reset();
    out.start();
    const ChildWait waited = wait_for_child(process.h, INFINITE, {&out}, false);
    if (waited == ChildWait::output_full) end_child_tree(process.h);
    if (waited != ChildWait::exited) return std::nullopt;
    std::string text = out.finish(500);
    if (out.full()) {
        end_child_tree(process.h);
        return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process.h, &code)) return std::nullopt;
    return std::make_pair(static_cast<int>(code), std::move(text));
}

std::optional<std::string> computer_dns_name() {
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return std::nullopt;
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return std::nullopt;
    buf.resize(n);
    if (buf.empty()) return std::nullopt;
    return to_utf8(buf);
}

bool tcp_connects(const std::string& ipv4, uint16_t port, uint32_t timeout_ms) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
    bool ok = false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    SOCKET s = INVALID_SOCKET;
    if (inet_pton(AF_INET, ipv4.c_str(), &addr.sin_addr) == 1) s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        u_long nonblocking = 1;
        ioctlsocket(s, FIONBIO, &nonblocking);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            ok = true;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>((timeout_ms % 1000) * 1000)};
            ok = select(0, nullptr, &writable, &failed, &tv) > 0 && FD_ISSET(s, &writable);
        }
        closesocket(s);
    }
    WSACleanup();
    return ok;
}

}  // namespace tovak::win32
