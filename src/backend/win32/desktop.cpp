#include "backend/desktop.h"
#include "backend/executable.h"

#include <windows.h>

#include <thread>

#include "backend/interrupt.h"
#include "backend/win32/child_process.h"
#include "backend/win32/console_out.h"
#include "backend/win32/interrupt_event.h"
#include "backend/win32/os_error.h"
#include "backend/win32/wide.h"
#include "support/cmdline.h"
#include "support/error.h"
#include "support/unicode.h"

namespace tovak::win32 {

namespace {

void write_all(HANDLE out, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(out, data, size, &written, nullptr) || written == 0) return;  // write errors are ignored
        data += written;
        size -= written;
    }
}

// Copies the child's pipe to our own standard stream until the pipe ends, then
// closes the read end. The child writes UTF-8 into the pipe; a console of ours
// is given it as characters, as the child would have written it there.
void relay(HANDLE read_handle, DWORD std_handle) {
    HANDLE out = GetStdHandle(std_handle);
    const bool console = is_console(out);
    Utf16Decoder decoder;
    read_pipe_chunks(read_handle, [&](const char* data, DWORD size) {
        // Written straight to the handle, so nothing is held back in a buffer. No
        // FlushFileBuffers: on a pipe it waits until our reader has read everything,
        // which deadlocks a caller that drains standard error first.
        if (console)
            write_console_units(out, decoder.feed(std::string_view(data, size)));
        else if (out && out != INVALID_HANDLE_VALUE)
            write_all(out, data, size);
        return true;
    });
    if (console) write_console_units(out, decoder.finish());
    CloseHandle(read_handle);
}

}  // namespace

CurrentDesktop current_desktop() {
    HDESK desk = GetThreadDesktop(GetCurrentThreadId());
    if (!desk) return {"unknown", false};
    wchar_t name[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, &needed)) return {"unknown", false};
    size_t len = 0;
    while (len < 256 && name[len] != L'\0') ++len;
    std::string text = to_utf8(name, len);
    return {text, desktop_isolated(text)};
}

void declare_dpi_awareness() {
    // Looked up at run time: older systems lack the call.
    using Fn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (fn) fn(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

int reexec_on_desktop(const std::string& desktop, const std::vector<std::string>& args) {
    const std::optional<std::string> exe_path = executable_path();
    if (!exe_path) throw Error("Failed to locate current tovak executable");
    const std::wstring exe = to_wide(*exe_path);

    std::string line = cmdline::quote_arg_for_reexec(*exe_path);
    for (size_t i = 1; i < args.size(); ++i) line += " " + cmdline::quote_arg_for_reexec(args[i]);

    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!create_child_pipe(out_read, out_write, true))
        throw Error("CreatePipe(stdout) failed: " + os_error_text(GetLastError()));
    if (!create_child_pipe(err_read, err_write, true)) {
        DWORD code = GetLastError();
        CloseHandle(out_read);
        CloseHandle(out_write);
        throw Error("CreatePipe(stderr) failed: " + os_error_text(code));
    }

    // The child gets TOVAK_REEXEC_DESKTOP=1 in an environment of its own; ours,
    // which other threads read, is left as it is.
    const std::wstring environment = environment_block(child_environment({{"TOVAK_REEXEC_DESKTOP", "1"}}));
    const std::wstring wdesktop = to_wide(desktop);
    std::optional<PROCESS_INFORMATION> pi = start_child({.program = exe,
                                                         .command_line = to_wide(line),
                                                         .flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                                                         .environment = environment.c_str(),
                                                         .desktop = wdesktop.c_str(),
                                                         .in = own_std_handle(STD_INPUT_HANDLE),
                                                         .out = out_write,
                                                         .err = err_write});
    const DWORD create_error = pi ? 0 : GetLastError();

    // Our copies of the write ends must go, or the relays never see the pipes end.
    CloseHandle(out_write);
    CloseHandle(err_write);
    if (!pi) {
        CloseHandle(out_read);
        CloseHandle(err_read);
        throw Error("CreateProcessW on desktop '" + desktop + "' failed: " + os_error_text_for(create_error, to_utf8(exe)));
    }

    std::thread out_relay(relay, out_read, STD_OUTPUT_HANDLE);
    std::thread err_relay(relay, err_read, STD_ERROR_HANDLE);
    HANDLE waits[2] = {pi->hProcess, interrupt_event()};
    const bool interrupted = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
    // Its pipes end with it and with what it started.
    if (interrupted) end_child_tree(pi->hProcess);
    DWORD code = 0;
    if (!GetExitCodeProcess(pi->hProcess, &code)) code = 0;
    CloseHandle(pi->hProcess);
    CloseHandle(pi->hThread);
    out_relay.join();
    err_relay.join();
    if (interrupted) throw Interrupted();
    return static_cast<int>(code);
}

}  // namespace tovak::win32
