#pragma once
// A notice for the person at the terminal that does not change a command's
// result: one line "Warning: {text}" on standard error, whatever the output form.
#include <string>

namespace tovak {

void warn(const std::string& text);

}  // namespace tovak
