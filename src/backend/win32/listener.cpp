#include "backend/listener.h"

namespace tovak::win32 {

// A plain bind is both exclusive here (a second bind of the address fails
// unless the first socket too allowed sharing) and immediate after a stop,
// whatever connections of the previous run are still closing.
// SO_EXCLUSIVEADDRUSE would hold the port until those connections are gone.
bool listener_reuses_address() { return false; }

}  // namespace tovak::win32
