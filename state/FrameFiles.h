#pragma once

#include "state/AppSettings.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Which files are frames, which are processing products, the listing of the frame files of folder trees, and the
// folder-list text ("D:\Night1;D:\Night2", separated by semicolons or line breaks) with the recent-folders list.
class FrameFiles {
public:
    // Lets camera RAW files count as frames. Off; nothing in the program turns it on.
    static std::atomic<bool> IncludeRawFiles;

    // Whether paths of this system differ by letter case: false on Linux, true on Windows and macOS. Listing
    // drops duplicate paths under this rule, so "M31.fits" and "m31.fits" stay two frames on Linux.
    static constexpr bool FileSystemIgnoresCase =
#if defined(_WIN32) || defined(__APPLE__)
        true;
#else
        false;
#endif

    // The path comparison of folder-list texts: ordinal, ignoring case by upper-casing each UTF-16 unit
    // (invariant simple case mapping). CompareIgnoreCase orders by the upper-cased units.
    static int ComparePathsIgnoreCase(std::string_view a, std::string_view b);
    static bool PathsEqualIgnoreCase(std::string_view a, std::string_view b);

    // The extension, lower-cased, is .fits, .fit, .fts or .xisf; else, when IncludeRawFiles is on, a RAW file.
    // Looks at the name only.
    static bool IsFitsFile(std::string_view path);
    // The file name marks a product of image processing: it begins with "pp_", "r_" or "bkg_", contains
    // "stacked" or "master", begins with "bpm-", "mb-", "md-", "mf-" or "mdf-", or contains "-session_" (all
    // tested on the lower-cased name).
    static bool IsProcessingProduct(std::string_view path);
    static bool IsScannableFrame(std::string_view path) {
        return IsFitsFile(path) && !IsProcessingProduct(path);
    }

    // Receives a file's path as enumerated (the searched folder joined with the relative path) and the folder
    // being searched; true leaves the file out.
    using SkipPredicate = std::function<bool(const std::string& path, const std::string& folder)>;

    // The frame files under the folders (with their subfolders when `recursive`), as full normalised paths,
    // duplicates removed keeping the first. Hidden files are included; symbolic links to folders are not
    // followed. Within a folder the order is the file system's; a folder's files come before its subfolders'.
    // A cancellation ends the listing normally with what was gathered so far. A folder that does not exist or
    // cannot be read throws IOException: the scan reports it.
    static std::vector<std::string> List(const std::vector<std::string>& folders, bool recursive,
                                         std::stop_token cancel = {}, const SkipPredicate& skip = {});

    // The folders a folder-list text names: split at ";", line feeds and carriage returns, trimmed, empty pieces
    // dropped, exact duplicates removed keeping the first.
    static std::vector<std::string> SplitFolders(std::string_view text);
    // Whether two folder-list texts name the same folders, ignoring case, order and one trailing separator.
    static bool SameFolders(std::string_view a, std::string_view b);
    // Puts a scanned folder-list text first in the recent list (replacing entries that name the same folders),
    // stamped with the current local time; keeps at most 12 entries. An entry whose Path is none counts as the
    // empty text.
    static void RememberRecent(std::vector<RecentFolder>& list, const std::string& text, bool subfolders,
                               std::int32_t frames);

    static constexpr std::size_t MaxRecentFolders = 12;
};

} // namespace vantorel
