#pragma once
// The event behind the stop requests of backend/interrupt.h, for waits on
// kernel objects (a child process, a pipe) that must end at a request.
#include <windows.h>

namespace tovak::win32 {

// Manual reset, set by the first request; null before the handlers are
// installed (a wait then leaves it out).
HANDLE interrupt_event();

}  // namespace tovak::win32
