#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace vantorel {

// The start-up look for night folders that appeared in an archive since it was last scanned with subfolders.
class NewFolderSearch {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int MaxFolders = 500;
    static constexpr std::chrono::seconds TimeLimit{20};

    // The search ran out of time or was cancelled.
    class Cancelled : public std::runtime_error {
    public:
        Cancelled() : std::runtime_error("The search for new folders was cancelled") {}
    };

    // The folders under the roots (each root first, then the folders below it in walk order) whose last-write time
    // is later than `sinceUtcNs` (nanoseconds since the Unix epoch, UTC) and that directly hold a scannable frame
    // file; at most MaxFolders. Hidden folders and links are not entered, folders that cannot be opened are
    // skipped. Before each folder the token and the deadline (read from `clock`) are checked: either throws
    // Cancelled. A folder whose time cannot be read or whose files cannot be listed throws IOException.
    static QStringList FindNewFolders(const QStringList& roots, std::int64_t sinceUtcNs, std::stop_token cancel,
                                      std::chrono::steady_clock::time_point deadline, const Clock& clock);

    // The banner's text for `count` folders under `roots`, scanned at the local date given as `scanned`.
    static QString Text(qsizetype count, const QStringList& roots, const QString& scannedDay);
};

} // namespace vantorel
