/*
 * Turns an exception into a text file on disk and decides whether the UI may go on after an error.
 * The terminate handler, the UI hook and the task hook all end in Write, which copies the header
 * fields, describes the exception, creates the file and prunes old ones. The two fatal paths then
 * store the report's path in a marker that TakePending reads and deletes at a later start.
 * Settings, recent errors and subscribers share one state behind a mutex that is not recursive, so
 * it is released before Write or a subscriber is called.
 */
#include "state/CrashReports.h"
#include "common/ProductName.h"

#include "common/Errors.h"
#include "state/AtomicFile.h"
#include "state/SyncPaths.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>
#include <QtGlobal>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <typeinfo>
#include <vector>

#ifndef VANTOREL_VERSION
#define VANTOREL_VERSION ""
#endif
#ifndef VANTOREL_BUILD_DATE
#define VANTOREL_BUILD_DATE ""
#endif

namespace vantorel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kReportsFolder = "crash-reports";
constexpr const char* kPendingFile = "pending";
constexpr std::size_t kEmergencyReserveBytes = 256 * 1024;
constexpr int kMaxNestedFailures = 16;

// A null or empty text becomes no value, which the report header later shows as "?".
std::optional<std::string> NonEmpty(const char* text) {
    return text && *text ? std::optional<std::string>(text) : std::nullopt;
}

struct State {
    std::mutex Lock; // guards everything below
    std::string AppName = std::string(ProductName);
    std::optional<std::string> InformationalVersion = NonEmpty(VANTOREL_VERSION);
    std::optional<std::string> Version = NonEmpty(VANTOREL_VERSION);
    std::optional<std::string> BuildDate = NonEmpty(VANTOREL_BUILD_DATE);
    // Taken when the state is first built, which is the first use of any function that needs it.
    // Write subtracts it from the present time to give the minutes since start.
    DateTime StartedUtc = DateTime::UtcNow();
    std::function<DateTime()> Clock = [] { return DateTime::UtcNow(); };
    // Oldest first, so expired entries can be dropped from the front.
    std::deque<std::int64_t> RecentErrors; // UTC ticks
    std::set<std::string> SeenSignatures;
    // Ordered by id, and ids only grow, so handlers run in the order they subscribed.
    std::map<std::size_t, std::function<void(const std::string&)>> Reported;
    std::size_t NextSubscription = 1;
};

// Never destroyed: a failure during the process's exit may still need it.
State& Shared() {
    static State* const state = new State;
    return *state;
}

// Memory set aside at installation and given back when the process is failing, so that writing the report
// does not fail for the lack of it.
std::atomic<char*> g_emergencyReserve{nullptr};
// The handler found at installation; OnTerminate hands over to it once the report is written.
std::terminate_handler g_previousTerminate = nullptr;
std::atomic<bool> g_terminating{false};

void ReleaseEmergencyReserve() noexcept {
    // The exchange lets one caller take the block, so it is freed once; later calls delete a null
    // pointer, which does nothing.
    delete[] g_emergencyReserve.exchange(nullptr);
}

std::string Demangled(const std::type_info& type) {
    int status = 0;
    // The demangler allocates with malloc, hence std::free as the deleter. When it fails, the raw
    // type name is used instead.
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// The place a failure of the project's own family was thrown, as a stack-trace line; empty for others.
std::string PlaceLine(const std::exception& error) {
    const auto* own = dynamic_cast<const VantorelError*>(&error);
    if (!own)
        return {};
    const std::source_location& where = own->Where();
    std::string line = "at ";
    line += where.function_name();
    line += " in ";
    line += where.file_name();
    line += ":line ";
    line += std::to_string(where.line());
    return line;
}

// Appends "type: message", then the nested exception by recursion, then the place this one was
// thrown, so the places come out innermost first. The depth limit bounds the recursion: the
// outermost failure has depth 0 and depth 16 is still printed but not opened, so a chain of 20
// shows 17 failures.
void Describe(const std::exception& error, std::string& out, int depth) {
    out += Demangled(typeid(error));
    out += ": ";
    out += error.what();
    if (depth < kMaxNestedFailures) {
        // An exception thrown with std::throw_with_nested derives from both its own type and
        // std::nested_exception, so a cross cast finds the inner one. The pointer is null when
        // nothing was being handled at the throw.
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error); nested && nested->nested_ptr()) {
            try {
                // An exception_ptr cannot be inspected directly; throwing it again is the way to
                // reach its type and message. An inner payload that is not a std::exception adds
                // nothing to the text.
                std::rethrow_exception(nested->nested_ptr());
            } catch (const std::exception& inner) {
                out += "\n ---> ";
                Describe(inner, out, depth + 1);
                out += "\n   --- End of inner exception stack trace ---";
            } catch (...) {
            }
        }
    }
    if (const std::string place = PlaceLine(error); !place.empty()) {
        out += "\n   ";
        out += place;
    }
}

std::string VersionText(const State& s) {
    if (s.InformationalVersion) {
        const std::string& v = *s.InformationalVersion;
        // "1.4.0+abc" is shown as "1.4.0". A text that begins with "+" is kept whole, since
        // cutting it would leave nothing.
        const auto plus = v.find('+');
        return plus == std::string::npos || plus == 0 ? v : v.substr(0, plus);
    }
    return s.Version ? *s.Version : "?";
}

std::string BuildTimeText(const State& s) {
    if (!s.BuildDate)
        return "?";
    const auto parsed = DateTime::ParseIso(*s.BuildDate);
    if (!parsed)
        return "?";
    // A time without a zone is taken to be UTC already and keeps its ticks; converting it could
    // shift it by the machine's offset.
    const DateTime utc = parsed->Kind() == DateTimeKind::Unspecified ? DateTime(parsed->Ticks(), DateTimeKind::Utc)
                                                                     : parsed->ToUniversalTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", utc.Year(), utc.Month(), utc.Day(), utc.Hour(),
                  utc.Minute());
    return text;
}

// Names the common machine types and passes others through unchanged. "arm64" has to be tested
// before the "arm" prefix, which would match it as well.
std::string Architecture(const char* machine) {
    const std::string m = machine;
    if (m == "x86_64" || m == "amd64")
        return "X64";
    if (m == "aarch64" || m == "arm64")
        return "Arm64";
    if (m == "i386" || m == "i686")
        return "X86";
    if (m.starts_with("arm"))
        return "Arm";
    return m;
}

std::string SystemLine() {
    std::string line;
    utsname name{};
    if (uname(&name) == 0) {
        line = std::string(name.sysname) + " " + name.release + " " + name.version + " (" + Architecture(name.machine) +
               "), ";
    } else {
        line = "Unknown system (unknown), ";
    }
    // Both values are fixed at compile time: the Qt version is that of the headers built against,
    // which can differ from the library loaded at run time.
    line += "Qt " QT_VERSION_STR ", GCC " __VERSION__;
    return line;
}

std::string ReportName(const DateTime& local, int attempt) {
    char name[64];
    // Fixed-width fields from year down to millisecond make alphabetical order follow time, which
    // Prune relies on.
    std::snprintf(name, sizeof name, "crash-%04d%02d%02d-%02d%02d%02d-%03d", local.Year(), local.Month(), local.Day(),
                  local.Hour(), local.Minute(), local.Second(), local.Millisecond());
    std::string text = name;
    // Two reports in one millisecond: the second gets a number rather than replacing the first.
    if (attempt > 0)
        text += "-" + std::to_string(attempt + 1);
    return text + ".txt";
}

// One write may accept only part of the text, so the rest is offered again until none is left. An
// interrupted call is repeated; any other error, or a result of 0, returns false and leaves the
// partial file to the caller.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void OnTerminate() {
    // A failure while reporting must not loop back here.
    if (g_terminating.exchange(true))
        std::abort();
    ReleaseEmergencyReserve();
    try {
        // The current exception is null when std::terminate was called with none in flight; the
        // report is then written without failure details.
        if (const auto path = CrashReports::Write(std::current_exception(), CrashReports::ProcessEnded))
            CrashReports::MarkPending(*path);
    } catch (...) {
    }
    // A terminate handler must not return. The abort below covers both a missing previous handler
    // and one that does return.
    if (g_previousTerminate)
        g_previousTerminate();
    std::abort();
}

} // namespace

void CrashReports::SetAppName(std::string name) {
    std::lock_guard lock(Shared().Lock);
    Shared().AppName = std::move(name);
}

std::string CrashReports::AppName() {
    std::lock_guard lock(Shared().Lock);
    return Shared().AppName;
}

void CrashReports::SetVersionInfo(std::optional<std::string> informationalVersion, std::optional<std::string> version,
                                  std::optional<std::string> buildDate) {
    std::lock_guard lock(Shared().Lock);
    Shared().InformationalVersion = std::move(informationalVersion);
    Shared().Version = std::move(version);
    Shared().BuildDate = std::move(buildDate);
}

void CrashReports::Install() {
    Shared(); // the start time is taken now
    if (!g_emergencyReserve.load()) {
        // Failing to get the reserve is no reason to fail the installation: the pointer stays null
        // and a later Install tries again.
        char* reserve = new (std::nothrow) char[kEmergencyReserveBytes];
        char* expected = nullptr;
        // If two threads install at once, the one that loses the exchange frees its own block.
        if (!g_emergencyReserve.compare_exchange_strong(expected, reserve))
            delete[] reserve;
    }
    const std::terminate_handler previous = std::set_terminate(&OnTerminate);
    // On a repeated Install the previous handler is OnTerminate itself. Storing it would lose the
    // real one and make OnTerminate call itself.
    if (previous != &OnTerminate)
        g_previousTerminate = previous;
}

bool CrashReports::HandleUiException(std::exception_ptr error) {
    State& s = Shared();
    std::size_t recent;
    {
        std::lock_guard lock(s.Lock);
        // The clock runs while the lock is held, so a replacement must not call back into
        // functions here that take the lock.
        const std::int64_t now = s.Clock().Ticks();
        s.RecentErrors.push_back(now);
        // The new error is already in the queue, so it counts too. An error exactly 10 seconds old
        // still counts and drops out one tick later.
        while (!s.RecentErrors.empty() && s.RecentErrors.front() < now - WindowTicks)
            s.RecentErrors.pop_front();
        recent = s.RecentErrors.size();
    }
    // Tested before the signature, so repeats that write no report of their own still add to the
    // burst. Fifteen errors in the window pass; the next makes the count 16 and ends the program.
    if (recent > MaxErrorsInWindow) {
        if (const auto path = Write(error, ClosedByBurst))
            MarkPending(*path);
        return false;
    }
    const std::string signature = Signature(error);
    {
        std::lock_guard lock(s.Lock);
        // A kind seen before counts as handled, without a second report or a call to the
        // subscribers.
        if (!s.SeenSignatures.insert(signature).second)
            return true;
    }
    if (const auto path = Write(error, KeptRunning)) {
        // Handlers are copied and called outside the lock, so one may subscribe or unsubscribe
        // without a deadlock. One that throws does not keep the others from being called.
        std::vector<std::function<void(const std::string&)>> handlers;
        {
            std::lock_guard lock(s.Lock);
            for (const auto& [id, handler] : s.Reported)
                handlers.push_back(handler);
        }
        for (const auto& handler : handlers) {
            try {
                handler(*path);
            } catch (...) {
            }
        }
    }
    return true;
}

void CrashReports::HandleUnobservedTaskFailure(std::exception_ptr error) {
    Write(error, TaskFailed);
}

std::size_t CrashReports::SubscribeReported(std::function<void(const std::string& path)> handler) {
    std::lock_guard lock(Shared().Lock);
    // Ids start at 1 and are not used again after an unsubscribe.
    const std::size_t id = Shared().NextSubscription++;
    Shared().Reported.emplace(id, std::move(handler));
    return id;
}

void CrashReports::UnsubscribeReported(std::size_t id) {
    std::lock_guard lock(Shared().Lock);
    Shared().Reported.erase(id);
}

std::string CrashReports::Folder() {
    return (fs::path(SyncPaths::LocalDirectory()) / kReportsFolder).string();
}

std::optional<std::string> CrashReports::DescribeFailure(std::exception_ptr error) {
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::string text;
        Describe(e, text, 0);
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

// Leaves the message out, so two failures from one throw line that differ only in a file name
// share a signature. A plain std::runtime_error has no known place and gives
// "std::runtime_error|", so all of those count as one kind. No exception and payloads of other
// types share "|".
std::string CrashReports::Signature(std::exception_ptr error) {
    if (!error)
        return "|";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Demangled(typeid(e)) + "|" + PlaceLine(e);
    } catch (...) {
        return "|";
    }
}

std::optional<std::string> CrashReports::Write(std::exception_ptr error, std::string_view outcome) {
    try {
        const std::string folder = Folder();
        std::error_code ignored;
        // The error is ignored here because a folder that could not be made shows up as a failed
        // open below.
        fs::create_directories(folder, ignored);

        State& s = Shared();
        std::string appName, version, buildTime;
        DateTime started;
        {
            std::lock_guard lock(s.Lock);
            appName = s.AppName;
            version = VersionText(s);
            buildTime = BuildTimeText(s);
            started = s.StartedUtc;
        }
        // The real time, not the replaceable clock, which serves only the burst window.
        const DateTime nowUtc = DateTime::UtcNow();
        const DateTime local = nowUtc.ToLocalTime();
        const QDateTime when(QDate(local.Year(), local.Month(), local.Day()),
                             QTime(local.Hour(), local.Minute(), local.Second()));
        QLocale culture;
        // Without this, many locales would print 1234 minutes with a separator inside the number.
        culture.setNumberOptions(QLocale::OmitGroupSeparator);
        const double minutes =
            static_cast<double>(nowUtc.Ticks() - started.Ticks()) / static_cast<double>(DateTime::TicksPerMinute);

        std::string text;
        text += appName + " " + version + ", built " + buildTime + " UTC\r\n";
        text += SystemLine() + "\r\n";
        text += "When: " + culture.toString(when, QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() + " local, " +
                culture.toString(static_cast<qlonglong>(std::round(minutes))).toStdString() + " min after start\r\n";
        text += "Outcome: ";
        text += outcome;
        text += "\r\n\r\n";
        const auto failure = DescribeFailure(error);
        // A null or foreign exception still yields a report, with the header and outcome intact.
        text += failure ? *failure : "(no exception details)";
        text += "\n";

        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string path = (fs::path(folder) / ReportName(local, attempt)).string();
            // O_EXCL makes the name test and the creation one step, so an existing report is not
            // overwritten, even by another process. A name in use moves on to the next attempt;
            // any other error gives up.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                return std::nullopt;
            }
            const bool written = WriteAll(fd, text);
            // Closed whether or not the text was written, and a failed close counts as a failed
            // report. The file is then removed, so a partial report is not left to be listed or
            // offered.
            const bool closed = ::close(fd) == 0;
            if (!written || !closed) {
                ::unlink(path.c_str());
                return std::nullopt;
            }
            // Runs once the new file exists, so that it counts among the reports kept.
            Prune();
            return path;
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

void CrashReports::MarkPending(const std::string& reportPath) {
    try {
        // The atomic replacement means a reader finds a whole path, either the new one or that of
        // the earlier marker.
        AtomicFile::Write((fs::path(Folder()) / kPendingFile).string(), reportPath);
    } catch (...) {
    }
}

std::optional<std::string> CrashReports::TakePending() {
    try {
        const fs::path marker = fs::path(Folder()) / kPendingFile;
        std::error_code error;
        if (!fs::exists(marker, error))
            return std::nullopt;
        std::string text;
        {
            std::ifstream file(marker, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        // Removed before the path is checked, so a marker whose report has gone is not examined
        // again at each start.
        fs::remove(marker, error);
        const QString trimmed = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
        const std::string path = trimmed.toStdString();
        if (path.empty() || !fs::exists(path, error))
            return std::nullopt;
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

void CrashReports::Prune() {
    try {
        std::vector<fs::path> reports;
        for (const auto& entry : fs::directory_iterator(Folder())) {
            const std::string name = entry.path().filename().string();
            // The filter spares other files in the folder, such as the marker and its temporary
            // file.
            if (name.starts_with("crash-") && name.ends_with(".txt"))
                reports.push_back(entry.path());
        }
        // The names sort by time.
        std::sort(reports.begin(), reports.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().string() > b.filename().string(); });
        // The list is newest first, so with 23 reports the indexes 20, 21 and 22 are removed; with
        // 20 or fewer the loop does not run.
        for (std::size_t i = KeptReports; i < reports.size(); ++i)
            fs::remove(reports[i]);
    } catch (...) {
        // The first failure ends the pruning.
    }
}

void CrashReports::SetClock(std::function<DateTime()> utcNow) {
    std::lock_guard lock(Shared().Lock);
    Shared().Clock = std::move(utcNow);
}

// The app name, version texts, start time and clock keep their values, so a test that replaced the
// clock must set it again itself.
void CrashReports::ResetForTesting() {
    std::lock_guard lock(Shared().Lock);
    Shared().RecentErrors.clear();
    Shared().SeenSignatures.clear();
    Shared().Reported.clear();
}

} // namespace vantorel
