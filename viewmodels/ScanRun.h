#pragma once

#include "engine/FrameResult.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantorel {

class ScanCache;

// One finished frame on its way from a scan worker to the UI thread, tagged with the measuring phase that
// produced it so that results of an older phase can be dropped.
struct PendingResult {
    FrameResult Result;
    int Generation = 0;
};

// The concurrent first-in first-out queue between the scan workers and the UI thread's drain.
class PendingResultQueue {
public:
    void Push(PendingResult item);
    std::optional<PendingResult> TryPop();
    void Clear();
    std::size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::deque<PendingResult> m_items;
};

// What a scan worker does with one frame, in three replaceable pieces (tests put fakes in).
struct FrameStep {
    // The cached result of the frame, or none. `needComplete` asks for a record with star measurement.
    std::function<std::optional<FrameResult>(const std::string& path, bool needComplete)> TryGet;
    // Reads the header, describes the frame and, when `measure` is set and it is a light frame, reads the pixels
    // and analyses them. A failure is a result holding the path and "TypeName: message".
    std::function<FrameResult(const std::string& path, bool measure)> Measure;
    // Hands a new result to the cache's writer (which encodes it before returning).
    std::function<void(const FrameResult& result)> Put;

    // The program's own step: the engine's readers and analysis, and `cache` when it is open.
    static FrameStep ForCache(const std::shared_ptr<ScanCache>& cache);
};

// One measuring phase of a scan: its frames, its generation and switches, its cancellation, its progress
// counters and its workers. Background code holds the run (never the view model), so a run outlives the view
// model's interest in it and a later run's counters are never touched by a stale worker. Qt-free.
class ScanRun {
public:
    ScanRun(std::vector<std::string> files, int generation, bool measureStars, std::shared_ptr<ScanCache> cache,
            std::shared_ptr<PendingResultQueue> queue, FrameStep step);
    ScanRun(const ScanRun&) = delete;
    ScanRun& operator=(const ScanRun&) = delete;

    const std::vector<std::string> Files; // the frames to measure, in order
    const int Generation;                 // the tag of this phase's results
    const bool MeasureStars;              // light frames are measured, not only described
    const std::shared_ptr<ScanCache> Cache;
    std::stop_source Stop;                 // the run's cancellation
    std::atomic<int> FramesDone{0};        // frames finished in this run, cache hits included
    std::atomic<int> FramesKnown{0};       // frames of this run served by the cache

    // Starts one thread running the given work; throws std::system_error when the system refuses the thread.
    using ThreadStarter = std::function<void(std::function<void()> work)>;
    static void StartDetachedThread(std::function<void()> work);

    // Starts `workers` threads (at least 1, at most one per frame; none without frames). Each takes the next
    // frame index until the frames run out or a stop is requested. `onFinished` runs once, on the last worker to
    // leave (on the calling thread when there is no frame, or when every worker left before all were started). When the system refuses a thread, the run
    // goes on with the threads it has; when it refuses the first one, nothing starts and this throws
    // IOException with the system's reason.
    static void Start(const std::shared_ptr<ScanRun>& run, int workers, std::function<void()> onFinished,
                      const ThreadStarter& startThread = StartDetachedThread);

    // Asks the workers to stop; each finishes at most the frame in its hands.
    void RequestStop() noexcept { Stop.request_stop(); }
    bool StopRequested() const noexcept { return Stop.stop_requested(); }

    // Worker threads that still hold the run.
    int LiveWorkers() const;
    // Blocks until every worker thread has let go of the run: afterwards no worker touches the run, its cache
    // or its queue again.
    void WaitForWorkers() const;

private:
    // The count of worker threads still holding the run, kept apart from the run so that a thread can let go of
    // the run first and say so afterwards.
    struct Threads {
        std::mutex Lock;
        std::condition_variable Left;
        int Live = 0;
    };

    void Work(const std::function<void()>& onFinished);
    void MeasureOne(const std::string& path);

    std::shared_ptr<PendingResultQueue> m_queue;
    FrameStep m_step;
    std::atomic<std::size_t> m_next{0};
    std::mutex m_lock;
    int m_working = 0; // workers still taking frames
    std::shared_ptr<Threads> m_threads = std::make_shared<Threads>();
};

} // namespace vantorel
