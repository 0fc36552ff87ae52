/*
 * Checks how many workers and in-frame threads are planned for a run, and how the machine limits
 * behind that plan are parsed. Most cases pair a header-only FITS file, or a frame size given
 * directly, with a made-up machine, so the expected counts do not depend on the host. Those counts
 * follow from the pixels of the analysis plane, the bytes planned per pixel, a quarter of the
 * memory and the processors left after the reserve. Two tests query the real host and therefore
 * check ranges instead of exact counts.
 */
#include "engine/measure/FrameAnalyzer.h"
#include "engine/measure/MachineResources.h"
#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace vantorel;

namespace {

constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;

// A folder of FITS headers (no pixel data: the plan reads headers only).
class PlanFiles {
public:
    // Turns key and value pairs into cards, writes them as a header and returns the file's path.
    // The path lies inside m_folder, so each test keeps its PlanFiles object in scope until the
    // planner has read the file.
    std::string Header(const std::string& name, const std::vector<std::pair<std::string, std::string>>& cards) {
        std::vector<std::string> written;
        for (const auto& [key, value] : cards)
            written.push_back(vantorel::testing::Card(key, value));
        const std::string path = m_folder.File(name);
        vantorel::testing::WriteFile(path, vantorel::testing::Header(written));
        return path;
    }

private:
    vantorel::testing::TempFolder m_folder;
};

// The cards of a 16-bit image with two axes. They come back as an editable list so that a caller
// can append further keys, such as BAYERPAT, before the header is written.
std::vector<std::pair<std::string, std::string>> Mono(int width, int height) {
    return {{"SIMPLE", "T"},
            {"BITPIX", "16"},
            {"NAXIS", "2"},
            {"NAXIS1", std::to_string(width)},
            {"NAXIS2", std::to_string(height)}};
}

struct PlanCase {
    std::string name;
    int processors;
    int reserved;
    // In bytes; 0 stands for a machine whose memory is unknown, which leaves the worker count
    // limited by the processors alone.
    std::int64_t memory;
    int width; // 0: no readable frame
    int height;
    bool bayer;
    int expected;
    // GoogleTest finds this friend through argument-dependent lookup and prints the case name in a
    // failure message instead of the raw bytes of the struct.
    friend void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }
};

class PlanWorkersTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanWorkersTest, FitsTheWorkersIntoTheMemoryBudget) {
    const auto& c = GetParam();
    PlanFiles files;
    // Stays in place when the case has width 0, so the planner is given a file that cannot be
    // opened.
    std::string path = "/no/such/frame.fits";
    if (c.width > 0) {
        auto cards = Mono(c.width, c.height);
        // FITS string values carry their own single quotes, hence the quotes inside the C++
        // string.
        if (c.bayer)
            cards.emplace_back("BAYERPAT", "'RGGB'");
        path = files.Header("frame.fits", cards);
    }
    const MachineResources machine{c.processors, c.memory};
    EXPECT_EQ(FrameAnalyzer::PlanWorkers(path, c.reserved, machine), c.expected);
}

// Processors less the reserved ones cap the count, and the result does not fall below 1: 4
// processors with 8 reserved still give one worker, as does a budget of 250 bytes (a quarter of
// 1000). With unknown memory or an unreadable frame the memory step has nothing to divide, so 16 -
// 1 = 15 remains.
INSTANTIATE_TEST_SUITE_P(Cases, PlanWorkersTest,
                         ::testing::Values(
                             // 26,091,648 pixels x 8 bytes = 208,733,184; 640 MiB / that = 3.
                             PlanCase{"SixteenCoresLargeMonoFrame", 16, 1, 2684354560LL, 6248, 4176, false, 3},
                             PlanCase{"OneProcessor", 1, 1, 64 * kGiB, 6248, 4176, false, 1},
                             PlanCase{"ReservedAllProcessors", 4, 8, 64 * kGiB, 100, 100, false, 1},
                             PlanCase{"SmallFramesUseEveryWorker", 16, 1, 64 * kGiB, 1000, 1000, false, 15},
                             // Bayer: 3124 x 2088 analysis pixels x 24 bytes = 156,549,888; 640 MiB / that = 4.
                             PlanCase{"BayerFrame", 16, 1, 64 * kGiB, 6248, 4176, true, 4},
                             // A quarter of 1 GiB is 256 MiB: one 208 MB frame.
                             PlanCase{"SmallMachine", 16, 1, kGiB, 6248, 4176, false, 1},
                             PlanCase{"TinyBudgetStillOneWorker", 16, 1, 1000, 6248, 4176, false, 1},
                             PlanCase{"UnknownMemory", 16, 1, 0, 6248, 4176, false, 15},
                             PlanCase{"UnreadableFrame", 16, 1, 2684354560LL, 0, 0, false, 15}),
                         [](const auto& info) { return info.param.name; });

TEST(PlanWorkers, HeaderOnlyFrameWithoutTwoAxesUsesEveryWorker) {
    PlanFiles files;
    // The single axis is long on purpose. Counted as pixels, 100,000,000 x 8 bytes would exceed
    // the 640 MiB budget and leave one worker; the expected 15 shows that such a header does not
    // limit the plan.
    const std::string path =
        files.Header("line.fits", {{"SIMPLE", "T"}, {"BITPIX", "16"}, {"NAXIS", "1"}, {"NAXIS1", "100000000"}});
    EXPECT_EQ(FrameAnalyzer::PlanWorkers(path, 1, MachineResources{16, 2684354560LL}), 15);
}

TEST(PlanWorkers, RunsOnThisMachine) {
    PlanFiles files;
    const std::string path = files.Header("frame.fits", Mono(6248, 4176));
    // Without a machine argument the plan depends on the host, so the test can state bounds but no
    // exact count. The upper bound needs its own floor of 1 because a single-processor host has
    // none left after the reserve.
    const int plan = FrameAnalyzer::PlanWorkers(path, 1);
    EXPECT_GE(plan, 1);
    EXPECT_LE(plan, std::max(1, MachineResources::Current().ProcessorCount - 1));
}

// ---- Run plan under process limits ----

struct RunPlanCase {
    std::string name;
    // An empty value means no limit. A value of 0 is a real limit with no thread left, and the
    // plan must still return one worker and one in-frame thread.
    std::optional<std::int64_t> threadsLeft;
    std::optional<std::int64_t> addressSpaceLeft;
    int asked; // 0: planned
    int workers;
    int inFrame;
    friend void PrintTo(const RunPlanCase& c, std::ostream* os) { *os << c.name; }
};

class PlanRunTest : public ::testing::TestWithParam<RunPlanCase> {};

// A 24-MP mono frame (192,000,000 bytes planned) on 16 processors with 64 GiB: 3 workers unlimited.
TEST_P(PlanRunTest, FitsTheThreadsIntoTheLimits) {
    const auto& c = GetParam();
    MachineResources machine{16, 64 * kGiB};
    machine.ThreadsLeft = c.threadsLeft;
    machine.AddressSpaceLeft = c.addressSpaceLeft;
    // The peek is filled in by hand, so no file is read: 24,000,000 mono pixels at 8 bytes give
    // the 192,000,000 bytes.
    const auto plan = FrameAnalyzer::PlanRun(FrameAnalyzer::FramePeek{24'000'000, false}, 1, machine, c.asked);
    EXPECT_EQ(plan.Workers, c.workers);
    EXPECT_EQ(plan.InFrameThreads, c.inFrame);
}

constexpr std::int64_t kMiB = 1024 * 1024;

// An explicit request passes the processor count (40 on 16) but not a process limit: 10 threads
// left less 4 kept free turn 12 into 6, with none over for the pool. With both limits, 12 - 4 = 8
// threads less 3 workers leave 5; half of that is 2, and the thread already running the frame
// makes 3. There the 2 GiB do not bind, since three frames need 576 MB.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanRunTest,
    ::testing::Values(RunPlanCase{"Unlimited", std::nullopt, std::nullopt, 0, 3, 16},
                      RunPlanCase{"AskedIsKept", std::nullopt, std::nullopt, 40, 40, 16},
                      // 24 threads left, 4 kept free: 3 workers, the pool half of the 17 left beside them.
                      RunPlanCase{"ProcessLimit", 24, std::nullopt, 0, 3, 9},
                      RunPlanCase{"ProcessLimitLowersWhatWasAsked", 10, std::nullopt, 12, 6, 1},
                      RunPlanCase{"NoThreadLeft", 0, std::nullopt, 0, 1, 1},
                      // 600 MiB less two arenas (128 MiB): two frames of 192 MB with their stacks fit, three do
                      // not; the 94 MB left hold eleven more stacks.
                      RunPlanCase{"AddressSpaceLimit", std::nullopt, 600 * kMiB, 0, 2, 12},
                      RunPlanCase{"AddressSpaceForOneFrameOnly", std::nullopt, 300 * kMiB, 8, 1, 1},
                      RunPlanCase{"AddressSpaceBelowOneFrame", std::nullopt, 100 * kMiB, 0, 1, 1},
                      RunPlanCase{"BothLimits", 12, 2 * kGiB, 0, 3, 3}),
    [](const auto& info) { return info.param.name; });

TEST(PlanWorkers, PeekReadsTheAnalysisPlaneOnce) {
    PlanFiles files;
    auto cards = Mono(6248, 4176);
    cards.emplace_back("BAYERPAT", "'RGGB'");
    const auto bayer = FrameAnalyzer::PeekFrame(files.Header("bayer.fits", cards));
    // A Bayer frame is analysed at half its size in each direction, so the count is a quarter of
    // the 6248 x 4176 sensor pixels. A missing file gives 0 pixels and no exception.
    EXPECT_EQ(bayer.Pixels, 3124LL * 2088);
    EXPECT_TRUE(bayer.Bayer);
    const auto missing = FrameAnalyzer::PeekFrame("/no/such/frame.fits");
    EXPECT_EQ(missing.Pixels, 0);
    EXPECT_FALSE(missing.Bayer);
}

// ---- Machine resources ----

TEST(MachineResources, ReadsMemTotalInBytes) {
    const char* meminfo = "MemTotal:       16314456 kB\nMemFree:         1234567 kB\nMemAvailable:    9876543 kB\n";
    EXPECT_EQ(MachineResources::ParseMemTotal(meminfo), 16314456LL * 1024);
    // MemTotal is found by its key, not by its place in the text, and the last line needs no line
    // break.
    EXPECT_EQ(MachineResources::ParseMemTotal("MemFree: 1 kB\nMemTotal: 2048 kB"), 2048 * 1024);
    EXPECT_FALSE(MachineResources::ParseMemTotal("MemFree: 1 kB\n"));
    EXPECT_FALSE(MachineResources::ParseMemTotal("MemTotal: lots kB\n"));
    // The number itself fits 64 bits, but times 1024 it does not, so the parser has to refuse it
    // instead of returning a wrapped value.
    EXPECT_FALSE(MachineResources::ParseMemTotal("MemTotal: 99999999999999999 kB\n"));
}

struct LimitCase {
    std::string name;
    std::string text;
    std::optional<std::int64_t> expected;
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class CgroupLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CgroupLimitTest, ParsesTheLimitFile) {
    const auto& c = GetParam();
    EXPECT_EQ(MachineResources::ParseCgroupLimit(c.text), c.expected);
}

// An empty result means no usable limit. Trailing text such as the G in 8G rejects the whole
// value, since reading it as 8 bytes would shrink the budget to nothing, and a limit of 0 counts
// as none.
INSTANTIATE_TEST_SUITE_P(Cases, CgroupLimitTest,
                         ::testing::Values(LimitCase{"NoLimit", "max\n", std::nullopt},
                                           LimitCase{"Bytes", "8589934592\n", 8589934592LL},
                                           LimitCase{"Garbage", "8G\n", std::nullopt},
                                           LimitCase{"Empty", "", std::nullopt},
                                           LimitCase{"Zero", "0\n", std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(MachineResources, CurrentMachineHasProcessorsAndMemory) {
    const MachineResources machine = MachineResources::Current();
    EXPECT_GE(machine.ProcessorCount, 1);
#ifdef __linux__
    EXPECT_GT(machine.MemoryBytes, 0);
    // Never more than the physical memory.
    std::ifstream in("/proc/meminfo");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same parser is applied to the live file, which gives an upper bound for the budget; a
    // container limit may make the reported memory smaller, hence the comparison with LE and not
    // EQ.
    const auto total = MachineResources::ParseMemTotal(text);
    ASSERT_TRUE(total);
    EXPECT_LE(machine.MemoryBytes, *total);
#endif
}

} // namespace
