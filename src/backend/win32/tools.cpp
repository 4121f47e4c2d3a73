#include "backend/tools.h"

#include <windows.h>

#include <thread>

#include "backend/win32/child_process.h"
#include "backend/win32/handle.h"
#include "backend/win32/platform_error.h"
#include "backend/win32/wide.h"
#include "backend/user_env.h"
#include "support/cmdline.h"

namespace tovak::win32 {

namespace {

std::string read_all(HANDLE pipe) {
    std::string out;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
}

std::wstring system_folder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(buf, n);
}

// Starts `path` with `args` and the given creation flags, standard input on the
// null device and both output streams captured, and waits for it.
ToolResult run_captured(const std::string& path, const std::vector<std::string>& args, DWORD flags) {
    std::wstring cmdline = to_wide(cmdline::windows_command_line(path, args));
    std::wstring app = to_wide(path);

    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    Handle out_read, out_write, err_read, err_write, null_in;
    if (!CreatePipe(&out_read.h, &out_write.h, &sa, 0) || !CreatePipe(&err_read.h, &err_write.h, &sa, 0))
        throw last_platform_error();
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    null_in.h = open_null_device(GENERIC_READ);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h == INVALID_HANDLE_VALUE ? nullptr : null_in.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    PROCESS_INFORMATION pi{};
    // Only the three standard handles go to the tool, so that no other handle of
    // this process (such as the pipe our own caller reads) is held open by it.
    if (!create_process_with_std_handles(app.c_str(), cmdline, flags, nullptr, si, pi))
        throw last_platform_error();
    Handle process, thread;
    process.h = pi.hProcess;
    thread.h = pi.hThread;
    // Our copies of the write ends must go, or the reads never see the end.
    out_write.reset();
    err_write.reset();
    null_in.reset();

    ToolResult result;
    std::thread err_reader([&] { result.err = read_all(err_read.h); });
    result.out = read_all(out_read.h);
    err_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace

ToolResult run_system_tool(const std::string& program, const std::vector<std::string>& args) {
    // The tool is taken from the system folder, never from the current folder or PATH.
    return run_captured(to_utf8(system_folder()) + "\\" + program, args, CREATE_NO_WINDOW);
}

ToolResult run_tool(const std::string& path, const std::vector<std::string>& args) {
    return run_captured(path, args, 0);
}

std::optional<std::string> find_on_path(const std::string& name) {
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return std::nullopt;
    const std::string path = env_var("PATH").value_or("");
    std::vector<std::string> exts;
    const std::string pathext = env_var("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    for (size_t start = 0;;) {
        size_t end = pathext.find(';', start);
        std::string ext = pathext.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!ext.empty()) exts.push_back(ext);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto is_file = [](const std::string& p) {
        DWORD attrs = GetFileAttributesW(to_wide(p).c_str());
        return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
    };
    const bool has_ext = name.find('.') != std::string::npos;
    for (size_t start = 0;;) {
        size_t end = path.find(';', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty()) {
            std::string base = dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "\\") + name;
            if (has_ext && is_file(base)) return base;
            for (const auto& ext : exts)
                if (is_file(base + ext)) return base + ext;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace tovak::win32
