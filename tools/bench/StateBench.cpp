// Speed of the local state: a second `vantorel-measure --cache` run over 2,000 small frames (served from the scan
// cache: about a stat and an indexed look-up per frame), and the scan cache's Put of full results with 1,000 stars
// (the writer must keep up with 200 frames per second without the workers waiting).
#include "state/ScanCache.h"
#include "state/SyncPaths.h"
#include "tools/MeasureDriver.h"
#include "tools/bench/BenchFrames.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

using namespace vantorel;
using namespace vantorel::bench;

namespace {

constexpr int NightFrames = 2000;
constexpr int PutFrames = 1000;
constexpr int PutWorkers = 8;

// A stream that drops what it is given.
class NullStream : public std::ostream {
public:
    NullStream() : std::ostream(nullptr) {}
};

// A folder of 2,000 small light frames, measured once with --cache so that the cache holds them all; HOME and the
// XDG folders point into the bench folder, so the user's own cache is not touched.
struct CachedNight {
    BenchFolder Folder;
    std::string Night;
    std::string FirstRunSummary;

    CachedNight() {
        const auto home = Folder.Path() / "home";
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        SyncPaths::SetAppFolder("Vantorel");

        StarField field;
        field.Width = 160;
        field.Height = 120;
        field.Stars = 12;
        const auto samples = MakeStarField(field);
        Night = (Folder.Path() / "night").string();
        std::filesystem::create_directory(Night);
        const std::string first = Night + "/light_0000.fits";
        WriteFits16(first, samples, field.Width, field.Height);
        for (int i = 1; i < NightFrames; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "light_%04d.fits", i);
            std::filesystem::copy_file(first, std::filesystem::path(Night) / name);
        }
        NullStream out;
        std::ostringstream err;
        MeasureDriver::Run({"--cache", Night}, out, err, false);
        FirstRunSummary = err.str();
    }
};

CachedNight& Night() {
    static CachedNight night;
    return night;
}

void DriverSecondCacheRun(benchmark::State& state) {
    CachedNight& night = Night();
    std::string summary;
    for (auto _ : state) {
        NullStream out;
        std::ostringstream err;
        MeasureDriver::Run({"--cache", night.Night}, out, err, false);
        summary = err.str();
    }
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * NightFrames, benchmark::Counter::kIsRate);
    const auto at = summary.find(", ", summary.rfind(" frames/s"));
    const auto hits = at == std::string::npos ? 0.0 : std::atof(summary.c_str() + at + 2);
    state.counters["from cache"] = hits;
    state.SetLabel(summary.substr(0, summary.size() - (summary.ends_with('\n') ? 1 : 0)));
}

// A result as Analyze makes it for a 24-MP frame: every field set, 1,000 stars and the background map.
FrameResult FullResult(const std::string& path, int seed) {
    Random random(static_cast<std::uint64_t>(seed));
    FrameResult r;
    r.Path = path;
    r.Measured = true;
    r.NStars = 2000;
    r.UnsaturatedStars = 1980;
    r.MedianFwhm = 3.81;
    r.PsfFwhm = 3.72;
    r.MoffatFwhm = 3.654;
    r.MoffatEccentricity = 0.412;
    r.MedianHfr = 1.87;
    r.HfrStDev = 0.21;
    r.HfrStars = 1950;
    r.CoherentEllip = 0.031;
    r.PixelScale = 1.4633;
    r.TrailAngle = 87.5;
    r.ShapeSignature = std::vector<double>{0.0123, -0.0045, 0.0031, 0.0007, -0.0011, 0.0002};
    FieldShape field;
    field.Cols = 6;
    field.Rows = 4;
    for (int i = 0; i < 24; ++i)
        field.Fwhm.push_back(1 + 0.001 * i);
    field.E1.assign(9, 0.0123);
    field.E2.assign(9, -0.0045);
    field.Count.assign(9, 200);
    r.Field = field;
    r.SkyLevel = 1002.5;
    r.SkyNoise = 12.34;
    r.BackgroundNoise = 12.1;
    r.Instrument = "ZWO ASI2600MM Pro";
    r.Object = "M 31";
    r.Filter = "Ha";
    r.ExpTime = "300";
    r.DateObs = "2026-10-12T20:47:14.123";
    r.ImageType = "Light Frame";
    r.Width = 6000;
    r.Height = 4000;
    r.BitDepth = 16;
    for (int i = 0; i < 40; ++i)
        r.Header->Set("KEY" + std::to_string(i), "a header value of some length " + std::to_string(i));
    for (int i = 0; i < 1000; ++i) {
        Star s;
        s.X = random.Uniform() * 6000;
        s.Y = random.Uniform() * 4000;
        s.Flux = 1000 + random.Uniform() * 1e6;
        s.SemiMajor = 1.8;
        s.SemiMinor = 1.6;
        s.Elongation = 0.11;
        s.Diameter = 3.9;
        s.Background = 1000;
        s.WeightedEllip = 0.05;
        s.WeightedAngle = 33;
        s.PsfFwhm = 3.7;
        s.ApertureFlux = s.Flux * 0.9;
        r.Stars.push_back(s);
    }
    std::vector<float> map(24 * 16, 1000.0f);
    r.BackgroundMap = Grid::FromArray(std::move(map), 16, 24);
    return r;
}

void PutFullResults(benchmark::State& state) {
    BenchFolder folder;
    std::vector<FrameResult> results;
    for (int i = 0; i < PutFrames; ++i) {
        const std::string path = (folder.Path() / ("frame_" + std::to_string(i) + ".fits")).string();
        std::ofstream(path) << "x";
        results.push_back(FullResult(path, i));
    }
    auto cache = ScanCache::TryOpen((folder.Path() / "scans.db").string());
    if (!cache) {
        state.SkipWithError("the cache could not be opened");
        return;
    }
    double putSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // The workers of a scan: each encodes its results and hands them to the writer.
        std::vector<std::thread> workers;
        for (int w = 0; w < PutWorkers; ++w)
            workers.emplace_back([&, w] {
                for (int i = w; i < PutFrames; i += PutWorkers)
                    cache->Put(results[static_cast<std::size_t>(i)]);
            });
        for (auto& worker : workers)
            worker.join();
        putSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cache->Flush();
    }
    // frames/s: the rate at which results are stored (encoding and the writer together, to the last commit);
    // put us: the workers' own time per result, thread time summed.
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * PutFrames, benchmark::Counter::kIsRate);
    state.counters["put us"] = putSeconds * PutWorkers * 1e6 / (double(state.iterations()) * PutFrames);
    state.counters["batches"] = double(cache->Counters().Batches);
}

} // namespace

BENCHMARK(DriverSecondCacheRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(PutFullResults)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
