#include "tools/MeasureDriver.h"

#include "common/Errors.h"
#include "common/HeaderDictionary.h"
#include "common/Numeric.h"
#include "engine/measure/FrameAnalyzer.h"
#include "engine/readers/FitsReader.h"
#include "state/FrameFiles.h"
#include "state/ScanCacheJson.h"
#include "state/ScanWorkers.h"
#include "state/SyncPaths.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>

namespace vantorel {

namespace fs = std::filesystem;

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(200);

std::string FormatRate(double frames, double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds > 0 ? frames / seconds : 0.0);
    return text;
}

std::string FormatSeconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

} // namespace

std::string MeasureDriver::Usage() {
    return "usage: vantorel-measure [options] PATH...\n"
           "  PATH            a frame file (FITS, tile-compressed FITS, XISF or camera RAW), or a folder of\n"
           "                  frames (.fits .fit .fts .xisf) as a scan finds them\n"
           "  -r              include the frames of sub-folders\n"
           "  --workers N     measure N frames at once (default: planned from the first frame)\n"
           "  --describe      stop after the header description\n"
           "  --header        add the frame's header to each line as \"Header\"\n"
           "  --cache         use the scan cache: frames measured before come from it, new results go to it\n"
           "  --plane FILE    write the analysis plane of the single frame as little-endian float32\n"
           "                  and print \"Width Height MosaicWidth\" on standard error\n"
           "  --peek          print the analysis pixel count of each frame\n"
           "  --plan          print the planned worker count\n"
           "  -h, --help      print this help\n";
}

std::optional<MeasureDriver::Options> MeasureDriver::Parse(const std::vector<std::string>& arguments,
                                                           std::string& error) {
    Options options;
    bool onlyPaths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };
        if (onlyPaths || argument.empty() || argument[0] != '-' || argument == "-") {
            options.Paths.push_back(argument);
        } else if (argument == "--") {
            onlyPaths = true;
        } else if (argument == "-r" || argument == "--recursive") {
            options.Recursive = true;
        } else if (argument == "--describe") {
            options.DescribeOnly = true;
        } else if (argument == "--header") {
            options.WithHeader = true;
        } else if (argument == "--cache") {
            options.UseCache = true;
        } else if (argument == "-h" || argument == "--help") {
            options.Help = true;
            return options;
        } else if (argument == "--peek") {
            options.Peek = true;
        } else if (argument == "--plan") {
            options.Plan = true;
        } else if (argument == "--plane" || argument.starts_with("--plane=")) {
            auto file = argument == "--plane" ? value(argument) : std::optional(argument.substr(8));
            if (!file)
                return std::nullopt;
            if (file->empty()) {
                error = "--plane needs a file name";
                return std::nullopt;
            }
            options.PlaneFile = *file;
        } else if (argument == "--workers" || argument.starts_with("--workers=")) {
            auto text = argument == "--workers" ? value(argument) : std::optional(argument.substr(10));
            if (!text)
                return std::nullopt;
            const auto workers = ParseInt32(*text);
            if (!workers || *workers < 1) {
                error = "--workers needs a whole number of at least 1, not '" + *text + "'";
                return std::nullopt;
            }
            options.Workers = *workers;
        } else {
            error = "unknown option " + argument;
            return std::nullopt;
        }
    }
    if (options.Paths.empty()) {
        error = "no frame or folder given";
        return std::nullopt;
    }
    if (int(options.Peek) + int(options.Plan) + int(options.PlaneFile.has_value()) > 1) {
        error = "--peek, --plan and --plane exclude each other";
        return std::nullopt;
    }
    return options;
}

std::vector<std::string> MeasureDriver::ListFolder(const std::string& folder, bool recursive) {
    std::vector<std::string> files = FrameFiles::List({folder}, recursive);
    std::erase_if(files, [](const std::string& file) { return FrameFiles::IsProcessingProduct(file); });
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> MeasureDriver::ExpandPaths(const std::vector<std::string>& paths, bool recursive) {
    std::vector<std::string> frames;
    for (const auto& path : paths) {
        std::error_code ignored;
        if (fs::is_directory(path, ignored)) {
            auto listed = ListFolder(path, recursive);
            frames.insert(frames.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
        } else {
            frames.push_back(path);
        }
    }
    return frames;
}

std::string MeasureDriver::ResultLine(const FrameResult& result, bool withHeader) {
    std::string line = ScanCacheJson::WriteResult(result);
    if (withHeader && !line.empty() && line.back() == '}') {
        static const HeaderDictionary NoHeader;
        line.pop_back();
        line += ",\"Header\":";
        line += ScanCacheJson::WriteHeader(result.Header ? *result.Header : NoHeader);
        line += '}';
    }
    return line;
}

void MeasureDriver::MeasureAll(const std::vector<std::string>& frames, int workers, bool describeOnly, bool withHeader,
                               const Emit& emit, const std::function<void(std::size_t)>& progress,
                               std::shared_ptr<ScanCache> cache, std::size_t* fromCache) {
    const std::size_t count = frames.size();
    struct Slot {
        std::string Line;
        bool Failed = false;
        bool Ready = false;
    };
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable readyChanged;

    ScanWorkers::Job job;
    job.Frames = frames;
    job.Measure = !describeOnly;
    job.Cache = std::move(cache);
    // Lines are encoded on the workers; the calling thread only writes them out, in input order.
    job.OnResult = [&](std::size_t index, FrameResult&& result) {
        Slot slot;
        slot.Failed = result.Error.has_value();
        try {
            slot.Line = ResultLine(result, withHeader);
        } catch (...) {
            slot.Failed = true;
            slot.Line = ResultLine(FrameResult::Failed(result.Path, CurrentFailureText()), false);
        }
        slot.Ready = true;
        {
            std::lock_guard lock(mutex);
            slots[index] = std::move(slot);
        }
        readyChanged.notify_all();
    };
    const std::shared_ptr<ScanWorkers> pool = ScanWorkers::Start(std::move(job), workers);

    for (std::size_t index = 0; index < count; ++index) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            while (!slots[index].Ready) {
                readyChanged.wait_for(lock, ProgressInterval);
                if (progress) {
                    lock.unlock();
                    progress(std::size_t(pool->Counters().FramesDone.load()));
                    lock.lock();
                }
            }
            slot = std::move(slots[index]);
            slots[index] = Slot{};
        }
        emit(index, slot.Line, slot.Failed);
    }
    pool->Join();
    if (fromCache)
        *fromCache = std::size_t(pool->Counters().FramesKnown.load());
    if (progress)
        progress(count);
}

int MeasureDriver::Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
                       bool errIsTerminal) {
    std::string usageError;
    const std::optional<Options> parsed = Parse(arguments, usageError);
    if (!parsed) {
        err << "vantorel-measure: " << usageError << "\n" << Usage();
        return ExitUsage;
    }
    const Options& options = *parsed;
    if (options.Help) {
        out << Usage();
        return ExitOk;
    }

    std::vector<std::string> frames;
    try {
        frames = ExpandPaths(options.Paths, options.Recursive);
    } catch (const std::exception& error) {
        err << "vantorel-measure: cannot list the frames: " << error.what() << "\n";
        return ExitFailed;
    }

    if (options.PlaneFile) {
        if (frames.size() != 1) {
            err << "vantorel-measure: --plane needs exactly one frame, not " << frames.size() << "\n" << Usage();
            return ExitUsage;
        }
        try {
            const FitsImage image = FitsReader::Read(frames[0]);
            std::ofstream file(*options.PlaneFile, std::ios::binary | std::ios::trunc);
            static_assert(std::endian::native == std::endian::little, "the plane file is little-endian float32");
            file.write(reinterpret_cast<const char*>(image.Pixels.data()),
                       static_cast<std::streamsize>(image.Pixels.size() * sizeof(float)));
            file.close();
            if (!file)
                throw IOException("Could not write '" + *options.PlaneFile + "'");
            err << image.Width << ' ' << image.Height << ' ' << image.MosaicWidth << "\n";
            return ExitOk;
        } catch (...) {
            err << "vantorel-measure: " << CurrentFailureText() << "\n";
            return ExitFailed;
        }
    }
    if (options.Peek) {
        for (const auto& frame : frames)
            out << FitsReader::PeekPixelCount(frame) << "\n";
        out.flush();
        return ExitOk;
    }
    if (options.Plan) {
        out << (frames.empty() ? 1 : FrameAnalyzer::PlanWorkers(frames[0], 1)) << "\n";
        out.flush();
        return ExitOk;
    }

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const int workers =
        options.Workers > 0 ? options.Workers : (frames.empty() ? 1 : FrameAnalyzer::PlanWorkers(frames[0], 1));
    std::size_t failures = 0;
    const bool showProgress = errIsTerminal && frames.size() > 1;
    std::function<void(std::size_t)> progress;
    if (showProgress) {
        progress = [&, lastShown = 0.0, lastDone = std::size_t{0}](std::size_t done) mutable {
            const double now = elapsed();
            if (done == lastDone || (done < frames.size() && now - lastShown < 0.2))
                return;
            lastShown = now;
            lastDone = done;
            // "\x1b[K" clears what is left of a longer previous line.
            err << "\r" << done << " of " << frames.size() << " frames, " << FormatRate(double(done), now)
                << " frames/s\x1b[K" << std::flush;
        };
    }
    std::shared_ptr<ScanCache> cache;
    if (options.UseCache) {
        if (SyncPaths::AppFolder().empty())
            SyncPaths::SetAppFolder("Vantorel");
        cache = ScanCache::TryOpen();
        if (!cache)
            err << "vantorel-measure: the scan cache could not be opened; measuring without it\n";
    }
    std::size_t fromCache = 0;
    MeasureAll(
        frames, workers, options.DescribeOnly, options.WithHeader,
        [&](std::size_t, const std::string& line, bool frameFailed) {
            out << line << '\n';
            failures += frameFailed ? 1 : 0;
        },
        progress, cache, &fromCache);
    out.flush();
    if (cache) {
        cache->Flush();
        cache->Dispose();
    }
    const double seconds = elapsed();
    if (showProgress)
        err << "\n";
    err << "vantorel-measure: " << frames.size() << " frames, " << failures << " failed, " << FormatSeconds(seconds)
        << " s, " << FormatRate(double(frames.size()), seconds) << " frames/s";
    if (options.UseCache)
        err << ", " << fromCache << " from the cache";
    err << "\n";
    return ExitOk;
}

} // namespace vantorel
