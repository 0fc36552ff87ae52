/*
 * Measures a list of frames on several threads and passes the results through a locked queue.
 * Start launches the workers, each of which takes the next file index from a shared atomic counter
 * and tries the cache before measuring. Two counts are kept apart: m_working decides who runs the
 * finish callback, and Threads::Live tells WaitForWorkers when the threads have let go of the run.
 * A stop request is noticed between frames and again before a measured result is queued.
 */
#include "viewmodels/ScanRun.h"

#include "common/Errors.h"
#include "state/ScanCache.h"
#include "state/ScanWorkers.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace vantorel {

void PendingResultQueue::Push(PendingResult item) {
    std::lock_guard lock(m_lock);
    m_items.push_back(std::move(item));
}

// Testing for emptiness and taking the item happen under one lock, so two callers can't both claim
// the last item.
std::optional<PendingResult> PendingResultQueue::TryPop() {
    std::lock_guard lock(m_lock);
    if (m_items.empty())
        return std::nullopt;
    PendingResult item = std::move(m_items.front());
    m_items.pop_front();
    return item;
}

void PendingResultQueue::Clear() {
    std::lock_guard lock(m_lock);
    m_items.clear();
}

std::size_t PendingResultQueue::Count() const {
    std::lock_guard lock(m_lock);
    return m_items.size();
}

// Without a cache, TryGet and Put stay empty and MeasureOne skips them. With one, the lambdas
// share ownership, so the cache lives as long as the step does.
FrameStep FrameStep::ForCache(const std::shared_ptr<ScanCache>& cache) {
    FrameStep step;
    if (cache) {
        step.TryGet = [cache](const std::string& path, bool needComplete) { return cache->TryGet(path, needComplete); };
        step.Put = [cache](const FrameResult& result) { cache->Put(result); };
    }
    step.Measure = [](const std::string& path, bool measure) { return ScanStep::ReadFrame(path, measure); };
    return step;
}

ScanRun::ScanRun(std::vector<std::string> files, int generation, bool measureStars, std::shared_ptr<ScanCache> cache,
                 std::shared_ptr<PendingResultQueue> queue, FrameStep step)
    : Files(std::move(files)), Generation(generation), MeasureStars(measureStars), Cache(std::move(cache)),
      m_queue(std::move(queue)), m_step(std::move(step)) {}

void ScanRun::StartDetachedThread(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

void ScanRun::Start(const std::shared_ptr<ScanRun>& run, int workers, std::function<void()> onFinished,
                    const ThreadStarter& startThread) {
    // With 3 files, 8 workers become 3; with 10 files, 0 workers become 1.
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), run->Files.size());
    if (count == 0) {
        if (onFinished)
            onFinished();
        return;
    }
    // The starting thread holds one share of the run until every thread has been asked for, so that a worker
    // that finishes early never takes itself for the last while more are still to come.
    {
        std::lock_guard lock(run->m_lock);
        run->m_working += static_cast<int>(count) + 1;
    }
    const std::shared_ptr<Threads> threads = run->m_threads;
    {
        std::lock_guard lock(threads->Lock);
        // Counted before any thread starts, so a quick worker can't take the count below zero and
        // WaitForWorkers can't return while threads are still being started.
        threads->Live += static_cast<int>(count);
    }
    // All threads share this one callable, and the starting thread may need it too.
    auto shared = std::make_shared<std::function<void()>>(std::move(onFinished));
    std::size_t started = 0;
    std::string refusal;
    for (; started < count; ++started) {
        try {
            // Each thread holds the run until it has finished with it, then lets go and only then says it left.
            startThread([held = run, threads, shared]() mutable {
                held->Work(*shared);
                held.reset();
                std::lock_guard lock(threads->Lock);
                --threads->Live;
                threads->Left.notify_all();
            });
        } catch (const std::system_error& e) {
            refusal = e.what();
            break;
        }
    }
    // If 4 threads are wanted and the third is refused, started is 2 and missing is 2. The
    // m_working count of 5 then drops by 3, leaving the 2 running workers to account for.
    const int missing = static_cast<int>(count - started);
    if (missing > 0) {
        std::lock_guard lock(threads->Lock);
        threads->Live -= missing;
        threads->Left.notify_all();
    }
    if (started == 0) {
        {
            std::lock_guard lock(run->m_lock);
            run->m_working -= missing + 1;
        }
        // The counts are back to where they were before the throw, and the finish callback is not
        // run.
        throw IOException("Could not start a thread to measure the frames: " + refusal);
    }
    bool last;
    {
        std::lock_guard lock(run->m_lock);
        run->m_working -= missing + 1;
        // Zero here means every started worker has already left, so none of them saw itself as the
        // last and the callback falls to this thread.
        last = run->m_working == 0;
    }
    if (last && *shared) {
        try {
            (*shared)();
        } catch (...) {
        }
    }
}

int ScanRun::LiveWorkers() const {
    std::lock_guard lock(m_threads->Lock);
    return m_threads->Live;
}

void ScanRun::WaitForWorkers() const {
    std::unique_lock lock(m_threads->Lock);
    // The predicate covers spurious wake-ups and returns at once when no thread is live.
    m_threads->Left.wait(lock, [this] { return m_threads->Live == 0; });
}

void ScanRun::Work(const std::function<void()>& onFinished) {
    for (;;) {
        if (Stop.stop_requested())
            break;
        // Each index is handed out once. A worker that runs out takes one past the end, so the
        // counter can finish above the number of files.
        const std::size_t index = m_next.fetch_add(1);
        if (index >= Files.size())
            break;
        try {
            MeasureOne(Files[index]);
        } catch (...) {
            // Only an allocation failure or a failing fake gets here; the frame is lost, the worker goes on.
        }
    }
    bool last;
    {
        std::lock_guard lock(m_lock);
        last = --m_working == 0;
    }
    // This thread is still counted in Live while the callback runs, so a callback that called
    // WaitForWorkers would wait forever.
    if (last && onFinished) {
        try {
            // An exception that left a thread's function would end the program, so it is swallowed
            // here.
            onFinished();
        } catch (...) {
        }
    }
}

void ScanRun::MeasureOne(const std::string& path) {
    if (Stop.stop_requested())
        return;
    if (m_step.TryGet) {
        if (std::optional<FrameResult> cached = m_step.TryGet(path, MeasureStars)) {
            // A cache hit raises both counters, and does so before the push, so whoever pops the
            // result finds it already counted.
            FramesKnown.fetch_add(1);
            FramesDone.fetch_add(1);
            m_queue->Push(PendingResult{std::move(*cached), Generation});
            return;
        }
    }
    FrameResult result;
    try {
        result = m_step.Measure(path, MeasureStars);
    } catch (...) {
        // A failed frame goes on like a measured one, through Put, the counter and the queue, so
        // failures still move the progress forward.
        result = FrameResult::Failed(path, CurrentFailureText());
    }
    // Put encodes the result before it returns, so the row made from it later never races the writer.
    if (m_step.Put)
        m_step.Put(result);
    // After a stop the result has already gone to Put, but it is neither counted nor queued.
    if (Stop.stop_requested())
        return;
    FramesDone.fetch_add(1);
    m_queue->Push(PendingResult{std::move(result), Generation});
}

} // namespace vantorel
