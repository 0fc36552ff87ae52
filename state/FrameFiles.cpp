/*
 * Lists image files below a set of folders, and compares the texts in which such sets are written.
 * List walks each folder breadth-first and passes every file through the caller's skip test, the
 * extension test and a set of paths already seen. SplitFolders cuts a text into folders,
 * SameFolders compares two texts through it, and RememberRecent uses that comparison to keep one
 * entry for each set. The raw-file switch is shared by all callers and affects each later
 * extension test.
 */
#include "state/FrameFiles.h"

#include "common/Errors.h"
#include "common/QtText.h"
#include "engine/readers/RawReader.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <system_error>
#include <unordered_set>

namespace vantorel {

std::atomic<bool> FrameFiles::IncludeRawFiles{false};

namespace {

namespace fs = std::filesystem;

bool IsSeparator(char c) noexcept {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Returns the whole text when there is no separator, and nothing when the path ends with one.
std::string_view FileName(std::string_view path) {
    std::size_t i = path.size();
    while (i > 0 && !IsSeparator(path[i - 1]))
        --i;
    return path.substr(i);
}

// The extension of a file name: from its last '.', or empty when there is none or the name ends with it.
std::string_view Extension(std::string_view name) {
    // Only the last dot counts: "m31.fit.gz" gives ".gz". A name that is just ".fits" is all
    // extension.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

// Lower-cases each UTF-16 unit with the invariant simple case mapping.
std::string InvariantLower(std::string_view utf8) {
    // Plain ASCII, the common case, is lowered in place and spares the conversion to UTF-16 and
    // back.
    const bool ascii =
        std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        std::string out(utf8);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return ToUtf8(ToLowerInvariant(ToQString(utf8)));
}

// Turns a listing error into an IOException that shows the full path. If no absolute path can be
// formed, the folder is shown as it was given.
[[noreturn]] void ThrowListingError(const fs::path& folder, const std::error_code& error) {
    std::error_code ignored;
    fs::path full = fs::absolute(folder, ignored);
    if (full.empty())
        full = folder;
    const std::string shown = full.lexically_normal().string();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)
        throw IOException("Could not find a part of the path '" + shown + "'.");
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        throw IOException("Access to the path '" + shown + "' is denied.");
    throw IOException(error.message() + " : '" + shown + "'");
}

std::string TrimmedFolder(std::string folder) {
    // One trailing separator goes; a root ("/", "C:\") keeps it. Both kinds of separator count, so that
    // folder-list texts written on Windows compare the same everywhere.
    const auto isSep = [](char c) { return c == '/' || c == '\\'; };
    // "/data/" becomes "/data", while "/data//" loses only one separator and becomes "/data/". An
    // empty text also leaves here, before back() could be called on it.
    if (folder.size() <= 1 || !isSep(folder.back()))
        return folder;
    if (folder.size() == 3 && folder[1] == ':')
        return folder;
    folder.pop_back();
    return folder;
}

} // namespace

// Gives a negative, zero or positive result, as a sort needs. The ASCII branch and the general one
// must agree on the order, because a single sort may use both.
int FrameFiles::ComparePathsIgnoreCase(std::string_view a, std::string_view b) {
    const auto isAscii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (isAscii(a) && isAscii(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char16_t x = UpperInvariant(static_cast<unsigned char>(a[i]));
            const char16_t y = UpperInvariant(static_cast<unsigned char>(b[i]));
            if (x != y)
                return x < y ? -1 : 1;
        }
        // All shared characters match here, so the shorter path comes first: "/a" before "/a/b".
        return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
    }
    return CompareOrdinalIgnoreCase(ToQString(a), ToQString(b));
}

bool FrameFiles::PathsEqualIgnoreCase(std::string_view a, std::string_view b) {
    return ComparePathsIgnoreCase(a, b) == 0;
}

bool FrameFiles::IsFitsFile(std::string_view path) {
    const std::string extension = InvariantLower(Extension(FileName(path)));
    if (extension == ".fits" || extension == ".fit" || extension == ".fts" || extension == ".xisf")
        return true;
    // Relaxed order is enough, since the flag protects no other data. The raw reader is asked only
    // while the flag is set.
    return IncludeRawFiles.load(std::memory_order_relaxed) && RawReader::IsRaw(path);
}

// Looks at the file name alone, ignoring case: "/x/Master_dark.fit" is a product, but
// "/master/light.fit" is not. Some marks must begin the name, others may stand anywhere in it.
bool FrameFiles::IsProcessingProduct(std::string_view path) {
    const std::string name = InvariantLower(FileName(path));
    const std::string_view n(name);
    if (n.starts_with("pp_") || n.starts_with("r_") || n.starts_with("bkg_"))
        return true;
    if (n.find("stacked") != std::string_view::npos || n.find("master") != std::string_view::npos)
        return true;
    for (const char* prefix : {"bpm-", "mb-", "md-", "mf-", "mdf-"})
        if (n.starts_with(prefix))
            return true;
    return n.find("-session_") != std::string_view::npos;
}

// Files come in the order the file system gives them, not sorted. A stop request returns what was
// found so far, with nothing to tell it from a full list. A folder that cannot be read throws and
// ends the whole listing.
std::vector<std::string> FrameFiles::List(const std::vector<std::string>& folders, bool recursive,
                                          std::stop_token cancel, const SkipPredicate& skip) {
    std::vector<std::string> result;
    // Shared by all the folders, so a file reached through two overlapping ones is listed once, at
    // its first place.
    std::unordered_set<std::string> seen; // exact or case-folded full paths
    for (const std::string& folder : folders) {
        std::deque<fs::path> pending{fs::path(folder)};
        while (!pending.empty()) {
            const fs::path directory = std::move(pending.front());
            pending.pop_front();
            std::error_code error;
            fs::directory_iterator it(directory, error);
            if (error)
                ThrowListingError(directory, error);
            std::vector<fs::path> files;
            for (const fs::directory_iterator end; it != end; it.increment(error)) {
                if (error)
                    ThrowListingError(directory, error);
                // Kept apart from the iterator's own code: an entry whose status cannot be read is
                // treated as a file and does not end the walk.
                std::error_code statusError;
                const bool isLink = it->is_symlink(statusError);
                // This test follows links while the one above looks at the link itself, so a
                // linked folder is true for both. Links to files are listed like files.
                const bool isDirectory = it->is_directory(statusError);
                if (isDirectory) {
                    // Links to folders are not followed: they could lead in circles or out of the tree.
                    if (recursive && !isLink)
                        pending.push_back(it->path());
                    continue;
                }
                files.push_back(it->path());
            }
            // A failed increment turns the iterator into the end iterator, so the loop stops
            // without reaching its own check. Without this test a half-read folder would pass as
            // complete.
            if (error)
                ThrowListingError(directory, error);
            for (const fs::path& file : files) {
                const std::string enumerated = file.string();
                // The predicate gets the path as enumerated, not yet absolute, and the top folder
                // as the caller wrote it. It runs before the extension test, so it sees files of
                // other types too.
                if (skip && skip(enumerated, folder))
                    continue;
                if (cancel.stop_requested())
                    return result;
                if (!IsFitsFile(enumerated))
                    continue;
                std::error_code absoluteError;
                fs::path full = fs::absolute(file, absoluteError);
                if (absoluteError)
                    ThrowListingError(file, absoluteError);
                // Normalising the text makes "a/./b.fit" and "a/b.fit" one path; links are not
                // resolved.
                std::string normalised = full.lexically_normal().string();
                // The upper-cased form serves only for comparison. The result keeps the spelling
                // found on disk.
                std::string key =
                    FileSystemIgnoresCase ? QString::fromStdString(normalised).toUpper().toStdString() : normalised;
                if (seen.insert(std::move(key)).second)
                    result.push_back(std::move(normalised));
            }
        }
    }
    return result;
}

std::vector<std::string> FrameFiles::SplitFolders(std::string_view text) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    // The equal case reads one last empty piece after a closing separator, as in "a;", where start
    // is 2 and so is the size. It is dropped below, as is the empty piece between "\r" and "\n".
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n\r", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view piece = text.substr(start, end - start);
        const QString trimmed = QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())).trimmed();
        if (!trimmed.isEmpty()) {
            std::string folder = trimmed.toStdString();
            // Only exact repeats are dropped here, and the order of first appearance is kept. Case
            // is left to SameFolders.
            if (std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(std::move(folder));
        }
        start = end + 1;
    }
    return folders;
}

bool FrameFiles::SameFolders(std::string_view a, std::string_view b) {
    // Trimming and sorting make order, case and one trailing separator irrelevant: "/b/;/A" and
    // "/a;/B" both come out as the a folder followed by the b folder.
    const auto prepare = [](std::string_view text) {
        std::vector<std::string> folders = SplitFolders(text);
        for (auto& folder : folders)
            folder = TrimmedFolder(std::move(folder));
        std::sort(folders.begin(), folders.end(),
                  [](const std::string& x, const std::string& y) { return ComparePathsIgnoreCase(x, y) < 0; });
        return folders;
    };
    const auto x = prepare(a);
    const auto y = prepare(b);
    // Must come before the loop, which uses the length of x to index y.
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!PathsEqualIgnoreCase(x[i], y[i]))
            return false;
    return true;
}

void FrameFiles::RememberRecent(std::vector<RecentFolder>& list, const std::string& text, bool subfolders,
                                std::int32_t frames) {
    // An entry for the same folders is removed first, so scanning them again moves them to the
    // front with new figures. An entry without a path is compared as an empty text.
    std::erase_if(list,
                  [&](const RecentFolder& entry) { return SameFolders(entry.Path.value_or(std::string()), text); });
    RecentFolder entry;
    entry.Path = text;
    entry.Subfolders = subfolders;
    entry.Frames = frames;
    entry.Scanned = DateTime::Now();
    list.insert(list.begin(), std::move(entry));
    // The newest entry is at the front, so the cut takes those used longest ago.
    if (list.size() > MaxRecentFolders)
        list.resize(MaxRecentFolders);
}

} // namespace vantorel
