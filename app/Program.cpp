/*
 * Starts the process in a fixed order: product-wide values and the server option first, then the
 * crash hooks, the single-instance lock, and last the App with its event loop. The lock is tried
 * before any App exists, so a second instance prints one line and ends with 0 without building a
 * window. Command-line input is reduced to a normalised server address and a rendering choice,
 * both stored in static members.
 */
#include "app/Program.h"

#include "app/App.h"
#include "service/ClientIdentity.h"
#include "service/SyncSettings.h"
#include "state/CrashReports.h"
#include "state/SyncPaths.h"
#include "viewmodels/UiFailures.h"

#include <QUrl>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifndef VANTOREL_DEFAULT_BASE_URL
#define VANTOREL_DEFAULT_BASE_URL "https://vantorel.app"
#endif

namespace vantorel {

bool Program::SoftwareRendering = false;
std::optional<std::string> Program::ServerOverride;

namespace {

bool IsAccessDenied(int error) {
    return error == EACCES || error == EPERM;
}

[[noreturn]] void ThrowAccessDenied(int error, const std::string& path) {
    throw std::system_error(error, std::generic_category(), "Access to the path '" + path + "' is denied");
}

} // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The lock belongs to the open file, not to the file's presence on disk: closing the descriptor
// releases it, and the kernel does so too when the process dies. A file left behind therefore does
// not block the next start.
std::unique_ptr<InstanceLock> InstanceLock::TryTake(const std::string& path) {
    const std::filesystem::path file = std::filesystem::u8path(path);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        if (IsAccessDenied(error.value()))
            ThrowAccessDenied(error.value(), file.parent_path().string());
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Copied at once, since building the exception text could overwrite errno.
        const int openError = errno;
        if (IsAccessDenied(openError))
            ThrowAccessDenied(openError, path);
        return nullptr;
    }
    // LOCK_NB makes the call fail immediately instead of waiting for the other instance to end.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK: another instance holds it; anything else is an input/output failure as well.
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<InstanceLock>(fd);
}

std::optional<std::string> Program::ServerArgument(const std::vector<std::string>& arguments, std::ostream& err) {
    std::optional<std::string> candidate;
    static const std::string Option = "--server";
    static const std::string Prefix = "--server=";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Each match overwrites the candidate, so the last one wins; a final "--server" with
        // nothing after it leaves an earlier value in place.
        if (argument == Option) {
            if (i + 1 < arguments.size())
                candidate = arguments[i + 1];
        } else if (argument.size() > Prefix.size() - 1 && argument.compare(0, Prefix.size(), Prefix) == 0) {
            // A bare "--server=" yields an empty candidate, which replaces an earlier value and is
            // then rejected below.
            candidate = argument.substr(Prefix.size());
        }
    }
    if (!candidate)
        return std::nullopt;

    const QString trimmed = QString::fromStdString(*candidate).trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (trimmed.isEmpty() || !url.isValid() || url.isRelative() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        err << "--server: not an http(s) address, ignored: " << *candidate << std::endl;
        return std::nullopt;
    }
    // QUrl gives an IPv6 host without its brackets; they are put back so that its colons cannot be
    // taken for the port separator.
    QString host = url.host(QUrl::FullyEncoded);
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString address = scheme + QStringLiteral("://") + host;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    // port() is -1 when the address names none. With https, 443 is dropped; with http, 443 is
    // kept.
    if (url.port() != -1 && url.port() != defaultPort)
        address += QLatin1Char(':') + QString::number(url.port());
    QString path = url.path(QUrl::FullyEncoded);
    // "/api//" becomes "/api" and "/" becomes empty. User info, query and fragment are left out
    // because the address is rebuilt from scheme, host, port and path alone.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address += path;
    return address.toStdString();
}

bool Program::WantsSoftwareRendering(const std::vector<std::string>& arguments, const char* variableValue) {
    for (const auto& argument : arguments)
        if (argument == SoftwareRenderingOption)
            return true;
    return variableValue != nullptr && std::string(variableValue) == "1";
}

std::string Program::LockPath() {
    return (std::filesystem::u8path(SyncPaths::LocalDirectory()) / "uploader.lock").string();
}

int Program::Main(int argc, char** argv) {
    // Skips the program name; the test on argc keeps the range valid when argc is 0.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Product-wide values, before any other code of the program runs.
    SyncPaths::SetAppFolder(AppFolder);
    ClientIdentity::ClientId = QString::fromLatin1(ClientId);
    CrashReports::SetAppName(AppName);
    SyncSettings::DefaultBaseUrl = QStringLiteral(VANTOREL_DEFAULT_BASE_URL);
    SyncSettings::HonourSavedServer = false;
    ServerOverride = ServerArgument(arguments, std::cerr);
    if (ServerOverride)
        SyncSettings::ServerOverride = QString::fromStdString(*ServerOverride);

    CrashReports::Install();

    // Access denied is not caught: it ends the process through the crash hooks just installed.
    std::unique_ptr<InstanceLock> lock = InstanceLock::TryTake(LockPath());
    if (!lock) {
        std::cerr << AlreadyRunning << std::endl;
        return 0;
    }

    SoftwareRendering = WantsSoftwareRendering(arguments, std::getenv(SoftwareRenderingVariable));

    int code = 0;
    {
        // The lock is released when this scope ends, normally or by an exception.
        App::Configure(SoftwareRendering);
        // QApplication keeps a reference to argc and uses argv for its whole life, so both must
        // outlive app.
        App app(argc, argv);
        app.OnFrameworkInitializationCompleted();
        code = app.exec();
        app.Shutdown();
    }
    // The App is destroyed by now, so another instance cannot get the lock while this one is still
    // closing its cache.
    lock.reset();
    // Only the fatal UI code reaches the caller; other event loop results become 0.
    return code == UiFailures::FatalExitCode ? code : 0;
}

} // namespace vantorel
