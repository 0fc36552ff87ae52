#pragma once

#include <QString>

namespace vantorel {

// How a sign-in flow ended: the text for the account screen's status line and whether the user is now signed in.
struct SignInOutcome {
    QString Message;
    bool Success = false;

    friend bool operator==(const SignInOutcome&, const SignInOutcome&) = default;
};

} // namespace vantorel
