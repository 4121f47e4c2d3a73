#include "backend/child_output.h"

#include <algorithm>

namespace tovak::win32 {

bool append_within_bound(std::string& held, std::string_view data) {
    const size_t room = kMaxChildOutputBytes - std::min(held.size(), kMaxChildOutputBytes);
    held.append(data.substr(0, room));
    return data.size() <= room;
}

Error output_bound_error(const std::string& program, OutputStream stream) {
    return Error("'" + program + "' printed more than " + std::to_string(kMaxChildOutputBytes >> 20) + " MB on " +
                 (stream == OutputStream::out ? "standard output" : "standard error") +
                 " and was stopped; send its output to a file instead");
}

}  // namespace tovak::win32
