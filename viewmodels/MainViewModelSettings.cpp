// The settings overlay's stored scans, the crash overlay and the confirmation overlay of the main view model.

#include "viewmodels/MainViewModel.h"

#include "common/QtText.h"
#include "state/AppSettings.h"
#include "state/CrashReports.h"
#include "state/ScanCache.h"
#include "state/SyncPaths.h"
#include "viewmodels/DisplayFormat.h"
#include "viewmodels/UiFailures.h"

#include <QDesktopServices>
#include <QFile>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <cmath>
#include <filesystem>
#include <optional>
#include <utility>

namespace vantorel {
namespace {

constexpr double BytesPerMegabyte = 1048576.0;

// u8path reads the directory as UTF-8 whatever the system's narrow encoding is.
std::filesystem::path ScanDatabasePath() {
    return std::filesystem::u8path(SyncPaths::LocalDirectory()) / "scans.db";
}

// The error_code overload does not throw: a missing or unreadable file simply counts as no
// database.
bool ScanDatabaseExists() {
    std::error_code error;
    return std::filesystem::is_regular_file(ScanDatabasePath(), error);
}

// The bytes on disk of the scan database and its write-ahead log, without opening it; 0 when there is none.
std::int64_t ScanDatabaseBytes() {
    const std::filesystem::path database = ScanDatabasePath();
    std::int64_t bytes = 0;
    // The suffix goes onto the whole name, giving "scans.db-wal". A file whose size cannot be read
    // adds nothing, so a missing log leaves just the database's own size.
    for (const std::filesystem::path& file : {database, std::filesystem::path(database.native() + "-wal")}) {
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error)
            bytes += static_cast<std::int64_t>(size);
    }
    return bytes;
}

// The floor keeps a small database from showing as "0 MB". Above it the size is rounded to the
// nearest megabyte: 1,572,864 bytes are 1.5 and show as "2 MB".
QString SizeText(std::int64_t bytes) {
    if (bytes < 1048576)
        return QStringLiteral("under 1 MB");
    return DisplayFormat::Count(std::llround(double(bytes) / BytesPerMegabyte)) + QStringLiteral(" MB");
}

QString CrashFolderUnopened() {
    return QStringLiteral("the system could not open the folder");
}

} // namespace

// ---- Settings overlay ----

QCoro::Task<void> MainViewModel::OpenSettingsAsync() {
    // Shown before the wait, so the overlay opens at once and keeps its previous summary until the
    // count arrives.
    SetIsSettingsVisible(true);
    co_await RefreshStoredScansAsync();
}

void MainViewModel::CloseSettings() {
    SetIsSettingsVisible(false);
}

void MainViewModel::OnKeepScansChanged() {
    m_settings->KeepScans = m_keepScans;
    m_settings->Save();
    if (!m_keepScans) {
        // Workers of a cancelled run may still be finishing a frame: they are stopped before the cache closes.
        CloseScanCache();
    } else if (!m_scanCache) {
        // Opened only when no cache is held, so a repeated notice does not open a second one.
        m_scanCache = std::shared_ptr<vantorel::ScanCache>(vantorel::ScanCache::TryOpen());
    }
    // Started after the cache was opened or closed, because the refresh picks its way of measuring
    // from m_scanCache.
    UiFailures::StartUiTask(RefreshStoredScansAsync());
}

QCoro::Task<void> MainViewModel::RefreshStoredScansAsync() {
    // The view model may be destroyed during a wait; members are touched again only after this
    // pointer is checked.
    QPointer<MainViewModel> self(this);
    // Held across the waits: turning scans off meanwhile disposes the cache but never frees it under us.
    const std::shared_ptr<vantorel::ScanCache> cache = m_scanCache;
    std::int64_t frames = 0;
    std::int64_t bytes = 0;
    if (cache) {
        // The future is made in a statement of its own: g++ 12 destroys a temporary lambda of a co_await
        // expression twice, which would release the captured cache twice.
        QFuture<std::pair<std::int64_t, std::int64_t>> counting = QtConcurrent::run([cache] {
            // Flushing first lets the statistics include writes still queued. The blocking get()
            // holds up a pool thread, not the UI.
            cache->FlushAsync().get();
            return cache->Stats();
        });
        const std::pair<std::int64_t, std::int64_t> stats = co_await counting;
        frames = stats.first;
        bytes = stats.second;
    } else {
        QFuture<std::int64_t> measuring = QtConcurrent::run([] { return ScanDatabaseBytes(); });
        bytes = co_await measuring;
    }
    if (!self)
        co_return;

    QString summary;
    // Tests m_scanCache as it is now, not the copy taken before the wait, so the text follows a
    // switch made meanwhile. A file without frames still has a size, hence the separate test for
    // zero frames. One frame in 1,572,864 bytes gives "1 frame · 2 MB on disk."
    if (bytes == 0)
        summary = QStringLiteral("Nothing stored.");
    else if (!m_scanCache)
        summary = SizeText(bytes) + QStringLiteral(" on disk, not used while this is off.");
    else if (frames == 0)
        summary = QStringLiteral("Nothing stored.");
    else
        summary = DisplayFormat::Count(frames) + (frames == 1 ? QStringLiteral(" frame") : QStringLiteral(" frames")) +
                  QStringLiteral(" · ") + SizeText(bytes) + QStringLiteral(" on disk.");
    SetStoredScansSummary(summary);
    // Whether deleting is possible depends on a file on disk, which sends no notice of its own, so
    // the command is asked to check again here.
    DeleteStoredScansCommand()->RaiseCanExecuteChanged();
}

// Looks for the file rather than an open cache, so scans kept from earlier can be deleted while
// storing is turned off.
bool MainViewModel::CanDeleteStoredScans() const {
    return !m_isRunning && ScanDatabaseExists();
}

// Only asks: the deletion starts from Confirm, and CancelConfirm drops it.
void MainViewModel::DeleteStoredScans() {
    RequestConfirm(QStringLiteral("Delete the stored scans?"),
                   QStringLiteral("Every frame will be read from disk again on its next scan. The frames themselves "
                                  "are not touched."),
                   [this] { UiFailures::StartUiTask(DeleteStoredScansAsync()); }, QStringLiteral("Delete"), true);
}

QCoro::Task<void> MainViewModel::DeleteStoredScansAsync() {
    QPointer<MainViewModel> self(this);
    std::shared_ptr<vantorel::ScanCache> cache = m_scanCache;
    // With storing turned off there is no open cache, so one is opened for this deletion alone and
    // never put into m_scanCache.
    const bool openedForThis = !cache;
    if (openedForThis)
        cache = std::shared_ptr<vantorel::ScanCache>(vantorel::ScanCache::TryOpen());
    if (!cache)
        co_return;
    // No worker of an earlier run may write into rows that are being deleted.
    StopScanWorkers();

    // Exceptions become text here, so the code after the wait still runs and can dispose a
    // temporary cache. An empty optional means success.
    QFuture<std::optional<QString>> clearing = QtConcurrent::run([cache]() -> std::optional<QString> {
        try {
            cache->FlushAsync().get();
            cache->Clear();
            return std::nullopt;
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        } catch (...) {
            return QStringLiteral("Unknown failure");
        }
    });
    const std::optional<QString> failure = co_await clearing;
    // Comes before the check of self, so a temporary cache is disposed even when the view model is
    // gone. The shared cache stays open for later scans.
    if (openedForThis) {
        QFuture<void> disposing = QtConcurrent::run([cache] { cache->Dispose(); });
        co_await disposing;
    }
    if (!self)
        co_return;
    if (failure)
        SetStatus(QStringLiteral("Could not delete the stored scans: ") + *failure, true);
    else
        SetStatus(QStringLiteral("Deleted the stored scans."), false);
    // Runs after a failure too, since the summary should show what is really left on disk.
    co_await RefreshStoredScansAsync();
}

// ---- Crash overlay ----

void MainViewModel::StartCrashReports() {
    QPointer<MainViewModel> self(this);
    const std::size_t id = CrashReports::SubscribeReported([self](const std::string& path) {
        if (!self)
            return;
        self->ShowCrash(ToQString(path), QStringLiteral("Something went wrong"),
                        QStringLiteral("The app hit an error it did not expect and kept running, but what you were "
                                       "doing may not have finished. A report was saved; sending it helps get this "
                                       "fixed."));
    });
    // Holds no object, only a deleter. A shared_ptr built this way runs its deleter even for a
    // null pointer, so releasing the last copy ends the subscription.
    m_crashSubscription = std::shared_ptr<void>(nullptr, [id](void*) { CrashReports::UnsubscribeReported(id); });

    if (const std::optional<std::string> pending = CrashReports::TakePending())
        ShowCrash(ToQString(*pending), QStringLiteral("The app closed unexpectedly last time"),
                  QStringLiteral("It hit an error it could not recover from. Your frames were not touched. A report "
                                 "was saved; sending it helps get this fixed."));
}

// The texts are set before the overlay is shown, so it never appears with those of an earlier
// report. A newer report replaces the one on display.
void MainViewModel::ShowCrash(const QString& reportPath, const QString& title, const QString& message) {
    SetCrashReportPath(reportPath);
    SetCrashTitle(title);
    SetCrashMessage(message);
    SetCrashVisible(true);
}

// Falls back to the report's path when the file cannot be opened or read, so the caller still gets
// something that points to it.
QString MainViewModel::CrashReportText() const {
    QFile file(m_crashReportPath);
    if (m_crashReportPath.isEmpty() || !file.open(QIODevice::ReadOnly))
        return m_crashReportPath;
    const QByteArray content = file.readAll();
    // readAll has no failure result of its own; a partial read shows only in the file's error
    // state.
    if (file.error() != QFileDevice::NoError)
        return m_crashReportPath;
    return QString::fromUtf8(content);
}

void MainViewModel::OpenCrashFolder() {
    const QString folder = ToQString(CrashReports::Folder());
    bool opened = false;
    // A set OpenFolder takes the place of the desktop service, and its result decides whether the
    // failure is reported.
    if (OpenFolder)
        opened = OpenFolder(folder);
    else
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (!opened)
        SetStatus(QStringLiteral("Could not open ") + folder + QStringLiteral(": ") + CrashFolderUnopened(), true);
}

void MainViewModel::CloseCrash() {
    SetCrashVisible(false);
}

// ---- Confirmation overlay ----

void MainViewModel::RequestConfirm(const QString& title, const QString& message, std::function<void()> action,
                                   const QString& actionText, bool destructive) {
    SetConfirmActionText(actionText);
    SetIsConfirmDestructive(destructive);
    SetConfirmTitle(title);
    SetConfirmMessage(message);
    // A request while another is shown replaces it: the earlier action is dropped unrun.
    m_pendingConfirmAction = std::move(action);
    SetIsConfirmVisible(true);
}

void MainViewModel::Confirm() {
    // The action is taken out and the overlay hidden before it runs. An action may call
    // RequestConfirm itself, and clearing up afterwards would wipe that new question.
    std::function<void()> action = std::exchange(m_pendingConfirmAction, nullptr);
    SetIsConfirmVisible(false);
    if (action)
        action();
}

void MainViewModel::CancelConfirm() {
    // Dropping the action also releases what it captured, and a late Confirm then finds nothing to
    // run.
    m_pendingConfirmAction = nullptr;
    SetIsConfirmVisible(false);
}

} // namespace vantorel
