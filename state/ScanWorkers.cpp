#include "state/ScanWorkers.h"

#include "common/Errors.h"
#include "engine/measure/FrameAnalyzer.h"
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/FrameFile.h"

#include <algorithm>
#include <new>
#include <system_error>

#ifdef VANTOREL_INLINE_PARALLEL
#include <tbb/task_arena.h>
#endif

namespace vantorel {

namespace {

// The frame step itself; ReadFrame runs it in a one-thread arena in the sanitizer build.
FrameResult ReadFrameHere(const std::string& path, bool measure) {
    try {
        // The header is read once: a light frame's pixels come from the file opened for its description.
        FrameFile file = FrameFile::Open(path);
        FrameResult result = FrameAnalyzer::Describe(file.Header(), path);
        if (!measure || !result.IsLightFrame())
            return result;
        // The plane comes from the shared pool and goes back to it after the measurement (also when that
        // fails), so the next frame of the same size reuses its memory instead of faulting in a fresh plane.
        FitsImage image = file.ReadFrame(true);
        struct GiveBack {
            FitsImage& Image;
            ~GiveBack() {
                if (Image.Release)
                    Image.Release(Image);
            }
        } giveBack{image};
        return FrameAnalyzer::Analyze(image, path);
    } catch (const std::bad_alloc&) {
        return FrameResult::Failed(path, ScanStep::OutOfMemoryText);
    } catch (...) {
        return FrameResult::Failed(path, CurrentFailureText());
    }
}

} // namespace

FrameResult ScanStep::ReadFrame(const std::string& path, bool measure) {
#ifdef VANTOREL_INLINE_PARALLEL
    // ThreadSanitizer cannot see inside oneTBB: an arena of one slot keeps every loop of the frame on this thread,
    // so what the sanitizer checks is the workers, the cache and the hand-over of results.
    tbb::task_arena inlineArena(1, 1);
    return inlineArena.execute([&] { return ReadFrameHere(path, measure); });
#else
    return ReadFrameHere(path, measure);
#endif
}

std::optional<FrameResult> ScanStep::Run(const std::string& path, bool measure, ScanCache* cache, std::stop_token stop,
                                         ScanCounters& counters) {
    if (stop.stop_requested())
        return std::nullopt;
    if (cache) {
        if (std::optional<FrameResult> hit = cache->TryGet(path, measure)) {
            counters.FramesKnown.fetch_add(1);
            counters.FramesDone.fetch_add(1);
            return hit;
        }
    }
    FrameResult result = ReadFrame(path, measure);
    // Put serialises the result here, on this thread, before anyone else can see (and change) it.
    if (cache)
        cache->Put(result);
    if (stop.stop_requested())
        return std::nullopt;
    counters.FramesDone.fetch_add(1);
    return result;
}

ScanWorkers::ScanWorkers(Job job) : m_job(std::move(job)) {
    if (!m_job.Counters)
        m_job.Counters = std::make_shared<ScanCounters>();
}

ScanWorkers::~ScanWorkers() {
    for (auto& thread : m_threads)
        if (thread.joinable())
            thread.detach();
}

std::shared_ptr<ScanWorkers> ScanWorkers::Start(Job job, int workers) {
    std::shared_ptr<ScanWorkers> pool(new ScanWorkers(std::move(job)));
    const std::size_t frames = pool->m_job.Frames.size();
    const int wanted = int(std::min<std::size_t>(std::size_t(std::max(workers, 1)), std::max<std::size_t>(frames, 1)));
    // Start holds one place in the live count until every thread is started, so that a fast worker cannot end the
    // run before its siblings exist.
    pool->m_live.store(1);
    pool->m_threads.reserve(std::size_t(wanted));
    for (int t = 0; t < wanted; ++t) {
        pool->m_live.fetch_add(1);
        try {
            pool->m_threads.emplace_back([pool] {
                pool->Work();
                pool->Leave();
            });
            ++pool->m_started;
        } catch (...) {
            // No thread to be had (a process or memory limit): go on with those already running.
            pool->m_live.fetch_sub(1);
            break;
        }
    }
    if (pool->m_started == 0)
        pool->Work();
    pool->Leave();
    return pool;
}

void ScanWorkers::Work() {
    const std::size_t count = m_job.Frames.size();
    for (;;) {
        if (m_job.Stop.stop_requested())
            return;
        const std::size_t index = m_next.fetch_add(1);
        if (index >= count)
            return;
        std::optional<FrameResult> result;
        try {
            result = ScanStep::Run(m_job.Frames[index], m_job.Measure, m_job.Cache.get(), m_job.Stop, *m_job.Counters);
        } catch (...) {
            // Only running out of memory gets here; the frame still becomes a result.
            result = FrameResult::Failed(m_job.Frames[index], ScanStep::OutOfMemoryText);
            m_job.Counters->FramesDone.fetch_add(1);
        }
        if (!result || !m_job.OnResult)
            continue;
        try {
            m_job.OnResult(index, std::move(*result));
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
        }
    }
}

void ScanWorkers::Leave() {
    if (m_live.fetch_sub(1) != 1)
        return;
    // The run is over: the planes its workers gave back are not held while the program idles.
    FrameBuffers::Shared().Clear();
    if (m_job.OnFinished) {
        try {
            m_job.OnFinished();
        } catch (...) {
            std::lock_guard lock(m_mutex);
            if (!m_failure)
                m_failure = std::current_exception();
        }
    }
    std::lock_guard lock(m_mutex);
    m_finished.store(true);
    m_ended.notify_all();
}

void ScanWorkers::Wait() {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [this] { return m_finished.load(); });
}

void ScanWorkers::Join() {
    Wait();
    const auto self = std::this_thread::get_id();
    for (auto& thread : m_threads)
        if (thread.joinable() && thread.get_id() != self)
            thread.join();
}

std::exception_ptr ScanWorkers::FirstFailure() const {
    std::lock_guard lock(m_mutex);
    return m_failure;
}

} // namespace vantorel
