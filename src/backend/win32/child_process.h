#pragma once
// Starting a child that inherits exactly its standard handles: nothing else this
// process holds open (such as the pipe our own caller reads) leaks into it.
#include <windows.h>

#include <optional>
#include <string>

namespace tovak::win32 {

// CreateProcessW with STARTF_USESTDHANDLES and the three handles of `si` as the
// only inherited handles. `environment` (a CREATE_UNICODE_ENVIRONMENT block, or
// null for this process's) is passed on. Returns FALSE with the last error set on failure.
BOOL create_process_with_std_handles(const wchar_t* application, std::wstring& command_line, DWORD flags,
                                     const wchar_t* cwd, STARTUPINFOW& si, PROCESS_INFORMATION& pi,
                                     const wchar_t* environment = nullptr);

// An inheritable handle on the null device ("NUL") with `access`
// (GENERIC_READ or GENERIC_WRITE), for a child's standard streams; null when
// it cannot be opened.
HANDLE open_null_device(DWORD access);

// The system folder (System32), or the Windows folder with `windows_folder`;
// empty when the system does not say.
std::wstring system_folder(bool windows_folder = false);

// The file a start of `program` runs, as CreateProcess would look it up: a name
// with a folder is taken as it stands (with ".exe" added when only that form
// exists); a bare name gets ".exe" when it has no extension and is searched in
// the system folder, the Windows folder, then along `path` (a PATH value), never
// in the current folder. None when no folder holds it.
std::optional<std::wstring> find_program_to_start(const std::string& program, const std::wstring& path);

}  // namespace tovak::win32
