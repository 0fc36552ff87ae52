/*
 * Runs a pool of worker threads over small FITS frames in a temporary folder and checks what it
 * hands on through its callbacks, counters and finish state. The usual path is a Night of frames,
 * a job from a Collected, a start and a join, and only then a look at the collected lines. The
 * callbacks refer to objects local to the test, so those must outlive the run.
 */
#include "state/ScanWorkers.h"

#include "state/ScanCacheJson.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/state/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// A small frame of the given type with a few bright spots on a noisy floor.
void WriteFrame(const std::string& path, const std::string& type, int seed) {
    const int width = 96 + 8 * seed, height = 64;
    std::vector<std::int16_t> samples(std::size_t(width) * height);
    std::uint32_t state = 2463534242u + std::uint32_t(seed);
    // Xorshift noise, the same for the same seed on each run. The state must not start at zero,
    // since it would stay zero. The floor lies between 1000 and 1049.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        samples[i] = std::int16_t(1000 + state % 50);
    }
    for (int s = 0; s < 5; ++s) {
        // Centres run from (10, 12) to (70, 48), so the 5x5 patches reach column 72 and row 50 at
        // most, inside even the smallest 96x64 frame. A peak adds 4000 and a corner 4000 / 9 =
        // 444, so no sample passes 5049 and 16 bits are enough.
        const int cx = 10 + s * 15, cy = 12 + s * 9;
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                samples[std::size_t(cy + dy) * width + std::size_t(cx + dx)] +=
                    std::int16_t(4000 / (1 + dx * dx + dy * dy));
    }
    auto cards = ImageCards(16, {width, height});
    cards.push_back(Card("IMAGETYP", Quoted(type)));
    WriteImage(path, cards, samples);
}

// The default 6 lights give 8 paths. The last is never written, so Frames.back() is the unreadable
// one, and with 0 lights Frames.front() is the dark frame.
struct Night {
    TempFolder Folder;
    std::vector<std::string> Frames;

    explicit Night(int lights = 6) {
        for (int i = 0; i < lights; ++i) {
            Frames.push_back(Folder.File("light" + std::to_string(i) + ".fits"));
            WriteFrame(Frames.back(), "Light Frame", i);
        }
        Frames.push_back(Folder.File("dark.fits"));
        WriteFrame(Frames.back(), "Dark Frame", 99);
        Frames.push_back(Folder.File("missing.fits"));
    }
};

// What a run handed on, by frame index, and how often it said it had finished.
struct Collected {
    std::mutex Mutex;
    std::map<std::size_t, std::string> Lines;
    std::atomic<int> Finished{0};
    // -1 means not finished yet, which tells it apart from a run that finished with 0 results.
    std::atomic<int> ResultsAtFinish{-1};

    // Both callbacks capture this, so the Collected must stay in place until the run has finished.
    // They take the same mutex because workers may call from several threads, and a second result
    // for an index fails the test.
    ScanWorkers::Job Job(const std::vector<std::string>& frames, bool measure = true) {
        ScanWorkers::Job job;
        job.Frames = frames;
        job.Measure = measure;
        job.OnResult = [this](std::size_t index, FrameResult&& result) {
            std::lock_guard lock(Mutex);
            EXPECT_TRUE(Lines.emplace(index, ScanCacheJson::WriteResult(result)).second)
                << "index " << index << " twice";
        };
        job.OnFinished = [this] {
            std::lock_guard lock(Mutex);
            ResultsAtFinish = int(Lines.size());
            ++Finished;
        };
        return job;
    }
};

// Reads the frame without a pool and serialises it as Collected does, so comparing two strings
// covers whatever WriteResult puts out.
std::string ExpectedLine(const std::string& path, bool measure) {
    return ScanCacheJson::WriteResult(ScanStep::ReadFrame(path, measure));
}

} // namespace

TEST(ScanWorkers, EveryFrameOnceInItsSlotWithTheResultOfOneStepAlone) {
    const Night night;
    for (const int workers : {1, 3, 16}) {
        Collected collected;
        auto pool = ScanWorkers::Start(collected.Job(night.Frames), workers);
        pool->Join();
        ASSERT_TRUE(pool->IsFinished());
        // No more workers start than there are frames: for 8 frames, asking for 16 gives 8.
        EXPECT_EQ(pool->Started(), std::min<int>(workers, int(night.Frames.size())));
        EXPECT_EQ(collected.Finished.load(), 1);
        EXPECT_EQ(collected.ResultsAtFinish.load(), int(night.Frames.size())) << "finished before the last result";
        EXPECT_EQ(pool->Counters().FramesDone.load(), int(night.Frames.size()));
        EXPECT_EQ(pool->Counters().FramesKnown.load(), 0);
        ASSERT_EQ(collected.Lines.size(), night.Frames.size());
        for (std::size_t i = 0; i < night.Frames.size(); ++i)
            EXPECT_EQ(collected.Lines[i], ExpectedLine(night.Frames[i], true)) << night.Frames[i];
    }
}

TEST(ScanWorkers, AFrameThatCannotBeReadIsAnErrorResultWithItsPath) {
    const Night night(0);
    const FrameResult missing = ScanStep::ReadFrame(night.Frames.back(), true);
    EXPECT_EQ(missing.Path, night.Frames.back());
    ASSERT_TRUE(missing.Error.has_value());
    EXPECT_NE(missing.Error->find(": "), std::string::npos) << *missing.Error;
    const FrameResult dark = ScanStep::ReadFrame(night.Frames.front(), true);
    EXPECT_FALSE(dark.Error.has_value());
    EXPECT_FALSE(dark.IsLightFrame());
}

TEST(ScanWorkers, TheSecondRunComesFromTheCacheWithTheSameResults) {
    TempHome home;
    const Night night;
    auto cache = std::shared_ptr<ScanCache>(ScanCache::TryOpen(home.Root().string() + "/scans.db"));
    ASSERT_TRUE(cache);

    Collected first;
    auto job = first.Job(night.Frames);
    job.Cache = cache;
    ScanWorkers::Start(std::move(job), 4)->Join();
    cache->Flush();

    Collected second;
    job = second.Job(night.Frames);
    job.Cache = cache;
    auto pool = ScanWorkers::Start(std::move(job), 4);
    pool->Join();
    // Every frame read without error is known; the missing one is read again (errors are never stored).
    EXPECT_EQ(pool->Counters().FramesKnown.load(), int(night.Frames.size()) - 1);
    // Frames taken from the cache count as done too: 8 done, 7 of them known.
    EXPECT_EQ(pool->Counters().FramesDone.load(), int(night.Frames.size()));
    EXPECT_EQ(second.Lines, first.Lines);

    // A header-only run takes the measured rows too; a measuring run does not take header-only rows.
    Collected headers;
    job = headers.Job(night.Frames, false);
    job.Cache = cache;
    pool = ScanWorkers::Start(std::move(job), 2);
    pool->Join();
    EXPECT_EQ(pool->Counters().FramesKnown.load(), int(night.Frames.size()) - 1);
}

TEST(ScanWorkers, AStopBeforeTheStartReadsNothingAndStillFinishesOnce) {
    const Night night;
    std::stop_source stop;
    stop.request_stop();
    Collected collected;
    auto job = collected.Job(night.Frames);
    job.Stop = stop.get_token();
    auto pool = ScanWorkers::Start(std::move(job), 3);
    pool->Join();
    EXPECT_EQ(collected.Finished.load(), 1);
    EXPECT_TRUE(collected.Lines.empty());
    EXPECT_EQ(pool->Counters().FramesDone.load(), 0);
}

TEST(ScanWorkers, AStopDuringTheRunEndsItAfterTheFramesInHandAndCountsOnlyWhatWasHandedOn) {
    TempHome home;
    const Night night(12);
    auto cache = std::shared_ptr<ScanCache>(ScanCache::TryOpen(home.Root().string() + "/scans.db"));
    ASSERT_TRUE(cache);
    std::stop_source stop;
    Collected collected;
    auto job = collected.Job(night.Frames);
    job.Cache = cache;
    job.Stop = stop.get_token();
    auto inner = job.OnResult;
    // Each worker requests the stop from its own callback before it can take another frame, so 2
    // workers hand on at most 2 of the 14 frames, even if both deliver before the first request.
    job.OnResult = [&](std::size_t index, FrameResult&& result) {
        inner(index, std::move(result));
        stop.request_stop();
    };
    auto pool = ScanWorkers::Start(std::move(job), 2);
    pool->Join();
    EXPECT_EQ(collected.Finished.load(), 1);
    EXPECT_GE(collected.Lines.size(), 1u);
    EXPECT_LE(collected.Lines.size(), 2u) << "each worker ends with the frame it holds";
    EXPECT_EQ(pool->Counters().FramesDone.load(), int(collected.Lines.size()));
}

TEST(ScanWorkers, TheCallerMayDropItsHandleWhileWorkersRun) {
    const Night night;
    auto counters = std::make_shared<ScanCounters>();
    std::atomic<int> finished{0};
    {
        ScanWorkers::Job job;
        job.Frames = night.Frames;
        job.Counters = counters;
        job.OnFinished = [&finished] { ++finished; };
        // The returned handle dies at the end of this statement, so the run has to keep itself
        // alive. The test holds its own share of the counters to read them afterwards.
        ScanWorkers::Start(std::move(job), 3);
    }
    // There is no handle left to join, so this polls for up to 2000 x 5 ms = 10 seconds.
    for (int i = 0; i < 2000 && finished.load() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(counters->FramesDone.load(), int(night.Frames.size()));
}

TEST(ScanWorkers, AThrowingSinkIsKeptAndTheRunGoesOn) {
    const Night night;
    ScanWorkers::Job job;
    job.Frames = night.Frames;
    std::atomic<int> calls{0};
    job.OnResult = [&calls](std::size_t, FrameResult&&) {
        ++calls;
        throw std::runtime_error("sink broke");
    };
    auto pool = ScanWorkers::Start(std::move(job), 2);
    pool->Join();
    EXPECT_EQ(calls.load(), int(night.Frames.size()));
    // Checked with ASSERT because rethrowing a null exception_ptr is undefined behaviour.
    ASSERT_TRUE(pool->FirstFailure());
    EXPECT_THROW(std::rethrow_exception(pool->FirstFailure()), std::runtime_error);
}

// When no thread can be created (here: no address space left for a thread's stack), the caller's thread does the
// whole run instead of the process aborting. Runs in a child process; exits 0 when the run was whole.
[[noreturn]] void RunWithoutThreads(const std::vector<std::string>& frames) {
    // The first number in statm is the process's virtual size in pages. The limit leaves 4 MiB
    // above it, less than the usual 8 MiB default thread stack, so mapping a stack fails while
    // small allocations still succeed.
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    const rlim_t room = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (4u << 20);
    const rlimit limit{room, room};
    setrlimit(RLIMIT_AS, &limit);
    std::map<std::size_t, std::string> lines;
    ScanWorkers::Job job;
    job.Frames = frames;
    job.Measure = false;
    // The map needs no mutex here, as in the expected case all calls come on this one thread.
    job.OnResult = [&lines](std::size_t index, FrameResult&& result) { lines[index] = result.Path; };
    auto pool = ScanWorkers::Start(std::move(job), 4);
    // Nothing joins the pool: with no workers started, the run must already be over when Start
    // returns.
    const bool whole = pool->Started() == 0 && pool->IsFinished() && lines.size() == frames.size();
    // Leaves the child without running exit handlers or static destructors inherited from the
    // parent.
    std::_Exit(whole ? 0 : 1);
}

TEST(ScanWorkersDeathTest, NoThreadToBeHadRunsOnTheCallersThread) {
    // The fast style forks and runs the statement at once, so the child uses the frames written by
    // the parent, and the lowered limit stays in the child. Googletest runs suites named
    // *DeathTest before the others, so the fork comes before their pools have started threads.
    GTEST_FLAG_SET(death_test_style, "fast");
    const Night night(2);
    EXPECT_EXIT(RunWithoutThreads(night.Frames), ::testing::ExitedWithCode(0), "");
}
