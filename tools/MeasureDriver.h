#pragma once

#include "engine/FrameResult.h"
#include "state/ScanCache.h"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {

// The command-line driver `vantorel-measure`: measures frame files and folders of frames like the scan's workers
// do and prints one compact result-JSON line per frame, in the order of the input list.
class MeasureDriver {
public:
    struct Options {
        bool Recursive = false;               // -r, --recursive: folders include their sub-folders
        bool Raw = false;                     // --raw: folder listings take camera RAW files too
        int Workers = 0;                      // --workers N; 0 plans the count from the first frame
        bool DescribeOnly = false;            // --describe: stop after the header description
        std::optional<std::string> PlaneFile; // --plane FILE: write the analysis plane of the single frame
        bool Peek = false;                    // --peek: print the analysis pixel count of each frame
        bool Plan = false;                    // --plan: print the planned worker count
        bool WithHeader = false;              // --header: add the header object to each line
        bool UseCache = false;                // --cache: ask the scan cache first, store every new result
        bool Help = false;                    // -h, --help: print the usage and stop
        bool Version = false;                 // --version: print the name and version and stop
        bool Sessions = false;                // --sessions: add the upload sessions after the frame lines
        std::optional<std::string> MatchFile; // --match FILE: match the sessions to these service records
        bool UploadPreview = false;           // --upload-preview: each session's first upload line (implies --sessions)
        std::optional<std::string> Labels;    // --labels TEXT: the labels setting of the preview
        std::vector<std::string> NinaFolders; // --nina FOLDER (repeatable): more NINA session-file folders
        std::vector<std::string> Paths;       // frame files and folders, in the order given
    };

    // Exit codes.
    static constexpr int ExitOk = 0; // it ran (failed frames are results, not errors)
    // A folder could not be listed, --plane could not read its frame, or the results could not be written.
    static constexpr int ExitFailed = 1;
    static constexpr int ExitUsage = 2; // bad command line

    // The most frames measured at once that --workers accepts: 4 x the processors (each worker holds a whole frame,
    // about 170 MB at 26 MP).
    static int MaxWorkers();

    // Parses the arguments after the program name; gives the options or, on bad usage, the message.
    static std::optional<Options> Parse(const std::vector<std::string>& arguments, std::string& error);

    // The frame files of a folder exactly as a scan finds them (frame-file discovery, processing products left
    // out), directly in it or, when recursive, in any folder below it; sorted by full path. A folder that cannot
    // be read throws.
    static std::vector<std::string> ListFolder(const std::string& folder, bool recursive);
    // Each path that is a folder replaced by its listing; other paths (frames, missing files) kept as given.
    static std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths, bool recursive);

    // The frame's output line (without line break): its result JSON, with "Header" as a last key when asked.
    static std::string ResultLine(const FrameResult& result, bool withHeader);

    // Where a run stands: frames finished and how many of them failed.
    struct Counts {
        std::size_t Done = 0;
        std::size_t Failed = 0;
    };
    // The progress line's text: "12 of 40 frames, 3.2 frames/s, 0:04 elapsed, about 0:09 left, 1 failed"; the
    // time left once a frame is done and while some are left.
    static std::string ProgressText(Counts counts, std::size_t total, double seconds);

    // Measures the frames on the scan's worker pool of `workers` threads and hands each line to `emit` in input
    // order, whatever order the frames finish in (`failed` tells a frame that became an error result); `emit`
    // gives false to end the run (no further frame is started; those in hand are dropped). `progress` (may be
    // empty) is called now and then on the calling thread. With a `cache`, each frame is looked up there first and
    // every new result is put there; `fromCache` then receives the number of hits.
    using Emit = std::function<bool(std::size_t index, const std::string& line, bool failed)>;
    static void MeasureAll(const std::vector<std::string>& frames, int workers, bool describeOnly, bool withHeader,
                           const Emit& emit, const std::function<void(Counts)>& progress = {},
                           std::shared_ptr<ScanCache> cache = nullptr, std::size_t* fromCache = nullptr);

    // The whole program: parses, runs and writes to `out` and `err`; gives the exit code. `errIsTerminal` turns
    // the progress line on. Every write to `out` is checked: a failed one ends the run with ExitFailed and
    // "could not write the results: " and the reason on `err`.
    static int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, bool errIsTerminal);

    static std::string Usage();
    static std::string VersionText();
};

} // namespace vantorel
