#pragma once
// Starting a child that inherits exactly its standard handles: nothing else this
// process holds open (such as the pipe our own caller reads) leaks into it.
#include <windows.h>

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

}  // namespace tovak::win32
