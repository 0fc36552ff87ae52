// The start-up offer of night folders that appeared in the archive since it was last scanned with subfolders.
#include "viewmodels/MainViewModel.h"

#include "common/Errors.h"
#include "common/QtText.h"
#include "state/AppSettings.h"
#include "state/FrameFiles.h"

#include <QDate>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <filesystem>
#include <optional>

namespace vantorel {

QCoro::Task<void> MainViewModel::CheckForNewFoldersAsync() {
    const auto& recent = m_settings->RecentFolders;
    const auto entry = std::find_if(recent.begin(), recent.end(), [](const RecentFolder& f) { return f.Subfolders; });
    if (entry == recent.end())
        co_return;
    const RecentFolder source = *entry;
    QStringList roots;
    for (const std::string& folder : FrameFiles::SplitFolders(source.Path.value_or(std::string())))
        if (QFileInfo(ToQString(folder)).isDir())
            roots << ToQString(folder);
    if (roots.isEmpty())
        co_return;
    const DateTime sinceUtc = source.Scanned.ToUniversalTime();
    const std::int64_t sinceNs = (sinceUtc.Ticks() - DateTime::UnixEpochTicks) * 100;

    const NewFolderSearch::Clock clock = SearchClock;
    const auto deadline = clock() + NewFolderSearch::TimeLimit;
    std::stop_source cancel;
    QPointer<MainViewModel> self(this);
    // The awaited future and its work are named locals: g++ 12 may destroy temporaries of an awaited expression
    // twice across the suspension. Running out of time and file-system errors end the search without a word;
    // anything else fails the task.
    auto walk = [roots, sinceNs, token = cancel.get_token(), deadline, clock]() -> std::optional<QStringList> {
        try {
            return NewFolderSearch::FindNewFolders(roots, sinceNs, token, deadline, clock);
        } catch (const NewFolderSearch::Cancelled&) {
        } catch (const IOException&) {
        } catch (const std::filesystem::filesystem_error&) {
        }
        return std::nullopt;
    };
    QFuture<std::optional<QStringList>> search = QtConcurrent::run(walk);
    co_await qCoro(search).waitForFinished();
    const std::optional<QStringList> result = search.result();
    if (!self || !result)
        co_return;
    const QStringList& found = *result;
    m_newFolders = found;
    m_newFoldersSource = source;
    Announce(&MainViewModel::hasNewFoldersChanged, "HasNewFolders");
    if (!found.isEmpty()) {
        const QString day = QLocale().toString(QDate(source.Scanned.Year(), source.Scanned.Month(), source.Scanned.Day()),
                                               QStringLiteral("d MMM"));
        SetNewFoldersText(NewFolderSearch::Text(found.size(), roots, day));
    }
}

QCoro::Task<void> MainViewModel::ScanNewFoldersAsync() {
    if (m_newFolders.isEmpty())
        co_return;
    const std::optional<RecentFolder> source = m_newFoldersSource;
    SetFolderPath(m_newFolders.join(QStringLiteral("; ")));
    SetScanSubfolders(false);
    DismissNewFolders();
    const int startedBefore = m_scansStarted;
    const QPointer<MainViewModel> self(this);
    QCoro::Task<void> scan = ScanCommand()->ExecuteAsync();
    co_await scan;
    if (!self)
        co_return;
    // Only a scan that this command started moves the archive's scan time on; when another scan was running,
    // the folders stay on offer for the next start.
    if (!source || m_scansStarted == startedBefore)
        co_return;
    auto& recent = m_settings->RecentFolders;
    const auto entry = std::find(recent.begin(), recent.end(), *source);
    if (entry == recent.end())
        co_return;
    entry->Scanned = LocalNow();
    m_settings->Save();
}

void MainViewModel::DismissNewFolders() {
    m_newFolders = QStringList();
    SetNewFoldersText(QString());
    Announce(&MainViewModel::hasNewFoldersChanged, "HasNewFolders");
}

} // namespace vantorel
