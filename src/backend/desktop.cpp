#include "backend/desktop.h"

#include "support/unicode.h"

namespace tovak::win32 {

bool desktop_isolated(const std::string& name) { return !name.empty() && !iequals_ascii(name, "default"); }

}  // namespace tovak::win32
