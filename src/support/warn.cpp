#include "support/warn.h"

#include "backend/std_stream.h"

namespace tovak {

void warn(const std::string& text) {
    const std::string line = "Warning: " + text + "\n";
    win32::write_std(win32::StdStream::err, line);
}

}  // namespace tovak
