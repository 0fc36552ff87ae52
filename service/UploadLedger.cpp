/*
 * Remembers uploaded frames in an SQLite table and mirrors the entries of one server and account
 * in memory. Rows are turned into text keys, the server address is normalised, and both then
 * identify entries in the file and in the cache alike. Known fills the cache from the file, while
 * RecordKeys and ForgetKeys write the file first and then adjust the cache if it belongs to the
 * same pair. All of this happens under one lock, so a reader does not see the file and the cache
 * halfway through a change.
 */
#include "service/UploadLedger.h"

#include "common/QtText.h"
#include "engine/FrameResult.h"
#include "sessions/FrameRow.h"
#include "state/SqliteDatabase.h"
#include "state/SyncLog.h"
#include "state/SyncPaths.h"

#include <filesystem>
#include <stdexcept>

namespace vantorel {

// Runs on every connection, so each statement has to be harmless when repeated. The primary key is
// what lets kInsert replace an existing entry instead of adding a second one.
const char* const UploadLedger::Setup = "PRAGMA journal_mode = WAL;\n"
                                        "PRAGMA busy_timeout = 3000;\n"
                                        "CREATE TABLE IF NOT EXISTS uploaded (\n"
                                        "    server   TEXT NOT NULL,\n"
                                        "    account  TEXT NOT NULL,\n"
                                        "    frame    TEXT NOT NULL,   -- file name | size | DATE-OBS\n"
                                        "    target   TEXT NOT NULL,\n"
                                        "    uploaded INTEGER NOT NULL, -- UTC ticks\n"
                                        "    PRIMARY KEY (server, account, frame)\n"
                                        ");";

namespace {

// Known reads these columns by position: frame is 0 and uploaded is 1.
constexpr const char* kSelect = "SELECT frame, uploaded FROM uploaded WHERE server = $server AND account = $account";
// Recording a frame again keeps a single row, with the newer target and time.
constexpr const char* kInsert = "INSERT OR REPLACE INTO uploaded (server, account, frame, target, uploaded)\n"
                                "VALUES ($server, $account, $frame, $target, $uploaded)";
constexpr const char* kDelete = "DELETE FROM uploaded WHERE server = $server AND account = $account AND frame = $frame";

// Creates the local data folder when missing and opens (creating) the ledger file with the setup batch run.
SqliteDatabase Open() {
    const std::filesystem::path path = UploadLedger::FilePath();
    std::filesystem::create_directories(path.parent_path());
    SqliteDatabase db = SqliteDatabase::Open(path.string(), true);
    db.Execute(UploadLedger::Setup);
    return db;
}

// Runs one statement per key inside one transaction; a failure rolls everything back and is rethrown.
void WriteKeys(const char* sql, const QString& server, const QString& account, const QStringList& keys,
               const QString* target, std::int64_t uploadedTicks) {
    // Open runs the setup batch before the transaction begins, since SQLite cannot switch to WAL
    // inside one.
    SqliteDatabase db = Open();
    // IMMEDIATE takes the write lock at once, so waiting for another writer happens here and not
    // halfway through the keys.
    db.Execute("BEGIN IMMEDIATE");
    try {
        // One prepared statement; only $frame changes between runs (Reset clears the bindings, so the fixed
        // values are bound again with it).
        SqliteStatement statement = db.Prepare(sql);
        const int serverParameter = statement.Parameter("$server");
        const int accountParameter = statement.Parameter("$account");
        const int frameParameter = statement.Parameter("$frame");
        // A null target means the delete statement, which has neither of these parameters. SQLite
        // numbers parameters from 1, so 0 stands for none.
        const int targetParameter = target ? statement.Parameter("$target") : 0;
        const int uploadedParameter = target ? statement.Parameter("$uploaded") : 0;
        const std::string serverText = ToUtf8(server);
        const std::string accountText = ToUtf8(account);
        const std::string targetText = target ? ToUtf8(*target) : std::string();
        for (const QString& key : keys) {
            statement.Bind(serverParameter, serverText);
            statement.Bind(accountParameter, accountText);
            if (target) {
                statement.Bind(targetParameter, targetText);
                statement.Bind(uploadedParameter, uploadedTicks);
            }
            statement.Bind(frameParameter, ToUtf8(key));
            statement.Step();
            statement.Reset();
        }
        db.Execute("COMMIT");
    } catch (...) {
        // The statement was local to the try block and is already gone here. A failing rollback is
        // swallowed so that the caller gets the first error, not this one.
        try {
            db.Execute("ROLLBACK");
        } catch (...) {
            // Closing the connection rolls back what is left.
        }
        throw;
    }
}

// The message of a failed write, also written to the sign-in log: a ledger that silently lost frames would offer
// them for upload again at the next start.
QString Failure(const char* what, qsizetype frames, const std::exception& error) {
    // For three frames and the word "record" the text starts "Could not record 3 frame(s) in the
    // upload ledger:", followed by the error's own message.
    const QString message = QStringLiteral("Could not %1 %2 frame(s) in the upload ledger: %3")
                                .arg(QString::fromLatin1(what))
                                .arg(frames)
                                .arg(ToQString(error.what()));
    SyncLog::Write(message);
    return message;
}

} // namespace

UploadLedger& UploadLedger::Shared() {
    static UploadLedger ledger;
    return ledger;
}

std::string UploadLedger::FilePath() {
    return (std::filesystem::path(SyncPaths::LocalDirectory()) / "uploads.db").string();
}

QString UploadLedger::Key(const FrameResult& result) {
    // A file M31.fits of 2048 bytes without a DATE-OBS gives "M31.fits|2048|"; the last separator
    // stays. Changing this format would orphan every entry already stored.
    const QString name =
        result.Path.empty() ? QString() : ToQString(std::filesystem::path(result.Path).filename().string());
    const QString dateObs = result.DateObs ? ToQString(*result.DateObs) : QString();
    return name + QLatin1Char('|') + QString::number(result.FileSize) + QLatin1Char('|') + dateObs;
}

QString UploadLedger::Key(const FrameRow& row) {
    return Key(row.Result());
}

namespace {

// The row pointers are dereferenced unchecked, so none may be null.
QStringList KeysOf(const QList<FrameRow*>& rows) {
    QStringList keys;
    keys.reserve(rows.size());
    for (const FrameRow* row : rows)
        keys.append(UploadLedger::Key(*row));
    return keys;
}

} // namespace

std::optional<QString> UploadLedger::Record(const QString& server, const QString& account, const QList<FrameRow*>& rows,
                                            const QString& target) {
    return RecordKeys(server, account, KeysOf(rows), target);
}

std::optional<QString> UploadLedger::Forget(const QString& server, const QString& account,
                                            const QList<FrameRow*>& rows) {
    return ForgetKeys(server, account, KeysOf(rows));
}

QString UploadLedger::Server(const QString& address) {
    // Trimming comes first, because a trailing space would hide the slashes: "Host/Api// " becomes
    // "host/api". An address made only of slashes ends up empty, which also ends the loop.
    QString server = address.trimmed();
    while (server.endsWith(QLatin1Char('/')))
        server.chop(1);
    return server.toLower();
}

// Call with m_lock held and with a server already passed through Server; a raw address could miss
// the cached pair.
bool UploadLedger::IsCachedFor(const QString& server, const QString& account) const {
    return m_valid && m_cachedServer == server && m_cachedAccount == account;
}

std::shared_ptr<const UploadedFrames> UploadLedger::Known(const QString& server, const QString& account) {
    const QString normalised = Server(server);
    std::lock_guard lock(m_lock);
    if (IsCachedFor(normalised, account))
        return m_cached;

    // A new map is filled rather than the old one cleared, so holders of the previous pair's map
    // keep their entries.
    auto map = std::make_shared<UploadedFrames>();
    try {
        SqliteDatabase db = Open();
        SqliteStatement select = db.Prepare(kSelect);
        select.Bind(select.Parameter("$server"), ToUtf8(normalised));
        select.Bind(select.Parameter("$account"), ToUtf8(account));
        while (select.Step()) {
            // Ticks outside the DateTime range are rejected before one is built. The throw lands
            // in the catch below, so reading stops at that row and the earlier ones are kept.
            const std::int64_t ticks = select.Int64(1);
            if (ticks < 0 || ticks > DateTime::MaxTicks)
                throw std::out_of_range("upload time out of range");
            map->insert(ToQString(select.Text(0)), DateTime(ticks, DateTimeKind::Utc));
        }
    } catch (...) {
        // A ledger that cannot be read counts as holding what was read so far: frames are then offered again,
        // which the user sees, rather than hidden.
    }
    // The map is cached even after a failed read, so the file is not tried again until Invalidate
    // is called or another pair is asked for.
    m_cached = std::move(map);
    m_valid = true;
    m_cachedServer = normalised;
    m_cachedAccount = account;
    return m_cached;
}

std::optional<QString> UploadLedger::RecordKeys(const QString& server, const QString& account, const QStringList& keys,
                                                const QString& target) {
    // Taken once, so all frames of the call carry the same time in the file and in the cache.
    const DateTime now = DateTime::UtcNow();
    const QString normalised = Server(server);
    std::lock_guard lock(m_lock);
    std::optional<QString> failure;
    try {
        WriteKeys(kInsert, normalised, account, keys, &target, now.Ticks());
    } catch (const std::exception& error) {
        failure = Failure("record", keys.size(), error);
    }
    // When another pair is cached there is nothing to adjust; the next Known for this one reads
    // the file. After a failed write the entries added here last only as long as this cached map.
    if (IsCachedFor(normalised, account)) {
        for (const QString& key : keys)
            m_cached->insert(key, now);
    }
    return failure;
}

std::optional<QString> UploadLedger::ForgetKeys(const QString& server, const QString& account,
                                                const QStringList& keys) {
    const QString normalised = Server(server);
    std::lock_guard lock(m_lock);
    std::optional<QString> failure;
    try {
        // The null target selects the delete form, in which the tick value is not used.
        WriteKeys(kDelete, normalised, account, keys, nullptr, 0);
    } catch (const std::exception& error) {
        failure = Failure("forget", keys.size(), error);
    }
    // If the delete failed, the rows are still in the file and reappear once it is read again.
    if (IsCachedFor(normalised, account)) {
        for (const QString& key : keys)
            m_cached->remove(key);
    }
    return failure;
}

void UploadLedger::Invalidate() {
    std::lock_guard lock(m_lock);
    // From here on the old map gets no more changes, so a screen still holding it must call Known
    // again to follow later uploads.
    m_valid = false;
    m_cachedServer.reset();
    m_cachedAccount.reset();
}

} // namespace vantorel
