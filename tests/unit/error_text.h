#pragma once
// The full message of the tovak::Error that a call throws, for comparing error texts.
#include <functional>
#include <string>

#include "support/error.h"

namespace tovak::test {

inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.full_message();
    }
    return "(no error)";
}

}  // namespace tovak::test
