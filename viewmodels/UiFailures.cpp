/*
 * Routes exceptions caught at the Qt boundary to the crash reports and ends the event loop when
 * those decline to continue. Detached coroutines get there through Observe, which awaits the task
 * and passes a failure to one of two reporters, for background or for UI work.
 */
#include "viewmodels/UiFailures.h"

#include "state/CrashReports.h"

#include <QCoreApplication>

#include <mutex>

namespace vantorel {
namespace {

std::mutex g_handlerLock;
std::function<void()> g_fatalHandler;

// The task is taken by value so that this coroutine's own frame keeps it alive after the caller
// has returned.
QCoro::Task<void> Observe(QCoro::Task<void> task, void (*onFailure)(std::exception_ptr)) {
    try {
        co_await std::move(task);
    } catch (...) {
        onFailure(std::current_exception());
    }
}

void ReportUnobserved(std::exception_ptr error) {
    CrashReports::HandleUnobservedTaskFailure(error);
}

void ReportUi(std::exception_ptr error) {
    UiFailures::Report(error);
}

} // namespace

void UiFailures::Report(std::exception_ptr error) noexcept {
    bool keepRunning = true;
    try {
        keepRunning = CrashReports::HandleUiException(error);
    } catch (...) {
        keepRunning = true; // reporting never throws; a failure of it must not end the program either
    }
    if (keepRunning)
        return;
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetFatalHandler without deadlock.
    std::function<void()> handler;
    {
        std::lock_guard lock(g_handlerLock);
        handler = g_fatalHandler;
    }
    try {
        if (handler)
            handler();
        else
            QCoreApplication::exit(FatalExitCode);
    } catch (...) {
    }
}

void UiFailures::StartDetached(QCoro::Task<void> task) {
    // The observing coroutine catches everything, so dropping its own task loses nothing.
    (void)Observe(std::move(task), &ReportUnobserved);
}

void UiFailures::StartUiTask(QCoro::Task<void> task) {
    (void)Observe(std::move(task), &ReportUi);
}

void UiFailures::SetFatalHandler(std::function<void()> handler) {
    std::lock_guard lock(g_handlerLock);
    g_fatalHandler = std::move(handler);
}

} // namespace vantorel
