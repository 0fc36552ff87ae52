/*
 * Turns a command line into an ordered list of frames, measures them on a pool of worker threads
 * and writes one JSON line per frame. Run is the path through it: Parse checks the options,
 * ExpandPaths turns folders into files, and the plane, peek, plan and sessions modes each return
 * before the plain run reaches MeasureAll. There the workers encode results into slots and the
 * calling thread hands them on in input order. A failed write comes back as false from the emit
 * callback and stops the pool. The RAW switch has to be set before the folders are listed, and the
 * cache is closed after the workers have joined.
 */
#include "tools/MeasureDriver.h"

#include "common/Errors.h"
#include "common/HeaderDictionary.h"
#include "common/Numeric.h"
#include "engine/measure/FrameAnalyzer.h"
#include "engine/measure/MachineResources.h"
#include "engine/measure/ParallelLimit.h"
#include "engine/readers/FrameFile.h"
#include "state/FrameFiles.h"
#include "state/ScanCacheJson.h"
#include "state/ScanWorkers.h"
#include "state/SyncPaths.h"
#include "tools/SessionsOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>

#ifndef VANTOREL_VERSION
// Used when the build defines no version. VersionText appends it to a std::string, so a definition
// from the build must be a string literal too.
#define VANTOREL_VERSION "0"
#endif

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// The longest the calling thread waits for a frame before it reports progress again. MeasureAll
// also wakes whenever a result arrives, so Run's progress callback limits its redraws separately.
constexpr auto ProgressInterval = std::chrono::milliseconds(200);

// No elapsed time gives "0.0" rather than a division by zero; 12 frames in 3.75 s give "3.2".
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

// A duration as "m:ss", or "h:mm:ss" from an hour on; whole seconds, rounded down.
std::string FormatClock(double seconds) {
    // Zero, negative, NaN and infinite durations all become 0, because converting a non-finite
    // double to an integer is undefined. For example 3725.9 becomes 3725, which prints as
    // "1:02:05": 3725 / 3600 is 1, 3725 / 60 % 60 is 2 and 3725 % 60 is 5.
    const long long whole = seconds > 0 && std::isfinite(seconds) ? static_cast<long long>(seconds) : 0;
    char text[64];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// Writes to the results stream and remembers the first failure with its reason, so that a full disk or a closed
// pipe ends the run with an error instead of a truncated file that looks complete.
class ResultWriter {
public:
    explicit ResultWriter(std::ostream& out) : m_out(out) {}

    // After the first failure nothing more is sent to the stream, so Reason keeps describing the
    // original cause and not a follow-up error.
    bool Write(std::string_view text) {
        if (m_failed)
            return false;
        // Cleared first so that Check cannot report an errno value left behind by some earlier,
        // unrelated call.
        errno = 0;
        m_out.write(text.data(), static_cast<std::streamsize>(text.size()));
        return Check();
    }
    bool Line(std::string_view text) { return Write(text) && Write("\n"); }
    // A buffered stream may accept text and fail only when it is pushed out, so a run counts as
    // written only after this has succeeded too.
    bool Flush() {
        if (m_failed)
            return false;
        errno = 0;
        m_out.flush();
        return Check();
    }
    bool Failed() const noexcept { return m_failed; }
    const std::string& Reason() const noexcept { return m_reason; }

private:
    // Must run directly after the stream operation, before another library call can change errno.
    // Streams need not set errno, hence the general text when it is still 0.
    bool Check() {
        if (m_out)
            return true;
        m_failed = true;
        m_reason = errno != 0 ? std::strerror(errno) : "the output stream failed";
        return false;
    }

    std::ostream& m_out;
    bool m_failed = false;
    std::string m_reason;
};

// Gives the exit code back so that callers can report and return in one statement.
int WriteFailure(std::ostream& err, const ResultWriter& writer) {
    err << "vantorel-measure: could not write the results: " << writer.Reason() << "\n";
    return MeasureDriver::ExitFailed;
}

// Lets folder listings take RAW files for one run and puts the switch back afterwards.
class RawListing {
public:
    // The switch is shared state outside this object, so its old value is saved before it is
    // changed. With `on` false it is left as it was, not turned off: a switch that was already on
    // stays on.
    explicit RawListing(bool on) : m_before(FrameFiles::IncludeRawFiles.load()) {
        if (on)
            FrameFiles::IncludeRawFiles.store(true);
    }
    ~RawListing() { FrameFiles::IncludeRawFiles.store(m_before); }
    RawListing(const RawListing&) = delete;
    RawListing& operator=(const RawListing&) = delete;

private:
    bool m_before;
};

} // namespace

std::string MeasureDriver::VersionText() {
    return std::string("vantorel-measure ") + VANTOREL_VERSION + "\n";
}

std::string MeasureDriver::Usage() {
    return "usage: vantorel-measure [options] PATH...\n"
           "Measures the stars of frames and prints one JSON object per frame on standard output, in the order\n"
           "given; progress and the summary go to standard error.\n"
           "  PATH            a frame file (FITS, tile-compressed FITS, XISF or camera RAW), or a folder of\n"
           "                  frames (.fits .fit .fts .xisf; processing products such as master_ or stacked\n"
           "                  files left out) as a scan finds them\n"
           "  -r, --recursive include the frames of sub-folders\n"
           "  --raw           folders also give their camera RAW files\n"
           "  --workers N     measure N frames at once, 1 to " +
           std::to_string(MaxWorkers()) +
           " (default: planned from the first frame)\n"
           "  --describe      stop after the header description\n"
           "  --header        add the frame's header to each line as \"Header\"\n"
           "  --cache         use the scan cache: frames measured before come from it, new results go to it\n"
           "  --plane FILE    write the analysis plane of the single frame as little-endian float32\n"
           "                  and print \"Width Height MosaicWidth\" on standard error\n"
           "  --peek          print the analysis pixel count of each frame\n"
           "  --plan          print the planned worker count\n"
           "  --sessions      after the frame lines, print one JSON object per upload session and the frames\n"
           "                  left out as processing products\n"
           "  --match FILE    with --sessions: match the sessions to the locations, equipment and projects of\n"
           "                  FILE ({\"locations\": [...], \"equipments\": [...], \"projects\": [...]})\n"
           "  --upload-preview  with the sessions (implied), print for each session the upload line of its first\n"
           "                  uploadable frame: {\"Key\", \"Line\"}, {\"Key\", \"Error\"} or {\"Key\", \"Line\": "
           "null}\n"
           "  --labels TEXT   with --upload-preview: the labels setting, comma-separated\n"
           "  --nina FOLDER   with --upload-preview: also read NINA session files from FOLDER (repeatable)\n"
           "  --version       print the program's version\n"
           "  -h, --help      print this help\n"
           "Exit codes: 0 it ran (frames that could not be read are results with an \"Error\"), 1 a folder could\n"
           "not be listed or the results could not be written, 2 a bad command line.\n";
}

int MeasureDriver::MaxWorkers() {
    // The count is taken as at least 1, so the limit never falls below 4; with 8 processors it is
    // 32.
    return 4 * std::max(1, MachineResources::Current().ProcessorCount);
}

std::optional<MeasureDriver::Options> MeasureDriver::Parse(const std::vector<std::string>& arguments,
                                                           std::string& error) {
    Options options;
    bool onlyPaths = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Takes the following argument as the option's value and moves `i` past it, so the loop
        // does not read it again as an option or path. It is taken whatever it looks like:
        // "--labels --raw" makes "--raw" the labels text. At the end of the list it sets the error
        // and gives nothing.
        auto value = [&](const std::string& name) -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) {
                error = name + " needs a value";
                return std::nullopt;
            }
            return arguments[++i];
        };
        // An empty argument and a lone "-" count as paths, as does everything after "--", which
        // lets a file name start with a dash. The empty test has to come before the look at the
        // first character.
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
        } else if (argument == "--raw") {
            options.Raw = true;
        } else if (argument == "-h" || argument == "--help") {
            // Returns at once, so help works without a path and skips the checks between options
            // below. An error in an earlier argument still wins, because the arguments are read
            // from left to right.
            options.Help = true;
            return options;
        } else if (argument == "--version") {
            options.Version = true;
            return options;
        } else if (argument == "--sessions") {
            options.Sessions = true;
        } else if (argument == "--match" || argument.starts_with("--match=")) {
            // Both spellings end up in one optional: "--match FILE" takes the next argument, while
            // "--match=FILE" cuts off the 8 characters of "--match=". The other options with a
            // value do the same with the length of their own prefix, so renaming one means
            // changing its number as well.
            auto file = argument == "--match" ? value(argument) : std::optional(argument.substr(8));
            if (!file)
                return std::nullopt;
            if (file->empty()) {
                error = "--match needs a file name";
                return std::nullopt;
            }
            options.MatchFile = *file;
        } else if (argument == "--upload-preview") {
            options.UploadPreview = true;
        } else if (argument == "--labels" || argument.starts_with("--labels=")) {
            auto text = argument == "--labels" ? value(argument) : std::optional(argument.substr(9));
            if (!text)
                return std::nullopt;
            // Unlike the file and folder options, an empty text is accepted here and kept as a
            // present value, which is different from the option not being given.
            options.Labels = *text;
        } else if (argument == "--nina" || argument.starts_with("--nina=")) {
            auto folder = argument == "--nina" ? value(argument) : std::optional(argument.substr(7));
            if (!folder)
                return std::nullopt;
            if (folder->empty()) {
                error = "--nina needs a folder";
                return std::nullopt;
            }
            options.NinaFolders.push_back(*folder);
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
            // ParseInt32 gives no value for text it does not accept, and that is tested before the
            // range. Since 0 is refused here, Options::Workers can keep 0 to mean that no count
            // was asked for.
            const auto workers = ParseInt32(*text);
            const int most = MaxWorkers();
            if (!workers || *workers < 1 || *workers > most) {
                error = "--workers needs a whole number from 1 to " + std::to_string(most) + " (4 x the " +
                        std::to_string(most / 4) + " processors), not '" + *text + "'";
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
    if ((options.Labels || !options.NinaFolders.empty()) && !options.UploadPreview) {
        error = options.Labels ? "--labels needs --upload-preview" : "--nina needs --upload-preview";
        return std::nullopt;
    }
    // The preview switches the sessions on before the two checks below, so "--peek
    // --upload-preview" counts as two modes and is refused, and "--match" is accepted with
    // "--upload-preview" alone.
    options.Sessions = options.Sessions || options.UploadPreview;
    if (int(options.Peek) + int(options.Plan) + int(options.PlaneFile.has_value()) + int(options.Sessions) > 1) {
        error = "--peek, --plan, --plane and --sessions exclude each other";
        return std::nullopt;
    }
    if (options.MatchFile && !options.Sessions) {
        error = "--match needs --sessions";
        return std::nullopt;
    }
    return options;
}

std::vector<std::string> MeasureDriver::ListFolder(const std::string& folder, bool recursive) {
    std::vector<std::string> files = FrameFiles::List({folder}, recursive);
    // Processing products are dropped from folder listings alone; ExpandPaths keeps such a file
    // when it is named directly on the command line.
    std::erase_if(files, [](const std::string& file) { return FrameFiles::IsProcessingProduct(file); });
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> MeasureDriver::ExpandPaths(const std::vector<std::string>& paths, bool recursive) {
    std::vector<std::string> frames;
    for (const auto& path : paths) {
        // With an error code is_directory gives false instead of throwing for a path that is
        // missing or cannot be examined. Such a path stays in the list as if it were a frame, so
        // one bad name does not end the run here.
        std::error_code ignored;
        if (fs::is_directory(path, ignored)) {
            auto listed = ListFolder(path, recursive);
            // Each folder's files take the folder's place in the argument order, sorted among
            // themselves but not across arguments. Nothing removes duplicates: a file named
            // directly and also found in a folder appears twice.
            frames.insert(frames.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
        } else {
            frames.push_back(path);
        }
    }
    return frames;
}

std::string MeasureDriver::ResultLine(const FrameResult& result, bool withHeader) {
    std::string line = ScanCacheJson::WriteResult(result);
    // The header is spliced in by text: the closing brace is removed, the key is appended and the
    // brace is put back, so {"A":1} becomes {"A":1,"Header":{...}}. The leading comma relies on
    // the result object having at least one key. A result without a header gets that of an empty
    // dictionary, so the key is still there.
    if (withHeader && !line.empty() && line.back() == '}') {
        static const HeaderDictionary NoHeader;
        line.pop_back();
        line += ",\"Header\":";
        line += ScanCacheJson::WriteHeader(result.Header ? *result.Header : NoHeader);
        line += '}';
    }
    return line;
}

std::string MeasureDriver::ProgressText(Counts counts, std::size_t total, double seconds) {
    std::string text = std::to_string(counts.Done) + " of " + std::to_string(total) + " frames, " +
                       FormatRate(double(counts.Done), seconds) + " frames/s, " + FormatClock(seconds) + " elapsed";
    // The time left assumes that the remaining frames take the average time so far: 10 of 40
    // frames after 5 s give 5 / 10 * 30 = 15 s, shown as "0:15". Testing Done first avoids a
    // division by zero.
    if (counts.Done > 0 && counts.Done < total)
        text += ", about " + FormatClock(seconds / double(counts.Done) * double(total - counts.Done)) + " left";
    text += ", " + std::to_string(counts.Failed) + " failed";
    return text;
}

void MeasureDriver::MeasureAll(const std::vector<std::string>& frames, int workers, bool describeOnly, bool withHeader,
                               const Emit& emit, const std::function<void(Counts)>& progress,
                               std::shared_ptr<ScanCache> cache, std::size_t* fromCache) {
    const std::size_t count = frames.size();
    struct Slot {
        std::string Line;
        bool Failed = false;
        bool Ready = false;
    };
    // Sized before the pool starts and never resized. Each frame has its own slot, which a worker
    // fills and the calling thread empties, both under `mutex`.
    std::vector<Slot> slots(count);
    std::mutex mutex;
    std::condition_variable readyChanged;
    std::atomic<std::size_t> failed{0};
    std::stop_source stop;

    ScanWorkers::Job job;
    job.Frames = frames;
    job.Measure = !describeOnly;
    job.Cache = std::move(cache);
    job.Stop = stop.get_token();
    // Lines are encoded on the workers; the calling thread only writes them out, in input order.
    job.OnResult = [&](std::size_t index, FrameResult&& result) {
        Slot slot;
        slot.Failed = result.Error.has_value();
        // A result that cannot be encoded is replaced by an error line for the same path, without
        // the header. The slot must become ready in any case, because the calling thread waits for
        // this index and would otherwise never get past it.
        try {
            slot.Line = ResultLine(result, withHeader);
        } catch (...) {
            slot.Failed = true;
            slot.Line = ResultLine(FrameResult::Failed(result.Path, CurrentFailureText()), false);
        }
        slot.Ready = true;
        if (slot.Failed)
            failed.fetch_add(1);
        {
            // The lock covers just the hand-over; the costly encoding above runs outside it, so
            // workers do not hold each other up.
            std::lock_guard lock(mutex);
            slots[index] = std::move(slot);
        }
        readyChanged.notify_all();
    };
    const std::shared_ptr<ScanWorkers> pool = ScanWorkers::Start(std::move(job), workers);
    // Reads counters that the workers update while it runs, so the two numbers are a snapshot and
    // may be a frame apart.
    auto counts = [&] { return Counts{std::size_t(pool->Counters().FramesDone.load()), failed.load()}; };

    for (std::size_t index = 0; index < count; ++index) {
        Slot slot;
        {
            std::unique_lock lock(mutex);
            // The condition is tested again after each wake-up, because a notification may belong
            // to another frame and a wait can end by timeout. Frames that finish early simply stay
            // in their slots until their turn.
            while (!slots[index].Ready) {
                readyChanged.wait_for(lock, ProgressInterval);
                if (progress) {
                    // The callback runs without the lock so that slow terminal output does not
                    // block workers that want to store results. The loop then checks Ready again
                    // under the lock, so a result stored meanwhile is not missed.
                    lock.unlock();
                    progress(counts());
                    lock.lock();
                }
            }
            slot = std::move(slots[index]);
            // Releases the text once it is taken, so that a long run does not keep the lines
            // already handed on in memory.
            slots[index] = Slot{};
        }
        // Called without the lock, on the calling thread, so `emit` needs no locking against
        // itself and workers can go on storing while it writes.
        if (!emit(index, slot.Line, slot.Failed)) {
            stop.request_stop();
            break;
        }
    }
    // Needed after a normal end and after a stop alike: past this point no worker can touch the
    // slots, the mutex or the other locals, and the counters read below are final.
    pool->Join();
    if (fromCache)
        *fromCache = std::size_t(pool->Counters().FramesKnown.load());
    if (progress)
        progress(counts());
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
    ResultWriter writer(out);
    if (options.Help || options.Version) {
        if (!writer.Write(options.Help ? Usage() : VersionText()) || !writer.Flush())
            return WriteFailure(err, writer);
        return ExitOk;
    }

    // Must exist before ExpandPaths lists the folders. As a local it puts the old setting back on
    // each way out of this method.
    const RawListing rawListing(options.Raw);
    std::vector<std::string> frames;
    try {
        frames = ExpandPaths(options.Paths, options.Recursive);
    } catch (const std::exception& error) {
        err << "vantorel-measure: cannot list the frames: " << error.what() << "\n";
        return ExitFailed;
    }

    if (options.PlaneFile) {
        // Counts the frames after folders have been expanded, so a folder that holds a single
        // frame is accepted.
        if (frames.size() != 1) {
            err << "vantorel-measure: --plane needs exactly one frame, not " << frames.size() << "\n" << Usage();
            return ExitUsage;
        }
        try {
            const FitsImage image = FrameFile::Read(frames[0]);
            std::ofstream file(*options.PlaneFile, std::ios::binary | std::ios::trunc);
            // The floats are written as they lie in memory, so the byte order of the file is that
            // of the machine; other machines must not compile this.
            static_assert(std::endian::native == std::endian::little, "the plane file is little-endian float32");
            file.write(reinterpret_cast<const char*>(image.Pixels.data()),
                       static_cast<std::streamsize>(image.Pixels.size() * sizeof(float)));
            // Closed before the test so that an error while the last buffered bytes are written is
            // noticed. A file that could not be opened is caught by the same test, since the
            // stream stays in its failed state.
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
            if (!writer.Line(std::to_string(FrameFile::PeekPixelCount(frame))))
                return WriteFailure(err, writer);
        return writer.Flush() ? ExitOk : WriteFailure(err, writer);
    }
    // The run's threads, planned from the first frame's header, the machine and the process limits.
    const MachineResources machine = MachineResources::Current();
    // With no frames a default FramePeek is used and no file is opened. The requested worker count
    // goes into the plan, but the plan has the last word, as the message below tells the user.
    const FrameAnalyzer::RunPlan plan = FrameAnalyzer::PlanRun(
        frames.empty() ? FrameAnalyzer::FramePeek{} : FrameAnalyzer::PeekFrame(frames[0]), 1, machine, options.Workers);
    if (options.Plan)
        return writer.Line(std::to_string(plan.Workers)) && writer.Flush() ? ExitOk : WriteFailure(err, writer);
    if (options.Workers > plan.Workers)
        err << "vantorel-measure: measuring " << plan.Workers << " frames at once, not " << options.Workers
            << ": the process's thread or address-space limits leave no room for more\n";
    // Has to stay alive until the measuring is over, so it is a named local of the whole method
    // and not a temporary.
    const ParallelLimit parallelLimit(plan.InFrameThreads, machine);

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    const int workers = plan.Workers;
    std::size_t failures = 0;
    const bool showProgress = errIsTerminal && frames.size() > 1;
    std::function<void(Counts)> progress;
    if (showProgress) {
        // `lastShown` lives inside the callback and needs no lock, because MeasureAll calls it on
        // the calling thread. Redraws are at least 0.2 s apart, but a count that has reached the
        // total is let through so the line ends complete.
        progress = [&, lastShown = 0.0](Counts counts) mutable {
            const double now = elapsed();
            if (counts.Done < frames.size() && now - lastShown < 0.2)
                return;
            lastShown = now;
            // "\x1b[K" clears what is left of a longer previous line.
            err << "\r" << ProgressText(counts, frames.size(), now) << "\x1b[K" << std::flush;
        };
    }
    std::shared_ptr<ScanCache> cache;
    if (options.UseCache) {
        // An application folder that is already set is kept. This comes before the cache is
        // opened.
        if (SyncPaths::AppFolder().empty())
            SyncPaths::SetAppFolder("Vantorel");
        cache = ScanCache::TryOpen();
        if (!cache)
            err << "vantorel-measure: the scan cache could not be opened; measuring without it\n";
    }
    if (options.Sessions) {
        SessionsOutput::Request request;
        request.Frames = frames;
        request.Workers = workers;
        request.DescribeOnly = options.DescribeOnly;
        request.WithHeader = options.WithHeader;
        request.Cache = cache;
        request.MatchFile = options.MatchFile;
        request.UploadPreview = options.UploadPreview;
        request.Labels = options.Labels;
        request.NinaFolders = options.NinaFolders;
        const int code = SessionsOutput::Run(request, out, err);
        // SessionsOutput uses the cache but does not close it. That happens here whatever its exit
        // code, so results measured before a failure are still flushed.
        if (cache) {
            cache->Flush();
            cache->Dispose();
        }
        return code;
    }
    std::size_t fromCache = 0;
    MeasureAll(
        frames, workers, options.DescribeOnly, options.WithHeader,
        [&](std::size_t, const std::string& line, bool frameFailed) {
            // False makes MeasureAll stop the pool, so a full disk does not let the rest of a long
            // run be measured for nothing. A frame counts as failed here once its line has been
            // written.
            if (!writer.Line(line))
                return false;
            failures += frameFailed ? 1 : 0;
            return true;
        },
        progress, cache, &fromCache);
    // The outcome is not tested here but through Failed below, so the cache is flushed and closed
    // first even when the output has failed.
    writer.Flush();
    if (cache) {
        cache->Flush();
        cache->Dispose();
    }
    const double seconds = elapsed();
    // Ends the progress line, which is redrawn in place with "\r", so that the next message does
    // not land on top of it.
    if (showProgress)
        err << "\n";
    if (writer.Failed())
        return WriteFailure(err, writer);
    err << "vantorel-measure: " << frames.size() << " frames, " << failures << " failed, " << FormatSeconds(seconds)
        << " s, " << FormatRate(double(frames.size()), seconds) << " frames/s";
    if (options.UseCache)
        err << ", " << fromCache << " from the cache";
    err << "\n";
    return ExitOk;
}

} // namespace vantorel
