#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace vantorel {

// Where failures go that reach a boundary between Qt and the program's own code. Qt is not exception-safe, so
// every entry from Qt (slots, invokables, QML setters, timers, queued calls, coroutines) catches here instead
// of letting an exception unwind through Qt's frames.
class UiFailures {
public:
    // The exit code of the program when crash handling gives up on the UI thread (too many errors in a row).
    static constexpr int FatalExitCode = 3;

    // Hands a failure on the UI thread to the crash reports; when they give up, ends the event loop with
    // FatalExitCode (or calls the handler set for tests). Never throws.
    static void Report(std::exception_ptr error) noexcept;

    // Runs `work`, reporting whatever it throws.
    template <class F> static void Guard(F&& work) noexcept {
        try {
            work();
        } catch (...) {
            Report(std::current_exception());
        }
    }

    // Starts a coroutine that nobody awaits. A failure would otherwise be lost with the task, so it goes to the
    // crash reports' hook for unobserved background failures.
    static void StartDetached(QCoro::Task<void> task);
    // Starts a coroutine of UI work (a command body) that nobody awaits: a failure is a UI-thread failure.
    static void StartUiTask(QCoro::Task<void> task);

    // Replaces ending the event loop when crash handling gives up (tests); empty restores it.
    static void SetFatalHandler(std::function<void()> handler);
};

} // namespace vantorel
