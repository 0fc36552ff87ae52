#pragma once

#include "common/DateTime.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// Turns failures nobody handled into plain-text reports in the local data folder's "crash-reports" folder, named
// "crash-yyyyMMdd-HHmmss-fff.txt" after the local time of writing; only the newest 20 remain. A fatal failure
// leaves a "pending" marker naming its report, which the next start offers to the user.
//
// Three sources: failures that would end the process (a std::terminate handler), failed background tasks that
// nobody observed, and exceptions that reach the UI thread's event loop (the first of each kind is reported and
// the program keeps running; the sixteenth within 10 seconds ends it). Reporting never throws.
class CrashReports {
public:
    static constexpr std::size_t KeptReports = 20;
    static constexpr std::int64_t WindowTicks = 10 * DateTime::TicksPerSecond; // span of counted UI errors
    static constexpr std::size_t MaxErrorsInWindow = 15;

    static constexpr const char* ProcessEnded = "The app closed";
    static constexpr const char* TaskFailed = "A background task failed (the app kept running)";
    static constexpr const char* KeptRunning = "The app kept running";
    static constexpr const char* ClosedByBurst = "The app closed: the same error kept happening";

    // Printed first in every report; "Kestrilux" until the entry point sets it.
    static void SetAppName(std::string name);
    static std::string AppName();

    // The version texts of the first line: the informational version (cut at its first "+"), else the assembly
    // version, else "?"; the build time, an ISO 8601 UTC text ("2026-10-12T18:47:14Z"), else "?". They default
    // to the values compiled into the program.
    static void SetVersionInfo(std::optional<std::string> informationalVersion, std::optional<std::string> version,
                               std::optional<std::string> buildDate);

    // Installs the std::terminate handler: a failure that ends the process writes a report and marks it pending,
    // then the previous handler runs.
    static void Install();

    // The UI thread's hook, called by the application object for an exception that reached its event loop
    // unhandled. Returns true when the exception is handled and the program keeps running; false for the
    // sixteenth error within 10 seconds, which has written a final report and marked it pending.
    static bool HandleUiException(std::exception_ptr error);

    // The hook for a failed background task whose failure nobody observed: writes a report, nothing else.
    static void HandleUnobservedTaskFailure(std::exception_ptr error);

    // Called with the path of each new UI-thread report (on the UI thread). Returns an id for Unsubscribe.
    static std::size_t SubscribeReported(std::function<void(const std::string& path)> handler);
    static void UnsubscribeReported(std::size_t id);

    // The report that the last fatal failure of an earlier run left, or none; removes the marker.
    static std::optional<std::string> TakePending();

    // SyncPaths::LocalDirectory() / "crash-reports".
    static std::string Folder();

    // Writes one report and returns its path, or none when it could not be written. Never throws.
    static std::optional<std::string> Write(std::exception_ptr error, std::string_view outcome);
    // Writes the path as the whole "pending" marker; failures are swallowed.
    static void MarkPending(const std::string& reportPath);
    // Keeps the newest 20 "crash-*.txt" files of the folder.
    static void Prune();
    // The failure's type with namespaces, "|", and the first line of the place it was thrown (empty when
    // unknown): errors of one kind share it.
    static std::string Signature(std::exception_ptr error);
    // The report's failure text: type, message, nested failures and the place thrown; none for no exception or
    // a payload that is not a std::exception.
    static std::optional<std::string> DescribeFailure(std::exception_ptr error);

    // The clock of the UI-error window, replaceable for tests (UTC).
    static void SetClock(std::function<DateTime()> utcNow);
    // Forgets the errors and signatures seen so far (tests).
    static void ResetForTesting();
};

} // namespace vantorel
