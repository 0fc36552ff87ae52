// The recent-folders flyout: remembered scans of folder lists, newest first, and the folders the folder picker
// adds to the folder choice.
#include "viewmodels/MainViewModel.h"

#include "common/QtText.h"
#include "state/AppSettings.h"
#include "state/FrameFiles.h"

#include <QFileInfo>

#include <algorithm>

namespace vantorel {

// Keeps two lists in step: the remembered scans in the settings, which are saved, and the flyout
// items built from them. Remembering a scan changes and saves only the settings, so the flyout
// shows it after the next refresh, which rebuilds every item. Opening an entry or picking folders
// fills in the folder path and the subfolder switch and leaves the scan to the user.
void MainViewModel::RefreshRecentFolders() {
    std::vector<RecentFolderItem*> items;
    for (const RecentFolder& folder : m_settings->RecentFolders)
        items.push_back(new RecentFolderItem(folder, LocalNow));
    m_recentFolders->Reset(std::move(items));
    Announce(&MainViewModel::hasRecentFoldersChanged, "HasRecentFolders");
}

void MainViewModel::RememberRecent(const QString& folders, bool subfolders, int frames) {
    FrameFiles::RememberRecent(m_settings->RecentFolders, ToUtf8(folders), subfolders, frames);
    m_settings->Save();
}

void MainViewModel::OpenRecent(QObject* object) {
    auto* item = qobject_cast<RecentFolderItem*>(object);
    if (!item)
        return;
    // Path and switch are set before the folders are checked, so an entry on an unplugged drive is
    // still filled in and only the status line reports what is missing.
    SetFolderPath(ToQString(item->Folder().Path.value_or(std::string())));
    SetScanSubfolders(item->Folder().Subfolders);
    QStringList missing;
    for (const QString& folder : item->Folders())
        if (!QFileInfo(folder).isDir())
            missing << folder;
    if (!missing.isEmpty())
        SetStatus(QStringLiteral("Folder not found: ") + missing.join(QStringLiteral("; ")) +
                      QStringLiteral(" - is the drive connected?"),
                  true);
    else
        SetStatus(QStringLiteral("Ready to scan - press Scan (Ctrl+Enter)."), false);
}

void MainViewModel::ForgetRecent(QObject* object) {
    auto* item = qobject_cast<RecentFolderItem*>(object);
    if (!item)
        return;
    // The entry as the item saw it; a scan since then may have replaced it, and then nothing is removed.
    auto& list = m_settings->RecentFolders;
    const auto found = std::find(list.begin(), list.end(), item->Folder());
    if (found != list.end()) {
        list.erase(found);
        m_settings->Save();
    }
    // The item leaves the flyout even when no settings entry matched it.
    m_recentFolders->Remove(item);
    Announce(&MainViewModel::hasRecentFoldersChanged, "HasRecentFolders");
}

void MainViewModel::ApplyPickedFolders(const QStringList& picked) {
    QStringList folders;
    for (const std::string& folder : FrameFiles::SplitFolders(ToUtf8(m_folderPath)))
        folders << ToQString(folder);
    folders << picked;
    // Keeps the first of equal texts: /a and /b in the path plus picked /b and /c give "/a; /b;
    // /c".
    folders.removeDuplicates();
    SetFolderPath(folders.join(QStringLiteral("; ")));
    // Read before the switch is cleared, or the status could not tell that it had been on.
    const bool subfoldersWereOn = m_scanSubfolders;
    SetScanSubfolders(false);
    const qsizetype count = static_cast<qsizetype>(FrameFiles::SplitFolders(ToUtf8(m_folderPath)).size());
    SetStatus(QString::number(count) + QStringLiteral(" folders ready to scan.") +
                  (subfoldersWereOn ? QStringLiteral(" Subfolders turned off so only the ticked folders are scanned.")
                                    : QString()),
              false);
}

} // namespace vantorel
