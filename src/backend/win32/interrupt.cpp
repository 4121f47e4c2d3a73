// Ctrl-C, Ctrl-Break and the console closing reach a console handler, which
// the system runs on a thread of its own (Wine too, for a SIGINT of the Unix
// process).
#include <windows.h>

#include <thread>

#include "backend/interrupt.h"
#include "backend/win32/interrupt_event.h"

namespace tovak::win32 {

namespace {

HANDLE g_request_event = nullptr;

BOOL WINAPI on_console_control(DWORD type) {
    InterruptKind kind = InterruptKind::none;
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) kind = InterruptKind::interrupt;
    if (type == CTRL_CLOSE_EVENT) kind = InterruptKind::terminate;
    if (kind == InterruptKind::none) return FALSE;  // log-off and shut-down take their usual course
    interrupt_detail::note_request(kind);
    SetEvent(g_request_event);
    if (kind == InterruptKind::terminate) {
        // The system ends the process once this returns (within about five
        // seconds): the command gets its time here; one that has answered gets
        // to finish its run and end the process with its own exit code.
        interrupt_detail::answer_request();
        interrupt_detail::wait_for_command_end(std::chrono::milliseconds(1000));
        Sleep(500);
        return TRUE;
    }
    // Answered on a thread of ours: the system holds its console lock while
    // this runs.
    try {
        std::thread(interrupt_detail::answer_request).detach();
    } catch (const std::exception&) {
    }
    return TRUE;
}

}  // namespace

HANDLE interrupt_event() { return g_request_event; }

void install_interrupt_handlers() {
    if (g_request_event) return;
    g_request_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_request_event) return;
    if (!SetConsoleCtrlHandler(on_console_control, TRUE)) {
        CloseHandle(g_request_event);
        g_request_event = nullptr;
    }
}

namespace interrupt_detail {

void end_process_now(int code) {
    // Not ExitProcess: the command's thread may hold locks that ending it
    // the orderly way would wait for.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

void forget_request() {
    if (g_request_event) ResetEvent(g_request_event);
}

}  // namespace interrupt_detail

}  // namespace tovak::win32
