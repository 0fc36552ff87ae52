#include "viewmodels/NewFolderSearch.h"

#include "common/Errors.h"
#include "common/QtText.h"
#include "state/FrameFiles.h"

#include <QDirIterator>

#include <sys/stat.h>

#include <filesystem>

namespace vantorel {
namespace {

// The folder's last-write time in nanoseconds since the Unix epoch; throws IOException when it cannot be read.
std::int64_t LastWriteNs(const QString& folder) {
    struct stat info {};
    if (::stat(folder.toLocal8Bit().constData(), &info) != 0)
        throw IOException("Could not read the time of the folder " + ToUtf8(folder));
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Whether the folder itself (not its subfolders) holds a frame file; hidden files count.
bool HoldsFrames(const QString& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(std::filesystem::path(folder.toLocal8Bit().toStdString()), error);
    if (error)
        throw IOException("Could not list the folder " + ToUtf8(folder) + ": " + error.message());
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError) && FrameFiles::IsScannableFrame(it->path().string()))
            return true;
    }
    if (error)
        throw IOException("Could not list the folder " + ToUtf8(folder) + ": " + error.message());
    return false;
}

} // namespace

QStringList NewFolderSearch::FindNewFolders(const QStringList& roots, std::int64_t sinceUtcNs, std::stop_token cancel,
                                            std::chrono::steady_clock::time_point deadline, const Clock& clock) {
    QStringList result;
    // Returns true when the result is full.
    auto visit = [&](const QString& folder) {
        if (cancel.stop_requested() || clock() >= deadline)
            throw Cancelled();
        if (LastWriteNs(folder) <= sinceUtcNs)
            return false;
        if (HoldsFrames(folder))
            result << folder;
        return result.size() >= MaxFolders;
    };
    for (const QString& root : roots) {
        if (visit(root))
            return result;
        // Hidden folders and links are neither listed nor entered, so a link loop cannot keep the walk going.
        QDirIterator walk(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (walk.hasNext())
            if (visit(walk.next()))
                return result;
    }
    return result;
}

QString NewFolderSearch::Text(qsizetype count, const QStringList& roots, const QString& scannedDay) {
    QString place = QStringLiteral("your archive");
    if (roots.size() == 1) {
        QString root = roots.front();
        while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
            root.chop(1);
        place = root.mid(root.lastIndexOf(QLatin1Char('/')) + 1);
    }
    return QString::number(count) + (count == 1 ? QStringLiteral(" folder") : QStringLiteral(" folders")) +
           QStringLiteral(" in ") + place + QStringLiteral(" gained frames since you scanned it on ") + scannedDay +
           QStringLiteral(".");
}

} // namespace vantorel
