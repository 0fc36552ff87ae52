// The worker plan of FrameAnalyzer: how many frames a scan measures at once.
#include "engine/measure/FrameAnalyzer.h"

#include "engine/readers/FitsReader.h"

#include <algorithm>
#include <cstdint>

namespace vantorel {

namespace {

constexpr std::int64_t kMaxBudgetBytes = 671'088'640; // 640 MiB: frames in flight never hold more than this
constexpr double kMemoryShare = 0.25;                 // share of the machine's memory the frames may hold
constexpr std::int64_t kBytesPerPixel = 8;            // plane plus the analysis's working copies
constexpr std::int64_t kBytesPerBayerPixel = 24;      // the same for a binned Bayer frame (mosaic kept too)

} // namespace

int FrameAnalyzer::PlanWorkers(const std::string& path, int reserved) {
    return PlanWorkers(path, reserved, MachineResources::Current());
}

int FrameAnalyzer::PlanWorkers(const std::string& path, int reserved, const MachineResources& machine) {
    const std::int64_t workers = std::max<std::int64_t>(1, std::int64_t{machine.ProcessorCount} - reserved);
    const std::int64_t pixels = FitsReader::PeekPixelCount(path);
    if (pixels <= 0)
        return static_cast<int>(workers);
    bool bayer = false;
    try {
        bayer = FitsReader::AnalysisBin(FitsReader::ReadHeaderOnly(path)) == 2;
    } catch (...) {
        bayer = false; // a header that cannot be read only loses the Bayer allowance
    }
    const std::int64_t perPixel = bayer ? kBytesPerBayerPixel : kBytesPerPixel;
    const std::int64_t bytesPerFrame = pixels > INT64_MAX / perPixel ? INT64_MAX : perPixel * pixels;
    const double share = static_cast<double>(machine.MemoryBytes) * kMemoryShare;
    const std::int64_t budget =
        std::min(kMaxBudgetBytes, share >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(share));
    if (budget <= 0)
        return static_cast<int>(workers);
    return static_cast<int>(std::clamp<std::int64_t>(budget / bytesPerFrame, 1, workers));
}

} // namespace vantorel
