#include "backend/uia.h"

#include "support/error.h"

namespace tovak::uia {

std::unique_ptr<Automation> create_automation() { throw Error("UI Automation requires Windows"); }

}  // namespace tovak::uia
