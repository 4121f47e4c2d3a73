#pragma once
// How this platform's servers claim the address they listen on.

namespace tovak::win32 {

// Whether a listening socket asks for SO_REUSEADDR before it binds: where that
// only lets a server bind again past the TIME-WAIT that its previous run's
// closed connections leave (POSIX), not where it would let another program
// share a port already in use (Windows).
bool listener_reuses_address();

}  // namespace tovak::win32
