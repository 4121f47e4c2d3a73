#include "backend/listener.h"

namespace tovak::win32 {

// Two live sockets still cannot share a port here (that takes SO_REUSEPORT);
// without it a server stopped with a viewer connected could not start again
// on its port for about a minute.
bool listener_reuses_address() { return true; }

}  // namespace tovak::win32
