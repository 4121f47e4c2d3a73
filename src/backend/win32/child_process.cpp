#include "backend/win32/child_process.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <mutex>
#include <vector>

#include "backend/processes.h"
#include "backend/win32/handle.h"
#include "backend/win32/interrupt_event.h"
#include "backend/win32/wide.h"
#include "backend/win32/wine_descriptors.h"
#include "support/cmdline.h"
#include "support/error.h"
#include "support/search_path.h"

namespace tovak::win32 {

namespace {

bool is_file(const std::wstring& path) {
    DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool has_extension(const std::wstring& name) {
    size_t slash = name.find_last_of(L"\\/:");
    size_t dot = name.find_last_of(L'.');
    return dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
}

}  // namespace

std::wstring system_folder(bool windows_folder) {
    wchar_t buf[MAX_PATH];
    UINT n = windows_folder ? GetWindowsDirectoryW(buf, MAX_PATH) : GetSystemDirectoryW(buf, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buf, n) : std::wstring();
}

std::optional<std::wstring> find_program_to_start(const std::string& program, const std::wstring& path) {
    std::wstring name = to_wide(program);
    if (name.empty()) return std::nullopt;
    if (name.find_first_of(L"\\/:") != std::wstring::npos) {
        if (!has_extension(name) && !is_file(name) && is_file(name + L".exe")) return name + L".exe";
        return name;  // the start reports what is wrong with the path
    }
    if (!has_extension(name)) name += L".exe";
    std::vector<std::wstring> dirs{system_folder(), system_folder(true)};
    for (const std::string& dir : split_search_list(to_utf8(path), ';', true)) dirs.push_back(to_wide(dir));
    for (std::wstring dir : dirs) {
        if (dir.empty()) continue;
        if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
        if (is_file(dir + name)) return dir + name;
    }
    return std::nullopt;
}

namespace {

// An inheritable handle on the null device ("NUL") with `access`
// (GENERIC_READ or GENERIC_WRITE); null when it cannot be opened.
HANDLE open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE h = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

// CreateProcessW with STARTF_USESTDHANDLES and the three handles of `si` as the
// only inherited handles. Returns FALSE with the last error set on failure.
BOOL create_process_with_std_handles(const wchar_t* application, std::wstring& command_line, DWORD flags,
                                     const wchar_t* cwd, STARTUPINFOW& si, PROCESS_INFORMATION& pi,
                                     const wchar_t* environment) {
    void* env = const_cast<wchar_t*>(environment);
    // Inheritable duplicates of the standard handles: the originals may not be
    // inheritable, and a handle list may only name inheritable handles.
    HANDLE self = GetCurrentProcess();
    HANDLE* slots[3] = {&si.hStdInput, &si.hStdOutput, &si.hStdError};
    std::vector<HANDLE> originals, dups;
    for (HANDLE* slot : slots) {
        HANDLE h = *slot;
        if (!h || h == INVALID_HANDLE_VALUE) {
            *slot = nullptr;
            continue;
        }
        HANDLE dup = nullptr;
        for (size_t i = 0; i < originals.size(); ++i)
            if (originals[i] == h) dup = dups[i];
        if (!dup) {
            if (!DuplicateHandle(self, h, self, &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
                *slot = nullptr;
                continue;
            }
            originals.push_back(h);
            dups.push_back(dup);
        }
        *slot = dup;
    }
    si.dwFlags |= STARTF_USESTDHANDLES;

    STARTUPINFOEXW six{};
    six.StartupInfo = si;
    six.StartupInfo.cb = sizeof six;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> buf(size ? size : 1);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf.data());
    bool have_list = !dups.empty() && size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                     UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, dups.data(),
                                               dups.size() * sizeof(HANDLE), nullptr, nullptr);
    BOOL ok;
    DWORD err = 0;
    if (have_list) {
        six.lpAttributeList = list;
        ok = CreateProcessW(application, command_line.data(), nullptr, nullptr, TRUE, flags | EXTENDED_STARTUPINFO_PRESENT,
                            env, cwd, &six.StartupInfo, &pi);
        err = ok ? 0 : GetLastError();
        DeleteProcThreadAttributeList(list);
    } else {
        ok = CreateProcessW(application, command_line.data(), nullptr, nullptr, !dups.empty(), flags, env, cwd, &si,
                            &pi);
        err = ok ? 0 : GetLastError();
    }
    for (HANDLE d : dups) CloseHandle(d);
    for (size_t i = 0; i < 3; ++i) *slots[i] = nullptr;  // the duplicates are closed
    SetLastError(err);
    return ok;
}

struct Command {
    std::wstring application;  // empty: the system takes the program from the line
    std::wstring line;
};

// "'C:\tools\adb.cmd' is a batch file, which cannot be given an argument
// holding '%' safely (...): install the program itself (adb.exe) in its place".
Error batch_expansion_error(const std::string& script, char c) {
    std::string name = script.substr(script.find_last_of("\\/:") + 1);
    name = name.substr(0, name.find_last_not_of(". ") + 1);  // "go.cmd. " runs go.cmd
    name = name.substr(0, name.find_last_of('.'));
    return Error("'" + script + "' is a batch file, which cannot be given an argument holding '" + std::string(1, c) +
                 "' safely (the command interpreter expands it, inside quotes too): install the program itself (" +
                 name + ".exe) in its place");
}

// The command interpreter would act on & | < > % and the like in a batch
// file's arguments, whichever program started it: it is started here, with the
// arguments escaped, rather than left to CreateProcess.
Command command_of(const ChildStart& start) {
    const std::string program = to_utf8(start.program);
    if (cmdline::is_batch_file(program)) {
        if (std::optional<char> c = start.command_line ? std::nullopt : cmdline::batch_expansion_in(start.args))
            throw batch_expansion_error(program, *c);
        std::optional<std::string> tail;
        if (!start.command_line) tail = cmdline::batch_command_tail_escaped(program, start.args);
        if (!tail) throw Error("batch file arguments are invalid");
        std::wstring interpreter = system_folder() + L"\\cmd.exe";
        return {interpreter, L"\"" + interpreter + L"\" /e:ON /v:OFF /d /c " + to_wide(*tail)};
    }
    return {start.by_name ? std::wstring() : start.program,
            start.command_line ? *start.command_line : to_wide(cmdline::windows_command_line(program, start.args))};
}

}  // namespace

std::optional<PROCESS_INFORMATION> start_child(const ChildStart& start) {
    Command command = command_of(start);
    // The null device is opened once per direction and shared by the streams
    // that need it; it is ours to close once the child holds its copies.
    Handle null_in, null_out;
    auto stream = [](HANDLE h, Handle& null_device, DWORD access) -> HANDLE {
        if (h) return h;
        if (!null_device.h) null_device.h = open_null_device(access);
        return null_device.h;
    };
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.lpDesktop = const_cast<wchar_t*>(start.desktop);
    si.hStdInput = stream(start.in, null_in, GENERIC_READ);
    si.hStdOutput = stream(start.out, null_out, GENERIC_WRITE);
    si.hStdError = stream(start.err, null_out, GENERIC_WRITE);
    PROCESS_INFORMATION pi{};
    BOOL started;
    {
        ChildStderrGuard guard;
        started = create_process_with_std_handles(command.application.empty() ? nullptr : command.application.c_str(),
                                                  command.line, start.flags, start.cwd, si, pi, start.environment);
    }
    if (!started) {
        const DWORD err = GetLastError();
        null_in.reset();
        null_out.reset();
        SetLastError(err);
        return std::nullopt;
    }
    return pi;
}

HANDLE own_std_handle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h ? h : INVALID_HANDLE_VALUE;
}

bool create_child_pipe(HANDLE& ours, HANDLE& childs, bool child_writes, DWORD size) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, size)) return false;
    ours = child_writes ? read_end : write_end;
    childs = child_writes ? write_end : read_end;
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void read_pipe_chunks(HANDLE pipe, const std::function<bool(const char* data, DWORD size)>& sink) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) || got == 0) break;
        if (!sink(buf.data(), got)) break;
    }
}

struct CapturedPipe::State {
    HANDLE read_end = nullptr;
    HANDLE full_event = nullptr;  // manual reset
    std::atomic<bool> full = false;
    std::mutex mutex;
    std::string data;
    ~State() {
        if (read_end) CloseHandle(read_end);
        if (full_event) CloseHandle(full_event);
    }
};

// Reads what is waiting in the pipe now, within the bound: no more than was
// there when it looked, so that neither a read blocks nor a writer that goes on
// keeps it reading.
void CapturedPipe::take_waiting(State& s) {
    DWORD waiting = 0;
    if (!PeekNamedPipe(s.read_end, nullptr, 0, nullptr, &waiting, nullptr)) return;
    std::vector<char> buf(1 << 16);
    while (waiting > 0 && !s.full) {
        DWORD got = 0;
        const DWORD want = std::min<DWORD>(waiting, static_cast<DWORD>(buf.size()));
        if (!ReadFile(s.read_end, buf.data(), want, &got, nullptr) || got == 0) return;
        waiting -= std::min(waiting, got);
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!append_within_bound(s.data, std::string_view(buf.data(), got))) {
            s.full = true;
            SetEvent(s.full_event);
        }
    }
}

DWORD WINAPI CapturedPipe::read_thread(void* param) {
    std::unique_ptr<std::shared_ptr<State>> owner(static_cast<std::shared_ptr<State>*>(param));
    State& s = **owner;
    read_pipe_chunks(s.read_end, [&](const char* data, DWORD size) {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (append_within_bound(s.data, std::string_view(data, size))) return true;
        // Nothing more is read: the child blocks on the pipe until the caller,
        // woken by the event, ends it.
        s.full = true;
        SetEvent(s.full_event);
        return false;
    });
    return 0;
}

CapturedPipe::CapturedPipe() : state_(std::make_shared<State>()) {}

CapturedPipe::~CapturedPipe() {
    if (thread_) CloseHandle(thread_);
}

HANDLE CapturedPipe::create() {
    state_->full_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!state_->full_event) return nullptr;
    HANDLE write_end = nullptr;
    if (!create_child_pipe(state_->read_end, write_end, true, 1 << 20)) {
        state_->read_end = nullptr;
        return nullptr;
    }
    return write_end;
}

bool CapturedPipe::start() {
    auto* owner = new std::shared_ptr<State>(state_);
    thread_ = CreateThread(nullptr, 0, read_thread, owner, 0, nullptr);
    if (!thread_) {
        DWORD err = GetLastError();
        delete owner;
        SetLastError(err);
    }
    return thread_ != nullptr;
}

std::string CapturedPipe::finish(DWORD wait_ms) {
    if (!thread_) return {};
    if (WaitForSingleObject(thread_, wait_ms) == WAIT_TIMEOUT) {
        CancelSynchronousIo(thread_);
        // What has reached the pipe is taken once the reader has stopped.
        if (WaitForSingleObject(thread_, 100) == WAIT_OBJECT_0) take_waiting(*state_);
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    return std::move(state_->data);
}

bool CapturedPipe::full() const { return state_->full; }

HANDLE CapturedPipe::full_event() const { return state_->full_event; }

std::optional<OutputStream> overflowed(const CapturedPipe& out, const CapturedPipe& err) {
    if (out.full()) return OutputStream::out;
    if (err.full()) return OutputStream::err;
    return std::nullopt;
}

ChildWait wait_for_child(HANDLE process, DWORD wait_ms, std::initializer_list<const CapturedPipe*> pipes,
                         bool watch_requests) {
    std::vector<HANDLE> handles{process};
    for (const CapturedPipe* pipe : pipes)
        if (pipe->full_event()) handles.push_back(pipe->full_event());
    const size_t pipe_end = handles.size();
    if (HANDLE request = watch_requests ? interrupt_event() : nullptr) handles.push_back(request);
    const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE, wait_ms);
    if (r == WAIT_OBJECT_0) return ChildWait::exited;
    if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + pipe_end) return ChildWait::output_full;
    if (r == WAIT_OBJECT_0 + pipe_end && pipe_end < handles.size()) return ChildWait::interrupted;
    if (r == WAIT_TIMEOUT) return ChildWait::time_up;
    return ChildWait::failed;
}

void end_child_tree(HANDLE process) {
    win32_apps::end_process_tree(GetProcessId(process));
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
}

ChildJob::ChildJob(bool kill_on_close) : job_(CreateJobObjectW(nullptr, nullptr)) {
    if (job_.h && kill_on_close) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        // A system that refuses the mark still lets the job be ended.
        kill_on_close_ = SetInformationJobObject(job_.h, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
}

void ChildJob::let_go() {
    if (!job_.h || !kill_on_close_) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
    if (!SetInformationJobObject(job_.h, JobObjectExtendedLimitInformation, &none, sizeof none)) {
        // Kept open for the rest of this program: they end with it, not now.
        job_.h = nullptr;
    }
    kill_on_close_ = false;
}

void ChildJob::adopt(HANDLE process, HANDLE thread) {
    if (!job_.h) return;
    if (!AssignProcessToJobObject(job_.h, process)) job_.reset();  // then the tree is ended instead
    ResumeThread(thread);
}

void ChildJob::end(HANDLE process) {
    if (job_.h && TerminateJobObject(job_.h, 1)) {
        WaitForSingleObject(process, 5000);
        return;
    }
    end_child_tree(process);
}

namespace {

std::wstring_view variable_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));  // "=C:=C:\x" entries start with '='
}

// Names compared as the system compares them: ordinal, case ignored.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
}

bool same_name(std::wstring_view a, std::wstring_view b) { return compare_names(a, b) == CSTR_EQUAL; }

}  // namespace

std::vector<std::wstring> child_environment(const EnvironmentOverrides& overrides,
                                            const std::vector<std::string>& drop) {
    std::vector<std::wstring> entries;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    auto remove = [&](std::wstring_view name) {
        std::erase_if(entries, [&](const std::wstring& e) { return same_name(variable_name(e), name); });
    };
    for (const std::string& name : drop) remove(to_wide(name));
    for (const auto& [name, value] : overrides) {
        const std::wstring wname = to_wide(name);
        remove(wname);
        entries.push_back(wname + L"=" + to_wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(variable_name(a), variable_name(b)) == CSTR_LESS_THAN;
    });
    return entries;
}

std::wstring environment_value(const std::vector<std::wstring>& entries, std::wstring_view name) {
    for (const std::wstring& e : entries) {
        const std::wstring_view entry_name = variable_name(e);
        if (entry_name.size() < e.size() && same_name(entry_name, name)) return e.substr(entry_name.size() + 1);
    }
    return {};
}

std::wstring environment_block(const std::vector<std::wstring>& entries) {
    std::wstring block;
    for (const std::wstring& e : entries) block.append(e).push_back(L'\0');
    block.push_back(L'\0');  // an empty entry ends the block
    return block;
}

}  // namespace tovak::win32
