#pragma once

#include "common/DateTime.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

namespace vantorel {

class FrameRow;
struct FrameResult;

// Frame key -> when the frame was recorded as uploaded (UTC). Keys compare exactly, case-sensitively.
using UploadedFrames = QHash<QString, DateTime>;

// Which frames went to which server under which account, kept in "uploads.db" in the local data folder so that
// the next scan shows them as uploaded and leaves them out of the next upload.
//
// One in-memory copy of the entries of the last (server, account) asked about answers repeated questions without
// touching the file. The map handed out by Known is that copy itself: later Record and Forget calls for the same
// pair change it, so screens holding it see frames come and go. Every connection is opened for one call and closed
// before it returns. The callers run on the UI thread; the lock serialises the file work and guards the cache.
class UploadLedger {
public:
    // The exact batch run on every new connection: WAL journal, a 3 s busy wait and the one table.
    static const char* const Setup;

    // The process-wide ledger, made on first use.
    static UploadLedger& Shared();

    UploadLedger() = default;
    UploadLedger(const UploadLedger&) = delete;
    UploadLedger& operator=(const UploadLedger&) = delete;

    // "file name|file size|DATE-OBS": the file name without its folder (empty without a path), the length in
    // decimal digits and the DATE-OBS text as stored (empty when absent). Nothing is escaped, so the same frame
    // under another folder keeps its key.
    static QString Key(const FrameResult& result);
    static QString Key(const FrameRow& row);

    // The service address as the ledger stores it: trimmed, every trailing "/" removed, lower-cased
    // culture-independently. Account names are kept exactly as given.
    static QString Server(const QString& address);

    // The frames recorded for the server and account. Answered from memory while the cached pair is the same;
    // otherwise the file is read into a new map, which replaces the cached one. A file that cannot be opened or
    // read gives the entries read so far (none at worst), without a failure.
    std::shared_ptr<const UploadedFrames> Known(const QString& server, const QString& account);

    // Records the rows' frames as uploaded, as RecordKeys does with their keys.
    std::optional<QString> Record(const QString& server, const QString& account, const QList<FrameRow*>& rows,
                                  const QString& target);
    // Forgets the rows' frames, as ForgetKeys does with their keys.
    std::optional<QString> Forget(const QString& server, const QString& account, const QList<FrameRow*>& rows);

    // Records the frames (by key) as uploaded now with the target text, all in one transaction. The cached map of
    // the same pair takes them whatever the file write did, since the service accepted them. A failed write is
    // rolled back, written to the sign-in log and returned as a message the caller can show beside the session;
    // none on success.
    std::optional<QString> RecordKeys(const QString& server, const QString& account, const QStringList& keys,
                                      const QString& target);

    // Removes the frames (by key) in one transaction; the cached map of the same pair loses them either way. A
    // failed write is handled as in RecordKeys.
    std::optional<QString> ForgetKeys(const QString& server, const QString& account, const QStringList& keys);

    // Marks the cache stale, so that the next Known reads the file again. The map handed out earlier is untouched.
    void Invalidate();

    // The path of "uploads.db" in the local data folder (computed on every call).
    static std::string FilePath();

private:
    bool IsCachedFor(const QString& server, const QString& account) const;

    std::mutex m_lock;
    std::shared_ptr<UploadedFrames> m_cached = std::make_shared<UploadedFrames>();
    bool m_valid = false;
    std::optional<QString> m_cachedServer;
    std::optional<QString> m_cachedAccount;
};

} // namespace vantorel
