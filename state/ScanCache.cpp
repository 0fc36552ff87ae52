/*
 * Looks up and stores measured frame results in an SQLite file that many threads read and one
 * background thread writes. A look-up borrows a pooled connection and decodes the matching row; a
 * row found under another path, or with a rebuilt field map, is queued again. Storing encodes on
 * the caller's thread, queues the row and raises a pending count, which the writer lowers once it
 * has dealt with the row. Look-ups and the writer hold a file lock shared; replacing a damaged
 * file holds it exclusively. Disposal closes the queue, then waits for the writer.
 */
#include "state/ScanCache.h"

#include "common/DateTime.h"
#include "engine/measure/FieldMapper.h"
#include "state/ScanCacheBlobs.h"
#include "state/ScanCacheJson.h"
#include "state/SqliteDatabase.h"
#include "state/SyncPaths.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <system_error>
#include <vector>

#include <sqlite3.h>

namespace vantorel {

// Runs on each open, hence IF NOT EXISTS. The format version is a column, so raising FormatVersion
// makes older rows miss without a change to the table; they are overwritten when the same path is
// stored again. The index serves the look-up by file name, the primary key the one by path.
const char* const ScanCache::Schema =
    "CREATE TABLE IF NOT EXISTS frames (\n"
    "    path     TEXT PRIMARY KEY,\n"
    "    name     TEXT NOT NULL,\n"
    "    size     INTEGER NOT NULL,\n"
    "    mtime    INTEGER NOT NULL,\n"
    "    version  INTEGER NOT NULL,\n"
    "    complete INTEGER NOT NULL,  -- measured, or needs no measuring (not a light)\n"
    "    cnn      INTEGER NOT NULL,  -- the AI model ran on it\n"
    "    result   TEXT NOT NULL,\n"
    "    header   TEXT NOT NULL,\n"
    "    stars    BLOB,\n"
    "    bgmap    BLOB,\n"
    "    scanned  INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS frames_identity ON frames(name, size, mtime);";

namespace {

// These two settings belong to a connection and are not kept in the file, unlike WAL mode, so each
// new connection has to run them. The timeout is in milliseconds: a locked database is retried for
// up to 5 seconds before the statement fails.
constexpr const char* kConnectionPragmas = "PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;";
// Size, time and version must match in either case; only the path may differ. If D:\A\m1.fits was
// moved to D:\B\m1.fits, its old row matches by name. The ordering puts an exact path match (1)
// before a name match (0), so LIMIT 1 prefers the frame's own row.
constexpr const char* kSelect = "SELECT path, complete, cnn, result, header, stars, bgmap FROM frames\n"
                                "WHERE size = $size AND mtime = $mtime AND version = $version\n"
                                "  AND (path = $path OR name = $name)\n"
                                "ORDER BY path = $path DESC LIMIT 1";
// The path is the primary key, so REPLACE keeps one row per path and drops the older result.
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO frames (path, name, size, mtime, version, complete, cnn, result, header, stars, bgmap, "
    "scanned)\n"
    "VALUES ($path, $name, $size, $mtime, $version, $complete, $cnn, $result, $header, $stars, $bgmap, $scanned)";
constexpr auto kDisposeWait = std::chrono::seconds(5);
// Upper limit of a single wait in a flush; the count is then read again.
constexpr auto kFlushPoll = std::chrono::milliseconds(50);
// Limits the idle connections kept, not those in use: more look-ups may run at once, and the
// surplus connections are closed when they come back.
constexpr std::size_t kMaxIdleConnections = 64;

// A row waiting for the writer: everything but what is taken from the file when it is written.
struct PendingWrite {
    std::string Path;
    bool Complete = false;
    bool Cnn = false;
    std::string Result;
    std::string Header;
    // None is stored as NULL, which a look-up turns back into an empty star list.
    std::optional<std::string> Stars;
    std::optional<std::string> BackgroundMap;
};

// SQLite said the file's pages are damaged, or that it is no database at all.
bool IsCorruption(const SqliteDatabase& db) {
    if (!db.Handle())
        return false;
    // The low byte is the primary code, so extended codes count too: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xff is 11, SQLITE_CORRUPT. The handle only remembers its latest error, so ask before
    // running anything else on it.
    const int code = sqlite3_errcode(db.Handle()) & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// A damaged cache file, with SQLite's words for it.
struct CacheDamaged {
    std::string Reason;
};

// Every connection this cache opens is prepared the same way.
SqliteDatabase OpenConnection(const std::string& path, bool create) {
    SqliteDatabase db = SqliteDatabase::Open(path, create);
    try {
        db.Execute(kConnectionPragmas);
    } catch (const std::exception& error) {
        if (IsCorruption(db))
            throw CacheDamaged{error.what()};
        throw;
    }
    return db;
}

// Opens or creates the cache file in WAL mode with its table. Throws CacheDamaged for a damaged file.
void CreateCacheFile(const std::string& dbPath) {
    // Stands outside the try because OpenConnection already turns damage into CacheDamaged. When
    // this function throws, the connection is closed before the caller's handler runs, so the file
    // can then be renamed.
    SqliteDatabase db = OpenConnection(dbPath, true);
    try {
        db.Execute("PRAGMA journal_mode=WAL;");
        db.Execute(ScanCache::Schema);
    } catch (const std::exception& error) {
        if (IsCorruption(db))
            throw CacheDamaged{error.what()};
        throw;
    }
}

// Moves a damaged cache file aside as "<file>.bad" (replacing an older one), drops its journal files so that
// they are never applied to the fresh file, and creates the fresh file. Every connection must be closed.
void ReplaceDamagedFile(const std::string& dbPath, const std::string& reason) {
    const std::string aside = dbPath + ".bad";
    std::error_code ignored;
    std::filesystem::rename(dbPath, aside, ignored);
    // SQLite finds these files by the database's name alone, so a log left behind would be taken
    // for the fresh file's own.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(dbPath + suffix, ignored);
    std::clog << "vantorel: the scan cache '" << dbPath << "' is damaged (" << reason << "); it was moved aside as '"
              << aside << "' and a fresh cache started\n";
    CreateCacheFile(dbPath);
}

// Both the stored name and the name looked up come from here; they must be formed alike or moved
// frames are no longer found.
std::string FileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// A view only: the string must outlive its use.
std::span<const unsigned char> Bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// A pooled read connection with its look-up prepared once.
struct ReadConnection {
    // The order matters: Select is prepared from Db, so Db has to be declared first, and members
    // are destroyed in reverse, so the statement goes before its connection.
    SqliteDatabase Db;
    SqliteStatement Select;
    int Size, Mtime, Version, Path, Name;

    explicit ReadConnection(const std::string& dbPath)
        : Db(OpenConnection(dbPath, false)), Select(Db.Prepare(kSelect)), Size(Select.Parameter("$size")),
          Mtime(Select.Parameter("$mtime")), Version(Select.Parameter("$version")), Path(Select.Parameter("$path")),
          Name(Select.Parameter("$name")) {}
};

} // namespace

// State shared by the cache object, its callers and the writer thread, which each hold it by
// shared pointer where they may outlive the cache. FileLock is taken before PoolMutex or
// CountersMutex, never after them, and QueueMutex is not held together with another lock; keep
// that order to avoid a deadlock.
struct ScanCache::Shared {
    std::string DbPath;

    // Look-ups and the writer use the file under the shared side; replacing a damaged file takes the exclusive
    // side, when no connection is in use, and closes them all.
    std::shared_mutex FileLock;
    bool Replaced = false;                  // a damaged file was replaced (once per cache); under FileLock
    std::atomic<bool> DamageSeen{false};    // a connection reported damage since
    std::optional<SqliteDatabase> WriterDb; // the writer's connection; under FileLock

    std::mutex QueueMutex;
    std::condition_variable QueueChanged;
    std::deque<PendingWrite> Queue;
    bool Completed = false; // Dispose: no further rows

    // Rows queued or in the batch being written. Raised by Put, lowered by Release.
    std::atomic<std::int32_t> PendingCount{0};
    std::mutex PendingMutex;
    std::condition_variable PendingDrained;

    std::atomic<bool> Abandoned{false}; // Dispose gave up waiting: drop what is left
    std::mutex DoneMutex;
    std::condition_variable DoneChanged;
    // Under DoneMutex. Set as the writer's last act, after its connection is closed.
    bool WriterDone = false;

    std::mutex PoolMutex;
    std::vector<std::unique_ptr<ReadConnection>> Pool;

    mutable std::mutex CountersMutex;
    WriterCounters Counters;

    std::unique_ptr<ReadConnection> TakeConnection() {
        {
            std::lock_guard lock(PoolMutex);
            if (!Pool.empty()) {
                auto connection = std::move(Pool.back());
                Pool.pop_back();
                return connection;
            }
        }
        // Opened after PoolMutex is released, so a slow open does not hold up other look-ups. The
        // caller must hold FileLock shared.
        return std::make_unique<ReadConnection>(DbPath);
    }

    void ReturnConnection(std::unique_ptr<ReadConnection> connection) {
        // Ends the statement's read transaction. An idle connection that kept it open would hold
        // on to an old snapshot and keep the write-ahead log from being reset.
        connection->Select.Reset();
        std::lock_guard lock(PoolMutex);
        if (Pool.size() < kMaxIdleConnections)
            Pool.push_back(std::move(connection));
    }

    void Release(std::int32_t rows) {
        // fetch_sub returns the value before the subtraction, so equality means the count has just
        // reached zero: 500 pending less 500 wakes the waiters, 501 less 500 leaves 1 and does
        // not. Taking the mutex before notifying closes the gap between a waiter's test of the
        // count and its wait.
        if (PendingCount.fetch_sub(rows) == rows) {
            std::lock_guard lock(PendingMutex);
            PendingDrained.notify_all();
        }
    }

    // Stores the batch in one transaction: either all its rows whose files still exist are
    // committed, or none. A failure is counted and not passed on, and the batch is not tried
    // again.
    void WriteBatch(SqliteDatabase& db, const std::vector<PendingWrite>& batch) {
        std::uint64_t stored = 0, skipped = 0;
        bool inTransaction = false;
        try {
            db.Execute("BEGIN");
            inTransaction = true;
            // Declared inside the try, so the statement is gone before the handler runs ROLLBACK.
            SqliteStatement insert = db.Prepare(kInsert);
            const int pPath = insert.Parameter("$path"), pName = insert.Parameter("$name"),
                      pSize = insert.Parameter("$size"), pMtime = insert.Parameter("$mtime"),
                      pVersion = insert.Parameter("$version"), pComplete = insert.Parameter("$complete"),
                      pCnn = insert.Parameter("$cnn"), pResult = insert.Parameter("$result"),
                      pHeader = insert.Parameter("$header"), pStars = insert.Parameter("$stars"),
                      pBgmap = insert.Parameter("$bgmap"), pScanned = insert.Parameter("$scanned");
            for (const PendingWrite& row : batch) {
                // The row's identity is the file as it is now; a frame deleted meanwhile is not stored.
                const auto stamp = ReadFileStamp(row.Path);
                if (!stamp) {
                    ++skipped;
                    continue;
                }
                insert.Bind(pPath, row.Path);
                insert.Bind(pName, FileNameOf(row.Path));
                insert.Bind(pSize, stamp->Size);
                insert.Bind(pMtime, stamp->LastWriteUtc.Ticks());
                insert.Bind(pVersion, FormatVersion);
                insert.Bind(pComplete, std::int64_t{row.Complete ? 1 : 0});
                insert.Bind(pCnn, std::int64_t{row.Cnn ? 1 : 0});
                insert.Bind(pResult, row.Result);
                insert.Bind(pHeader, row.Header);
                // One of the two is bound for each row, since SQLite keeps bindings across a reset
                // and the previous row's blob would otherwise be stored again.
                if (row.Stars)
                    insert.BindBlob(pStars, Bytes(*row.Stars));
                else
                    insert.BindNull(pStars);
                if (row.BackgroundMap)
                    insert.BindBlob(pBgmap, Bytes(*row.BackgroundMap));
                else
                    insert.BindNull(pBgmap);
                insert.Bind(pScanned, DateTime::UtcNow().Ticks());
                insert.Step();
                // A statement that has been stepped must be reset before it accepts new bindings.
                insert.Reset();
                ++stored;
            }
            db.Execute("COMMIT");
            inTransaction = false;
            // Counted only after COMMIT, so rolled-back rows do not appear. A batch of 500 with 3
            // deleted files adds 497 to Rows and 3 to Skipped, and counts as 500 for LargestBatch.
            std::lock_guard lock(CountersMutex);
            ++Counters.Batches;
            Counters.Rows += stored;
            Counters.Skipped += skipped;
            Counters.LargestBatch = std::max(Counters.LargestBatch, batch.size());
        } catch (...) {
            // Must come before ROLLBACK, which would overwrite the connection's error code. The
            // file is not replaced here because the writer still holds FileLock shared; RunWriter
            // does it afterwards.
            if (IsCorruption(db))
                DamageSeen = true;
            if (inTransaction) {
                try {
                    db.Execute("ROLLBACK");
                } catch (...) {
                }
            }
            std::lock_guard lock(CountersMutex);
            ++Counters.FailedBatches;
        }
    }

    // Once per cache: closes every connection, moves the damaged file aside and starts a fresh one.
    void ReplaceDamaged() {
        // Waits until running look-ups and the current batch are finished. The caller must not
        // hold the shared side itself, or it would wait for itself.
        std::unique_lock fileLock(FileLock);
        // Tested again under the lock: several threads can see the same damage and line up here,
        // and only the first may replace the file.
        if (Replaced || !DamageSeen.load())
            return;
        Replaced = true;
        {
            std::lock_guard lock(PoolMutex);
            Pool.clear();
        }
        WriterDb.reset();
        try {
            ReplaceDamagedFile(DbPath, "SQLite reported damaged pages");
        } catch (...) {
            // No fresh file: look-ups miss and rows are lost, as with any cache that cannot be written.
        }
        DamageSeen = false;
    }

    void RunWriter() {
        std::vector<PendingWrite> batch;
        for (;;) {
            batch.clear();
            {
                std::unique_lock lock(QueueMutex);
                QueueChanged.wait(lock, [&] { return !Queue.empty() || Completed; });
                // An empty queue after the wait means Completed is set, so the writer ends only
                // once all accepted rows have been taken out.
                if (Queue.empty())
                    break;
                // Only the move out of the queue happens under the lock, so Put does not wait for
                // the disk. With 1200 rows waiting and none added, the batches are 500, 500 and
                // 200.
                while (!Queue.empty() && batch.size() < BatchSize) {
                    batch.push_back(std::move(Queue.front()));
                    Queue.pop_front();
                }
            }
            // Once abandoned, rows are still taken out and released without being stored, so that
            // the queue empties and a waiting Flush returns.
            if (!Abandoned.load()) {
                {
                    std::shared_lock fileLock(FileLock);
                    try {
                        // Opened at the first batch, and again after a failed open or a replaced
                        // file. Only the writer thread sets it under the shared side, so that side
                        // is enough.
                        if (!WriterDb)
                            WriterDb = OpenConnection(DbPath, false);
                        WriteBatch(*WriterDb, batch);
                    } catch (...) {
                        // The connection could not be opened: this batch is lost, the next one tries again.
                        WriterDb.reset();
                        std::lock_guard lock(CountersMutex);
                        ++Counters.FailedBatches;
                    }
                }
                // The shared lock has ended with the block above, as ReplaceDamaged requires.
                if (DamageSeen.load())
                    ReplaceDamaged();
            }
            // Covers stored, skipped, failed and dropped rows alike: a pending count of zero means
            // dealt with, not stored.
            Release(static_cast<std::int32_t>(batch.size()));
        }
        {
            std::unique_lock fileLock(FileLock);
            WriterDb.reset();
        }
        std::lock_guard lock(DoneMutex);
        WriterDone = true;
        DoneChanged.notify_all();
    }
};

ScanCache::ScanCache(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {
    // The writer holds the shared state, so a writer that outlives a Dispose that gave up waiting stays valid.
    m_writer = std::thread([shared = m_shared] { shared->RunWriter(); });
}

ScanCache::~ScanCache() {
    Dispose();
}

std::unique_ptr<ScanCache> ScanCache::TryOpen(const std::optional<std::string>& path) {
    try {
        const std::string dbPath =
            path ? *path : (std::filesystem::path(SyncPaths::LocalDirectory()) / "scans.db").string();
        // A bare file name such as "scans.db" has an empty parent path; there is then no folder to
        // create.
        const auto folder = std::filesystem::path(dbPath).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder);
        try {
            CreateCacheFile(dbPath);
        } catch (const CacheDamaged& damaged) {
            ReplaceDamagedFile(dbPath, damaged.Reason);
        }
        auto shared = std::make_shared<Shared>();
        shared->DbPath = dbPath;
        // The constructor is private, which std::make_unique cannot reach.
        return std::unique_ptr<ScanCache>(new ScanCache(std::move(shared)));
    } catch (...) {
        return nullptr;
    }
}

std::optional<FrameResult> ScanCache::TryGet(const std::string& path, bool needComplete, bool needCnn,
                                             const std::optional<std::string>& model) {
    try {
        const auto stamp = ReadFileStamp(path);
        if (!stamp)
            return std::nullopt;
        const std::string name = FileNameOf(path);

        // Held from before a connection is taken until after it is returned. Otherwise the file
        // could be replaced under an open connection, or a connection to the old file could land
        // in the emptied pool.
        std::shared_lock fileLock(m_shared->FileLock);
        auto connection = m_shared->TakeConnection();
        SqliteStatement& select = connection->Select;
        select.Bind(connection->Size, stamp->Size);
        select.Bind(connection->Mtime, stamp->LastWriteUtc.Ticks());
        select.Bind(connection->Version, FormatVersion);
        select.Bind(connection->Path, path);
        select.Bind(connection->Name, name);

        std::optional<FrameResult> result;
        bool rowCnn = false;
        bool otherPath = false;
        bool found = false;
        try {
            found = select.Step();
        } catch (...) {
            if (IsCorruption(connection->Db))
                m_shared->DamageSeen = true;
            throw;
        }
        if (found) {
            const bool complete = select.Int64(1) != 0;
            rowCnn = select.Int64(2) != 0;
            // A row with complete 1 and cnn 0 serves needComplete but is a miss for needCnn. On a
            // miss the result stays empty and the connection still goes back to the pool.
            if ((!needComplete || complete) && (!needCnn || rowCnn)) {
                FrameResult r = ScanCacheJson::ReadResult(select.Text(3));
                r.Header = ScanCacheJson::ReadHeader(select.Text(4));
                r.Stars = select.IsNull(5) ? std::vector<Star>() : ScanCacheBlobs::DecodeStars(select.Blob(5));
                if (!select.IsNull(6))
                    r.BackgroundMap = ScanCacheBlobs::DecodeGrid(select.Blob(6));
                otherPath = select.Text(0) != path;
                result = std::move(r);
            }
        }
        // The columns must be fully decoded by now, since returning the connection resets the
        // statement. If decoding throws, the connection is closed instead of pooled and the call
        // is a miss.
        m_shared->ReturnConnection(std::move(connection));
        fileLock.unlock();
        if (!result)
            return std::nullopt;

        FrameResult& r = *result;
        // A row without a model name counts as "v4": asking for "v4" accepts it, any other name
        // misses. Without a requested model only the stretch value is tested.
        if (needCnn && ((model && *model != r.CnnModel.value_or("v4")) || r.CnnStretch != 2))
            return std::nullopt;
        r.Path = path;
        r.FileSize = stamp->Size;
        // The stored verdict, reasons and warnings are not handed on; the caller receives an
        // unjudged frame.
        r.Verdict = "unknown";
        r.Reasons.clear();
        r.Warnings.clear();

        bool rebuiltField = false;
        if (!r.Field && r.Measured && !r.Stars.empty()) {
            r.Field = FieldMapper::ShapeOf(r.Stars, r.Width, r.Height, FieldMapper::kColumns);
            rebuiltField = r.Field.has_value();
        }
        // A moved or copied frame gains its own row; a rebuilt field map is kept.
        if (otherPath || rebuiltField)
            Put(r, rowCnn);
        return result;
    } catch (const CacheDamaged&) {
        // Thrown when a new connection was opened for the pool. The shared file lock was released
        // on leaving the try block, so the exclusive side can be taken here.
        m_shared->DamageSeen = true;
        m_shared->ReplaceDamaged();
        return std::nullopt;
    } catch (...) {
        // The damage may have been noted by this look-up or by another thread; either way this
        // call is a miss.
        if (m_shared->DamageSeen.load())
            m_shared->ReplaceDamaged();
        return std::nullopt;
    }
}

void ScanCache::Put(const FrameResult& result, bool cnn) {
    if (result.Error)
        return;
    try {
        const bool light = result.IsLightFrame();
        PendingWrite row;
        row.Path = result.Path;
        // A frame that is not a light needs neither measuring nor the classifier, so both flags
        // are set: an unmeasured dark stored with cnn false gets 1 and 1.
        row.Complete = result.Measured || !light;
        row.Cnn = cnn || !light;
        row.Result = ScanCacheJson::WriteResult(result);
        row.Header = ScanCacheJson::WriteHeader(result.Header ? *result.Header : HeaderDictionary());
        if (!result.Stars.empty())
            row.Stars = ScanCacheBlobs::EncodeStars(result.Stars);
        if (result.BackgroundMap)
            row.BackgroundMap = ScanCacheBlobs::EncodeGrid(*result.BackgroundMap);

        // Raised before the row is queued. The other way round, the writer could release the row
        // first and take the count below zero.
        m_shared->PendingCount.fetch_add(1);
        {
            std::lock_guard lock(m_shared->QueueMutex);
            if (!m_shared->Completed) {
                m_shared->Queue.push_back(std::move(row));
                m_shared->QueueChanged.notify_one();
                return;
            }
        }
        m_shared->Release(1); // refused after Dispose
    } catch (...) {
        // Not stored.
    }
}

void ScanCache::Flush() {
    // Rows queued by other threads during the wait count as well, so the call returns only when
    // the count is seen at zero.
    std::unique_lock lock(m_shared->PendingMutex);
    while (m_shared->PendingCount.load() > 0)
        m_shared->PendingDrained.wait_for(lock, kFlushPoll);
}

std::future<void> ScanCache::FlushAsync() {
    if (m_shared->PendingCount.load() <= 0) {
        std::promise<void> done;
        done.set_value();
        return done.get_future();
    }
    // Captures the shared state, not the cache object, so the wait may outlive the cache. A future
    // from std::async blocks in its destructor until the task ends, so dropping it also waits.
    return std::async(std::launch::async, [shared = m_shared] {
        std::unique_lock lock(shared->PendingMutex);
        while (shared->PendingCount.load() > 0)
            shared->PendingDrained.wait_for(lock, kFlushPoll);
    });
}

void ScanCache::Clear() {
    try {
        OpenConnection(m_shared->DbPath, false).Execute("DELETE FROM frames");
    } catch (...) {
    }
    // A step of its own: VACUUM cannot run inside a transaction, and it is tried even if the
    // deletion failed.
    try {
        OpenConnection(m_shared->DbPath, false).Execute("VACUUM");
    } catch (...) {
    }
}

std::pair<std::int64_t, std::int64_t> ScanCache::Stats() {
    try {
        std::int64_t rows = 0;
        {
            // The inner block closes this connection before the file sizes are read.
            SqliteDatabase db = OpenConnection(m_shared->DbPath, false);
            SqliteStatement count = db.Prepare("SELECT COUNT(*) FROM frames");
            if (count.Step() && !count.IsNull(0))
                rows = count.Int64(0);
        }
        std::int64_t bytes = 0;
        for (const std::string& file : {m_shared->DbPath, m_shared->DbPath + "-wal"}) {
            // A missing log file is normal; it sets the error code and adds nothing.
            std::error_code error;
            const auto size = std::filesystem::file_size(file, error);
            if (!error)
                bytes += static_cast<std::int64_t>(size);
        }
        return {rows, bytes};
    } catch (...) {
        return {0, 0};
    }
}

void ScanCache::Dispose() {
    // After the first call the thread is joined or detached, so later calls, the destructor's
    // included, return here.
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard lock(m_shared->QueueMutex);
        // Set under QueueMutex so that the writer cannot miss it between its test and its wait,
        // and so that Put either queues its row before this point or refuses it.
        m_shared->Completed = true;
        m_shared->QueueChanged.notify_all();
    }
    bool finished;
    {
        std::unique_lock lock(m_shared->DoneMutex);
        finished = m_shared->DoneChanged.wait_for(lock, kDisposeWait, [&] { return m_shared->WriterDone; });
    }
    if (finished) {
        m_writer.join();
    } else {
        // The disk is stuck: stop storing what is left and let the writer end on its own.
        m_shared->Abandoned = true;
        m_writer.detach();
    }
}

std::int32_t ScanCache::Pending() const noexcept {
    return m_shared->PendingCount.load();
}

const std::string& ScanCache::Path() const noexcept {
    // Set before the writer starts and not changed afterwards, so no lock is needed.
    return m_shared->DbPath;
}

ScanCache::WriterCounters ScanCache::Counters() const {
    // Copies under the lock, so the figures belong to the same moment.
    std::lock_guard lock(m_shared->CountersMutex);
    return m_shared->Counters;
}

} // namespace vantorel
