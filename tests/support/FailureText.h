#pragma once

// What a call threw, as the scan records it, for tests of the engine's failures.

#include "common/Errors.h"

#include <functional>
#include <string>

namespace vantorel::testing {

// "TypeName: message" of what `action` threw, or "" when it returned.
inline std::string FailureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (...) {
        return CurrentFailureText();
    }
    return "";
}

// The type name alone ("FormatException"), or "" when `action` returned.
inline std::string FailureTypeOf(const std::function<void()>& action) {
    const std::string text = FailureOf(action);
    return text.substr(0, text.find(':'));
}

} // namespace vantorel::testing
