/*
 * Checks a scan run, in which worker threads take frames from a list, look them up or measure
 * them, and push the results to a shared queue under the run's generation number. The threads are
 * real, but the steps for one frame are fakes that count their calls in atomics. Many of these
 * fakes refer to locals of the test, so a test has to wait for the workers before it returns. A
 * gate holds workers inside a measurement, which lets stopping and overlapping runs be tested
 * without relying on sleeps.
 */
#include "viewmodels/ScanRun.h"

#include "common/Errors.h"
#include "tests/support/SampleResult.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace vantorel {
namespace {

FrameResult Light(const std::string& path) {
    return testing::SampleLight(path);
}

// Numbers start at 0 and are not padded. The cache test relies on this, as "frame1" is also found
// in frame10 to frame19.
std::vector<std::string> Paths(int count) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back("/night/frame" + std::to_string(i) + ".fits");
    return paths;
}

// A gate that a fake measurer waits at until the test opens it.
class Gate {
public:
    // There is no way to close the gate again, so a worker that arrives after this passes straight
    // through.
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_lock);
        // Counted before blocking and never taken back, so the number covers all arrivals so far,
        // whether or not they have passed the gate.
        ++m_waiting;
        // The same condition variable serves the test waiting for arrivals and the workers waiting
        // for the opening. Both check their own condition again after waking.
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Returns once that many workers hold a frame. Without this wait a test could act before a
    // worker had taken anything.
    void WaitForArrivals(int count) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_waiting >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// Stops at the first empty pop, so the list is complete only when the workers have finished
// pushing.
std::vector<PendingResult> DrainAll(PendingResultQueue& queue) {
    std::vector<PendingResult> items;
    while (auto item = queue.TryPop())
        items.push_back(std::move(*item));
    return items;
}

TEST(ScanRunTest, EveryFrameIsMeasuredOnceAndQueuedWithTheRunsGeneration) {
    auto queue = std::make_shared<PendingResultQueue>();
    std::atomic<int> measured{0};
    FrameStep step;
    step.Measure = [&](const std::string& path, bool) {
        ++measured;
        return Light(path);
    };
    // 200 frames are shared by 6 workers under generation 7, a number that each queued item has to
    // carry.
    auto run = std::make_shared<ScanRun>(Paths(200), 7, true, nullptr, queue, step);
    std::promise<void> finished;
    std::atomic<int> finishCalls{0};
    // A promise can be set just once, so a second finish call would throw from set_value.
    ScanRun::Start(run, 6, [&] {
        ++finishCalls;
        finished.set_value();
    });
    finished.get_future().wait();
    // The promise shows that the finish was reported. This second wait makes sure that no worker
    // still uses the locals captured above.
    run->WaitForWorkers();

    EXPECT_EQ(measured.load(), 200);
    EXPECT_EQ(finishCalls.load(), 1);
    EXPECT_EQ(run->FramesDone.load(), 200);
    EXPECT_EQ(run->FramesKnown.load(), 0);
    EXPECT_EQ(run->LiveWorkers(), 0);
    const auto items = DrainAll(*queue);
    ASSERT_EQ(items.size(), 200u);
    // Counting items is not enough, because 200 results could hold one frame twice and miss
    // another. The set shows that the paths are all different.
    std::set<std::string> paths;
    for (const auto& item : items) {
        EXPECT_EQ(item.Generation, 7);
        paths.insert(item.Result.Path);
    }
    EXPECT_EQ(paths.size(), 200u);
}

TEST(ScanRunTest, CacheHitsCountAsKnownAndAreNotMeasuredOrPutAgain) {
    auto queue = std::make_shared<PendingResultQueue>();
    std::atomic<int> measured{0};
    std::atomic<int> put{0};
    std::atomic<bool> askedComplete{false};
    FrameStep step;
    // Stands in for the cache: a result counts as a hit, and nullopt sends the frame on to
    // Measure.
    step.TryGet = [&](const std::string& path, bool needComplete) -> std::optional<FrameResult> {
        askedComplete = needComplete;
        if (path.find("frame1") != std::string::npos)
            return Light(path);
        return std::nullopt;
    };
    step.Measure = [&](const std::string& path, bool) {
        ++measured;
        return Light(path);
    };
    step.Put = [&](const FrameResult&) { ++put; };
    auto run = std::make_shared<ScanRun>(Paths(20), 1, true, nullptr, queue, step);
    ScanRun::Start(run, 3, {});
    run->WaitForWorkers();

    // frame1 and frame10 to frame19 are cached.
    EXPECT_EQ(run->FramesKnown.load(), 11);
    EXPECT_EQ(run->FramesDone.load(), 20);
    // 20 frames less 11 hits leaves frame0 and frame2 to frame9, which are measured and put once
    // each.
    EXPECT_EQ(measured.load(), 9);
    EXPECT_EQ(put.load(), 9);
    // The run was created with true as its third argument, and the lookup has to receive that
    // value.
    EXPECT_TRUE(askedComplete.load());
    EXPECT_EQ(queue->Count(), 20u);
}

TEST(ScanRunTest, AThrowingMeasurerBecomesAnErrorResult) {
    auto queue = std::make_shared<PendingResultQueue>();
    FrameStep step;
    // An exception that left a thread's function would end the whole process, so the run has to
    // turn it into a result for the frame.
    step.Measure = [](const std::string&, bool) -> FrameResult { throw std::runtime_error("disk gone"); };
    auto run = std::make_shared<ScanRun>(Paths(1), 1, false, nullptr, queue, step);
    ScanRun::Start(run, 1, {});
    run->WaitForWorkers();
    const auto items = DrainAll(*queue);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].Result.Error);
    // Searches for the text instead of comparing it whole, which leaves room for words around the
    // exception's message.
    EXPECT_NE(items[0].Result.Error->find("disk gone"), std::string::npos);
}

TEST(ScanRunTest, AStoppedRunFinishesTheFramesInHandAndQueuesNothingMore) {
    auto queue = std::make_shared<PendingResultQueue>();
    Gate gate;
    std::atomic<int> put{0};
    FrameStep step;
    step.Measure = [&](const std::string& path, bool) {
        gate.Wait();
        return Light(path);
    };
    step.Put = [&](const FrameResult&) { ++put; };
    auto run = std::make_shared<ScanRun>(Paths(50), 1, true, nullptr, queue, step);
    std::atomic<int> finishCalls{0};
    ScanRun::Start(run, 2, [&] { ++finishCalls; });
    // Both workers are now inside Measure, so exactly two frames are in hand when the stop is
    // requested.
    gate.WaitForArrivals(2);

    run->RequestStop();
    // A stop request does not break off a measurement, so both workers still live until the gate
    // opens.
    EXPECT_EQ(run->LiveWorkers(), 2);
    gate.Open();
    run->WaitForWorkers();

    // The two frames in hand reached the cache, but were neither counted nor queued.
    EXPECT_EQ(put.load(), 2);
    EXPECT_EQ(run->FramesDone.load(), 0);
    EXPECT_EQ(queue->Count(), 0u);
    // A stopped run still reports its finish, and does so once.
    EXPECT_EQ(finishCalls.load(), 1);
    EXPECT_EQ(run->LiveWorkers(), 0);
}

TEST(ScanRunTest, AStaleRunCountsIntoItsOwnCountersOnly) {
    auto queue = std::make_shared<PendingResultQueue>();
    Gate gate;
    FrameStep slow;
    slow.Measure = [&](const std::string& path, bool) {
        gate.Wait();
        return Light(path);
    };
    auto stale = std::make_shared<ScanRun>(Paths(1), 1, true, nullptr, queue, slow);
    ScanRun::Start(stale, 1, {});
    gate.WaitForArrivals(1);

    FrameStep fast;
    fast.Measure = [](const std::string& path, bool) { return Light(path); };
    // Shares the queue with the stale run but has its own generation and counters.
    auto fresh = std::make_shared<ScanRun>(Paths(5), 2, true, nullptr, queue, fast);
    ScanRun::Start(fresh, 2, {});
    fresh->WaitForWorkers();
    // Opened only after the fresh run has ended, so the stale frame is certain to finish last and
    // would show up if it were added to the wrong counter.
    gate.Open();
    stale->WaitForWorkers();

    EXPECT_EQ(fresh->FramesDone.load(), 5);
    // The stale run was never told to stop, so its frame is both counted and queued.
    EXPECT_EQ(stale->FramesDone.load(), 1);
    int older = 0;
    for (const auto& item : DrainAll(*queue))
        older += item.Generation == 1 ? 1 : 0;
    EXPECT_EQ(older, 1); // tagged with its own generation, for the drain to drop
}

TEST(ScanRunTest, ARunWithoutFramesFinishesAtOnce) {
    auto queue = std::make_shared<PendingResultQueue>();
    auto run = std::make_shared<ScanRun>(std::vector<std::string>{}, 1, true, nullptr, queue, FrameStep{});
    // A plain bool is enough, because with no frames the callback runs before Start returns. The
    // empty FrameStep does no harm, as no step is called.
    bool finished = false;
    ScanRun::Start(run, 4, [&] { finished = true; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(run->LiveWorkers(), 0);
    run->WaitForWorkers();
}

// Starts real threads until `allowed` have started, then refuses as a process limit would.
ScanRun::ThreadStarter RefusingAfter(int allowed, std::atomic<int>& started) {
    // The counter is held by reference and has to outlive the starter, while the limit is copied.
    return [allowed, &started](std::function<void()> work) {
        if (started.load() >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread constructor failed");
        ++started;
        ScanRun::StartDetachedThread(std::move(work));
    };
}

// The parameter is the number of threads granted out of the six that the run asks for.
class ScanRunRefusedThreads : public ::testing::TestWithParam<int> {};

TEST_P(ScanRunRefusedThreads, TheRunGoesOnWithTheThreadsItGot) {
    const int allowed = GetParam();
    auto queue = std::make_shared<PendingResultQueue>();
    std::atomic<int> measured{0};
    FrameStep step;
    step.Measure = [&](const std::string& path, bool) {
        ++measured;
        return Light(path);
    };
    auto run = std::make_shared<ScanRun>(Paths(40), 3, true, nullptr, queue, step);
    std::promise<void> finished;
    std::atomic<int> finishCalls{0};
    std::atomic<int> started{0};
    ScanRun::Start(
        run, 6,
        [&] {
            // Counting first keeps a second finish call from throwing in set_value, so it would
            // show as a wrong count in the check below.
            if (++finishCalls == 1)
                finished.set_value();
        },
        RefusingAfter(allowed, started));
    // The wait has a limit, so a run that never reports its finish fails the test and does not
    // hang it.
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    run->WaitForWorkers();

    // Each parameter is below six, so the starter must have refused at least once, and the threads
    // it granted still measured all 40 frames.
    EXPECT_EQ(started.load(), allowed);
    EXPECT_EQ(measured.load(), 40);
    EXPECT_EQ(run->FramesDone.load(), 40);
    EXPECT_EQ(finishCalls.load(), 1);
    EXPECT_EQ(run->LiveWorkers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Started, ScanRunRefusedThreads, ::testing::Values(1, 2, 5),
                         [](const auto& info) { return "Of6_" + std::to_string(info.param); });

TEST(ScanRunTest, NoThreadStartedFailsWithTheSystemsReasonAndHoldsNothing) {
    auto queue = std::make_shared<PendingResultQueue>();
    FrameStep step;
    step.Measure = [](const std::string& path, bool) { return Light(path); };
    auto run = std::make_shared<ScanRun>(Paths(3), 1, true, nullptr, queue, step);
    std::atomic<int> started{0};
    bool finished = false;
    // A try block is used because the message is checked too, not just the type of the exception.
    try {
        ScanRun::Start(run, 2, [&] { finished = true; }, RefusingAfter(0, started));
        FAIL() << "a run without threads reported no failure";
    } catch (const IOException& e) {
        EXPECT_NE(std::string(e.what()).find("Could not start a thread to measure the frames: "), std::string::npos)
            << e.what();
    }
    // The failure is reported by the exception alone. The finish callback must not run as well.
    EXPECT_FALSE(finished);
    EXPECT_EQ(run->LiveWorkers(), 0);
    run->WaitForWorkers(); // returns at once: no thread holds the run
}

} // namespace
} // namespace vantorel
