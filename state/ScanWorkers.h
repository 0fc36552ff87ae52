#pragma once

#include "engine/FrameResult.h"
#include "state/ScanCache.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace vantorel {

// The counters of one measuring run, shared by its workers and read without locking by whoever shows progress.
struct ScanCounters {
    std::atomic<std::int32_t> FramesDone{0};  // frames finished, cache hits included
    std::atomic<std::int32_t> FramesKnown{0}; // frames served by the scan cache
};

// One frame as a scan worker handles it. Nothing here throws: a frame that cannot be read becomes a result
// holding only its path and the error text.
class ScanStep {
public:
    // The error text of a frame that ran out of memory.
    static constexpr const char* OutOfMemoryText =
        "OutOfMemoryException: There was not enough memory to read and measure this frame.";

    // The frame itself: its header, the description from that header and, when `measure` is set and the frame is
    // a light frame, its pixels and their analysis.
    static FrameResult ReadFrame(const std::string& path, bool measure);

    // The whole step. Stopped before it starts: none. With a cache, a hit (a complete record when `measure` is
    // set) counts as known and done and is the result. Otherwise the frame is read (ReadFrame) and handed to the
    // cache's Put, which encodes it on this thread before the result goes anywhere else; stopped meanwhile: none
    // (the result is in the cache but neither counted nor handed on); else counted as done and returned.
    static std::optional<FrameResult> Run(const std::string& path, bool measure, ScanCache* cache, std::stop_token stop,
                                          ScanCounters& counters);
};

// The worker pool of one measuring run: its threads take frame indices from one atomic and run ScanStep on each,
// handing every result (moved, after the cache's Put) to a sink on the worker's own thread. The pool keeps the
// frame list, the cache and the counters alive until its last worker has ended, so a caller may stop waiting
// (after a cancellation) and drop its handle while workers finish their current frame. Qt-free.
class ScanWorkers {
public:
    // Receives a frame's index in the list and its result, on the worker's thread. It should not throw; an
    // exception from it is kept (FirstFailure) and the worker goes on with the next frame.
    using Sink = std::function<void(std::size_t index, FrameResult&& result)>;

    struct Job {
        std::vector<std::string> Frames;
        bool Measure = true;                    // measure the stars of light frames, not only read headers
        std::shared_ptr<ScanCache> Cache;       // asked first and handed every new result; may be null
        std::stop_token Stop;                   // workers stop taking frames once it is triggered
        std::shared_ptr<ScanCounters> Counters; // made when null
        Sink OnResult;                          // may be empty
        // Called exactly once when the run has ended (every frame done or the stop seen by every worker): by the
        // last worker out, or by Start itself when the workers ended before it returned.
        std::function<void()> OnFinished;
    };

    // Starts up to `workers` threads (at least 1, at most one per frame). A thread that cannot be created (a
    // process limit) leaves the run with fewer; when none can be created, the calling thread does the whole run
    // before Start returns.
    static std::shared_ptr<ScanWorkers> Start(Job job, int workers);

    ~ScanWorkers(); // detaches workers still running; they hold the pool themselves

    ScanWorkers(const ScanWorkers&) = delete;
    ScanWorkers& operator=(const ScanWorkers&) = delete;

    const ScanCounters& Counters() const noexcept { return *m_job.Counters; }
    std::shared_ptr<ScanCounters> SharedCounters() const noexcept { return m_job.Counters; }
    // Threads started (0 when the caller's thread did the run).
    int Started() const noexcept { return m_started; }
    // Workers still running.
    int Live() const noexcept { return m_live.load(); }
    // Every worker has ended and OnFinished has returned.
    bool IsFinished() const noexcept { return m_finished.load(); }
    // Blocks until IsFinished.
    void Wait();
    // Waits and joins the worker threads (from a thread that is not one of them).
    void Join();
    // The first exception a sink or finish callback threw, if any.
    std::exception_ptr FirstFailure() const;

private:
    explicit ScanWorkers(Job job);
    void Work();
    void Leave();

    Job m_job;
    std::atomic<std::size_t> m_next{0};
    std::atomic<int> m_live{0};
    std::atomic<bool> m_finished{false};
    int m_started = 0;
    std::vector<std::thread> m_threads;
    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::exception_ptr m_failure;
};

} // namespace vantorel
