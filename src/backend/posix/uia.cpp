#include "backend/uia.h"

#include "support/error.h"

namespace tovak::uia {

std::unique_ptr<Automation> create_automation() { throw UnavailableError("UI Automation requires Windows"); }

}  // namespace tovak::uia
