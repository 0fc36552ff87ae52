// The scan of the main view model over 2,000 frames that the scan cache already holds: frames per second, and
// the longest time the UI thread went without running its timers (the longest drain tick bounds it from below).
#include "state/AppSettings.h"
#include "state/ScanCache.h"
#include "state/SyncPaths.h"
#include "tools/nightwriter/NightWriter.h"
#include "viewmodels/MainViewModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vantorel {
namespace {

// Measures how quickly, and how smoothly for the UI thread, a folder is scanned again once its
// results are cached. Night writes the frames under a temporary home and redirects the settings
// and data folders there, so it must exist before AppSettings loads and the view model is made.
// One untimed scan fills the cache, then each iteration clears the rows and scans again while a 1
// ms timer on the same event loop records gaps. main creates the Qt application first, since
// timers need its event dispatcher.
constexpr int FrameCount = 2000;

struct Night {
    std::filesystem::path Root;
    std::filesystem::path Folder;

    Night() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/vantorel-scanbench-XXXXXX";
        Root = mkdtemp(pattern);
        setenv("HOME", Root.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (Root / "data").c_str(), 1);
        SyncPaths::SetAppFolder("Vantorel");
        Folder = Root / "night";
        for (int i = 0; i < FrameCount; ++i) {
            NightWriter::Frame frame = NightWriter::Light("M31", "L", 300, "2024-10-05T21:00:00", 1u + i);
            frame.Width = 64;
            frame.Height = 64;
            frame.Stars = 3;
            char name[64];
            std::snprintf(name, sizeof name, "light_%05d.fits", i);
            NightWriter::Write((Folder / name).string(), frame);
        }
    }
    ~Night() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
};

void BM_ScanOfCachedFrames(benchmark::State& state) {
    static Night night;
    AppSettings::Current() = AppSettings::Load();
    MainViewModel vm;
    vm.SetFolderPath(QString::fromStdString(night.Folder.string()));
    // The first scan fills the cache.
    QCoro::waitFor(vm.ScanAsync());
    vm.ScanCache()->Flush();

    double longestStallMs = 0;
    double seconds = 0;
    for (auto _ : state) {
        // Clearing lies outside `timer`, so frames_per_s leaves it out, though the framework's own
        // time per iteration includes it.
        vm.ClearScan();
        QElapsedTimer sinceTick;
        sinceTick.start();
        double longest = 0;
        QTimer heartbeat;
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // Each tick measures the time since the previous one: ticks at 1, 2 and 30 ms leave 28
            // here.
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        heartbeat.start();
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(vm.ScanAsync());
        seconds += double(timer.nsecsElapsed()) / 1e9;
        heartbeat.stop();
        longestStallMs = std::max(longestStallMs, longest);
        // A scan that dropped frames would look faster, so a wrong row count turns the result into
        // an error.
        if (vm.Rows()->Count() != FrameCount)
            state.SkipWithError("not every frame became a row");
    }
    state.counters["frames_per_s"] = double(FrameCount) * double(state.iterations()) / seconds;
    state.counters["longest_ui_stall_ms"] = longestStallMs;
    vm.CloseScanCache();
}
BENCHMARK(BM_ScanOfCachedFrames)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace vantorel

int main(int argc, char** argv) {
    // The 0 keeps a platform the caller has already set; the variable must be in place before
    // QGuiApplication picks its plugin.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
