// The worker plan of FrameAnalyzer: how many frames a scan measures at once.
#include "engine/measure/FrameAnalyzer.h"

#include "engine/measure/MachineResources.h"
#include "engine/readers/FrameFile.h"
#include "engine/readers/FrameLayout.h"

#include <algorithm>
#include <cstdint>

namespace vantorel {

namespace {

constexpr std::int64_t kMaxBudgetBytes = 671'088'640; // 640 MiB: frames in flight never hold more than this
constexpr double kMemoryShare = 0.25;                 // share of the machine's memory the frames may hold
constexpr std::int64_t kBytesPerPixel = 8;            // plane plus the analysis's working copies
constexpr std::int64_t kBytesPerBayerPixel = 24;      // the same for a binned Bayer frame (mosaic kept too)
constexpr std::int64_t kThreadsKeptFree = 4;        // threads a run needs beside its workers and pool: the scan cache's
                                                    // writer, a flush, and room for the libraries' own
constexpr std::int64_t kThreadStackBytes = 8 << 20; // address space a thread's stack reserves (glibc's default)
constexpr std::int64_t kAllocatorArenaBytes = 128 << 20; // two 64 MiB allocator arenas, the most a run under an
                                                         // address-space limit lets the allocator keep

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

} // namespace

FrameAnalyzer::FramePeek FrameAnalyzer::PeekFrame(const std::string& path) {
    FramePeek peek;
    try {
        const FitsImage header = FrameFile::ReadHeaderOnly(path);
        peek.Pixels = std::int64_t{header.Width} * std::int64_t{header.Height};
        peek.Bayer = FrameLayout::AnalysisBin(header) == 2;
    } catch (...) {
        peek = FramePeek{}; // a frame that cannot be read plans like one of unknown size
    }
    return peek;
}

int FrameAnalyzer::PlanWorkers(const std::string& path, int reserved) {
    return PlanWorkers(PeekFrame(path), reserved, MachineResources::Current());
}

int FrameAnalyzer::PlanWorkers(const std::string& path, int reserved, const MachineResources& machine) {
    return PlanWorkers(PeekFrame(path), reserved, machine);
}

namespace {

std::int64_t BytesPerFrame(const FrameAnalyzer::FramePeek& frame) {
    if (frame.Pixels <= 0)
        return 0;
    const std::int64_t perPixel = frame.Bayer ? kBytesPerBayerPixel : kBytesPerPixel;
    return frame.Pixels > INT64_MAX / perPixel ? INT64_MAX : perPixel * frame.Pixels;
}

} // namespace

int FrameAnalyzer::PlanWorkers(const FramePeek& frame, int reserved, const MachineResources& machine) {
    const std::int64_t workers = std::max<std::int64_t>(1, std::int64_t{machine.ProcessorCount} - reserved);
    const std::int64_t bytesPerFrame = BytesPerFrame(frame);
    if (bytesPerFrame <= 0)
        return static_cast<int>(workers);
    const double share = static_cast<double>(machine.MemoryBytes) * kMemoryShare;
    const std::int64_t budget =
        std::min(kMaxBudgetBytes, share >= 9.2e18 ? INT64_MAX : static_cast<std::int64_t>(share));
    if (budget <= 0)
        return static_cast<int>(workers);
    return static_cast<int>(std::clamp<std::int64_t>(budget / bytesPerFrame, 1, workers));
}

FrameAnalyzer::RunPlan FrameAnalyzer::PlanRun(const FramePeek& frame, int reserved, const MachineResources& machine,
                                              int workers) {
    std::int64_t frames = workers > 0 ? workers : PlanWorkers(frame, reserved, machine);
    std::int64_t inFrame = std::max(1, machine.ProcessorCount);
    // Threads: the workers, and the in-frame pool's threads beside them (the workers take part in their own
    // loops), all within what the process may still start. The pool gets half of what the workers leave: it
    // retires idle threads and starts new ones, and a retiring thread still counts until it has ended.
    if (machine.ThreadsLeft) {
        const std::int64_t room = *machine.ThreadsLeft - kThreadsKeptFree;
        frames = std::clamp<std::int64_t>(room, 1, frames);
        inFrame = std::clamp<std::int64_t>((room - frames) / 2 + 1, 1, inFrame);
    }
    // Address space: each worker's frame and stack, each pool thread's stack, and the allocator's arenas.
    if (machine.AddressSpaceLeft) {
        const std::int64_t room = *machine.AddressSpaceLeft - kAllocatorArenaBytes;
        const std::int64_t perWorker = SaturatingAdd(BytesPerFrame(frame), kThreadStackBytes);
        while (frames > 1 && perWorker > room / frames)
            --frames;
        const std::int64_t left = room - frames * perWorker;
        inFrame = std::clamp<std::int64_t>(left > 0 ? left / kThreadStackBytes + 1 : 1, 1, inFrame);
    }
    return RunPlan{static_cast<int>(frames), static_cast<int>(inFrame)};
}

} // namespace vantorel
