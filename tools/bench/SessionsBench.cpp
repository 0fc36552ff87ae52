// Session building over large nights: making the frame rows (each guesses its target from its path) and grouping
// them into upload sessions, which the upload screen repeats after every change the user makes.
#include "sessions/BatchGroupBuilder.h"
#include "sessions/FrameRow.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vantorel;

// A night of `count` light frames: 12 targets (half of them named only by their folder), 3 rigs, 2 sites, one
// frame in 50 a stacked product.
std::vector<std::shared_ptr<FrameResult>> MakeNight(int count) {
    // Some entries are two spellings of one object, such as "M 31" and "M31", so grouping has to
    // deal with names that differ only in form. As i and i % 12 have the same parity, the entries
    // at odd positions are the ones that never get an OBJECT value.
    static const char* const Targets[] = {"M 31", "M31",     "NGC 7000", "ngc7000", "Sh2-155", "IC 1805",
                                          "M42",  "Barnard 33", "M 101",  "NGC 2244", "M45",     "Heart Nebula"};
    static const char* const Telescopes[] = {"Esprit 100", "RedCat 51", "Newton 800"};
    static const char* const Focals[] = {"550", "250", "800"};
    std::vector<std::shared_ptr<FrameResult>> night;
    night.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto result = std::make_shared<FrameResult>();
        const char* target = Targets[i % 12];
        // The rig changes every 7 frames: 0 to 6 use the first, 7 to 13 the second, 14 to 20 the
        // third, and 21 starts over.
        const int rig = (i / 7) % 3;
        // Frame 49 becomes /data/astro/2024-01-19/M31/Light_49_stacked.fits.
        result->Path = std::string("/data/astro/2024-01-") + std::to_string(10 + i % 20) + "/" + target + "/Light_" +
                       std::to_string(i) + (i % 50 == 49 ? "_stacked.fits" : ".fits");
        result->ImageType = "LIGHT";
        if (i % 2 == 0)
            result->Object = target;
        HeaderDictionary& header = *result->Header;
        // Both site names carry the same coordinates, so only the name tells the sites apart.
        header.Set("OBSERVAT", i % 5 == 0 ? "Field" : "Backyard");
        header.Set("SITELAT", "52.2297");
        header.Set("SITELONG", "21.0122");
        header.Set("TELESCOP", Telescopes[rig]);
        header.Set("INSTRUME", "ZWO ASI2600MM Pro");
        header.Set("FOCALLEN", Focals[rig]);
        header.Set("XPIXSZ", "3.76");
        header.Set("NAXIS1", "6248");
        header.Set("BITPIX", "16");
        header.Set("EXPTIME", "300");
        // Minutes run from 10 to 59, which keeps them at two digits without padding; the times
        // repeat after 50 frames.
        result->DateObs = "2024-01-15T21:" + std::to_string(10 + i % 50) + ":00";
        header.Set("DATE-OBS", *result->DateObs);
        if (i % 2 == 0)
            header.Set("OBJECT", target);
        night.push_back(std::move(result));
    }
    return night;
}

// Every row gets its own copy of the result, so the timed work is the copy, the row's construction
// and, at the end of each pass, its destruction.
void BM_MakeRows(benchmark::State& state) {
    const auto night = MakeNight(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::unique_ptr<FrameRow>> rows;
        rows.reserve(night.size());
        for (const auto& result : night)
            rows.push_back(std::make_unique<FrameRow>(std::make_shared<FrameResult>(*result)));
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MakeRows)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The rows are made once, before the loop, so only the grouping is timed, over the same unchanged
// pointer list in each pass.
void BM_Build(benchmark::State& state) {
    const auto night = MakeNight(static_cast<int>(state.range(0)));
    std::vector<std::unique_ptr<FrameRow>> rows;
    QList<FrameRow*> pointers;
    for (const auto& result : night) {
        rows.push_back(std::make_unique<FrameRow>(result));
        // The pointer stays valid while `rows` grows, because the vector moves the unique_ptrs and
        // not the rows they own. `rows` must outlive `pointers`.
        pointers.append(rows.back().get());
    }
    std::size_t sessions = 0;
    for (auto _ : state) {
        const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(pointers);
        sessions = static_cast<std::size_t>(groups.size());
        benchmark::DoNotOptimize(groups.data());
    }
    state.counters["sessions"] = static_cast<double>(sessions);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
