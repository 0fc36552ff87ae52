#pragma once

#include "engine/FrameResult.h"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace vantorel {

// The measured results of frames, kept in an SQLite database ("scans.db" in the local data folder) and keyed by
// the frame file's path; a row belongs to a frame while the file's size and last-write time are unchanged, and a
// frame that was moved or copied is found by its file name. Scan workers call TryGet and Put concurrently: Put
// only encodes on the calling thread and queues the row, and one background writer stores the rows in batches of
// up to 500, each one transaction. Nothing here throws: the cache fails soft (a miss, a row not stored).
class ScanCache {
public:
    static constexpr std::int64_t FormatVersion = 13;
    static constexpr std::size_t BatchSize = 500;
    static const char* const Schema;

    // Counters of the background writer.
    struct WriterCounters {
        std::uint64_t Batches = 0;       // batches committed
        std::uint64_t Rows = 0;          // rows stored
        std::uint64_t Skipped = 0;       // rows whose file was gone when written
        std::uint64_t FailedBatches = 0; // batches rolled back and lost
        std::size_t LargestBatch = 0;
    };

    // Opens or creates the cache at `path` (default "scans.db" in SyncPaths::LocalDirectory(), its folder created
    // when missing) and starts the writer. None when anything fails.
    static std::unique_ptr<ScanCache> TryOpen(const std::optional<std::string>& path = std::nullopt);

    ~ScanCache(); // Dispose
    ScanCache(const ScanCache&) = delete;
    ScanCache& operator=(const ScanCache&) = delete;

    // The stored result of the frame file at `path`, or none for a miss. `needComplete` demands a measured (or
    // not-light) row, `needCnn` a row whose classifier fields are valid, from `model` when given. The result
    // carries the asked path, the file's current size and the stored header, stars and background map. A row
    // found under another path, or one whose missing field map was rebuilt, is stored again under `path`.
    std::optional<FrameResult> TryGet(const std::string& path, bool needComplete, bool needCnn = false,
                                      const std::optional<std::string>& model = std::nullopt);

    // Queues a result for writing and returns at once (results with an Error are not stored; nothing is stored
    // after Dispose). `cnn` says the classifier fields are valid.
    void Put(const FrameResult& result, bool cnn = false);

    // Waits until no queued row is pending.
    void Flush();
    std::future<void> FlushAsync();

    // Deletes every row and compacts the file.
    void Clear();
    // The number of rows and the bytes on disk (the database file and its write-ahead log); (0, 0) on failure.
    std::pair<std::int64_t, std::int64_t> Stats();

    // Stops accepting rows and lets the writer finish the queue, waiting at most 5 seconds; rows still queued
    // after that are lost. Later calls do nothing.
    void Dispose();

    std::int32_t Pending() const noexcept;
    const std::string& Path() const noexcept;
    WriterCounters Counters() const;

    struct Shared;

private:
    explicit ScanCache(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> m_shared;
    std::thread m_writer;
};

} // namespace vantorel
