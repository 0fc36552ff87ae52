// Speed of the frame path: reading a 24-MP 16-bit frame (plain FITS, RICE-compressed FITS, compressed XISF), the
// full analysis of a 24-MP star field (on all threads and on one; its CPU column is the CPU of every thread, the
// cost that bounds the folder rate), reading and measuring one frame of each kind, and the driver over a folder of
// 32 such frames with the planned worker count. DetectBench splits up the detection.
#include "engine/measure/FrameAnalyzer.h"
#include "engine/readers/FitsReader.h"
#include "engine/readers/FrameBuffers.h"
#include "engine/readers/FrameFile.h"
#include "tools/MeasureDriver.h"
#include "tools/bench/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <tbb/global_control.h>

using namespace vantorel;
using namespace vantorel::bench;

namespace {

constexpr int FolderFrames = 32;

// One star-field frame and a folder of copies, made once for all benchmarks.
struct Frames {
    BenchFolder Folder;
    std::string Single;
    std::string Compressed; // the same frame RICE-compressed by fpack; empty when fpack is missing
    // The same frame as XISF, byte-shuffled: LZ4 in one stream, zlib in one stream (the ordinary case), and zlib in
    // 16 sub-blocks (as a writer that compresses in parallel stores it).
    std::array<std::string, 3> Xisf;
    std::string Night;
    std::int64_t FileBytes = 0;

    Frames() {
        const StarField field;
        const auto samples = MakeStarField(field);
        Single = (Folder.Path() / "single.fits").string();
        WriteFits16(Single, samples, field.Width, field.Height);
        FileBytes = static_cast<std::int64_t>(std::filesystem::file_size(Single));
        const std::string packed = Single + ".fz";
        if (std::system(("fpack -O '" + packed + "' '" + Single + "' >/dev/null 2>&1").c_str()) == 0)
            Compressed = packed;
        Xisf[0] = (Folder.Path() / "single-lz4.xisf").string();
        WriteXisf16(Xisf[0], samples, field.Width, field.Height, "lz4");
        Xisf[1] = (Folder.Path() / "single-zlib.xisf").string();
        WriteXisf16(Xisf[1], samples, field.Width, field.Height, "zlib");
        Xisf[2] = (Folder.Path() / "single-zlib-blocks.xisf").string();
        WriteXisf16(Xisf[2], samples, field.Width, field.Height, "zlib", 16);
        Night = (Folder.Path() / "night").string();
        std::filesystem::create_directory(Night);
        for (int i = 0; i < FolderFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "light_%03d.fits", i);
            std::filesystem::copy_file(Single, std::filesystem::path(Night) / name);
        }
    }
};

Frames& Shared() {
    static Frames frames;
    return frames;
}

void ReadFrame(benchmark::State& state) {
    const Frames& frames = Shared();
    for (auto _ : state) {
        FitsImage image = FitsReader::Read(frames.Single);
        benchmark::DoNotOptimize(image.Pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * frames.FileBytes);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same frame from its RICE-compressed copy (fpack's defaults): the tile decoding's cost over the plain read.
void ReadCompressedFrame(benchmark::State& state) {
    const Frames& frames = Shared();
    if (frames.Compressed.empty()) {
        state.SkipWithError("fpack (libcfitsio-bin) is not installed");
        return;
    }
    for (auto _ : state) {
        FitsImage image = FitsReader::Read(frames.Compressed);
        benchmark::DoNotOptimize(image.Pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * frames.FileBytes);
}

// The same frame from its compressed XISF copies (argument: 0 LZ4, 1 zlib, 2 zlib in sub-blocks).
void ReadXisfFrame(benchmark::State& state) {
    const Frames& frames = Shared();
    const std::string& path = frames.Xisf[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        FitsImage image = FrameFile::Read(path);
        benchmark::DoNotOptimize(image.Pixels.data());
    }
    state.SetBytesProcessed(state.iterations() * frames.FileBytes);
}

// Reading and measuring one frame, as the driver does for each file (argument: 0 plain FITS, 1 RICE-compressed
// FITS, 2-4 the XISF copies as in ReadXisfFrame): how much a compressed frame costs over the plain one.
void MeasureFile(benchmark::State& state) {
    const Frames& frames = Shared();
    const std::array<std::string, 5> paths = {frames.Single, frames.Compressed, frames.Xisf[0], frames.Xisf[1],
                                              frames.Xisf[2]};
    const std::string& path = paths[static_cast<std::size_t>(state.range(0))];
    if (path.empty()) {
        state.SkipWithError("fpack (libcfitsio-bin) is not installed");
        return;
    }
    std::int32_t stars = 0;
    for (auto _ : state) {
        // As a scan worker does: the header once, the plane from the buffer pool and back to it.
        FrameFile file = FrameFile::Open(path);
        FitsImage image = file.ReadFrame(true);
        FrameResult result = FrameAnalyzer::Analyze(image, path);
        if (image.Release)
            image.Release(image);
        stars = result.NStars;
        benchmark::DoNotOptimize(result.MedianFwhm);
    }
    FrameBuffers::Shared().Clear();
    state.counters["stars"] = stars;
}

// Argument: the most threads the analysis may use (0: all of them). The CPU column counts every thread of the
// process, so with all threads it is the CPU cost of one frame, which bounds the folder rate.
void AnalyzeFrame(benchmark::State& state) {
    const Frames& frames = Shared();
    const FitsImage image = FitsReader::Read(frames.Single);
    std::optional<tbb::global_control> limit;
    if (state.range(0) > 0)
        limit.emplace(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(state.range(0)));
    std::int32_t stars = 0;
    for (auto _ : state) {
        FrameResult result = FrameAnalyzer::Analyze(image, frames.Single);
        stars = result.NStars;
        benchmark::DoNotOptimize(result.MedianFwhm);
    }
    state.SetBytesProcessed(state.iterations() * frames.FileBytes);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["stars"] = stars;
}

void DriverFolder(benchmark::State& state) {
    const Frames& frames = Shared();
    const std::vector<std::string> list = MeasureDriver::ListFolder(frames.Night, false);
    // Argument 0: the planned worker count (what the driver does); otherwise that many workers, to show how the
    // throughput scales past the memory budget's plan.
    const int workers =
        state.range(0) > 0 ? static_cast<int>(state.range(0)) : FrameAnalyzer::PlanWorkers(list.front(), 1);
    std::size_t failed = 0;
    for (auto _ : state) {
        MeasureDriver::MeasureAll(list, workers, false, false,
                                  [&](std::size_t, const std::string& line, bool frameFailed) {
                                      benchmark::DoNotOptimize(line.data());
                                      failed += frameFailed;
                                      return true;
                                  });
    }
    state.SetBytesProcessed(state.iterations() * frames.FileBytes * FolderFrames);
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations() * FolderFrames), benchmark::Counter::kIsRate);
    state.counters["workers"] = workers;
    state.counters["failed"] = double(failed);
}

BENCHMARK(ReadFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(ReadCompressedFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);
BENCHMARK(ReadXisfFrame)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(2.0);
BENCHMARK(MeasureFile)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);
BENCHMARK(AnalyzeFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(3.0);
BENCHMARK(DriverFolder)->Arg(0)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
