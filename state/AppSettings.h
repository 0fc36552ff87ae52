#pragma once

#include "common/DateTime.h"
#include "state/OrderedMap.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// One remembered scan of a folder list.
struct RecentFolder {
    // The folder-list text that was scanned (one or more folders). None only when a hand-edited file says null.
    std::optional<std::string> Path = std::string();
    bool Subfolders = false; // the scan included subfolders
    DateTime Scanned;        // when the entry was made, local time
    std::int32_t Frames = 0; // frames that the scan found

    friend bool operator==(const RecentFolder&, const RecentFolder&) = default;
};

// The user settings that survive a restart, kept in "uploader.json" in the roaming data folder. Field order is the
// key order of the file. Loading fails soft (defaults); saving never throws.
//
// Lists and maps that the file gives as null read as empty (no consumer tells the two apart); a null element of
// NinaSessionFolders is left out, and a null value of TargetOverrides reads as an empty text.
class AppSettings {
public:
    double Width = 1280;                         // main window width, remembered when the window closes
    double Height = 800;                         // main window height
    std::optional<double> X;                     // main window left position; none until a position was saved
    std::optional<double> Y;                     // main window top position
    bool Maximized = false;                      // the window was maximised when it closed
    double UiScale = 1.0;                        // scale factor of the whole user interface
    bool UiScalePicked = false;                  // the user chose UiScale, so no automatic pick replaces it
    bool ShowWelcome = true;                     // show the welcome card
    bool ShowGettingStarted = true;              // run the getting-started guide
    bool ScanSubfolders = true;                  // a scan includes the subfolders of the chosen folders
    bool MeasureStars = true;                    // light frames are measured, not only described from their headers
    bool KeepScans = true;                       // measured frames are kept in the scan cache
    bool AskForSessionFiles = true;              // ask for NINA session-file folders when none are found
    std::vector<std::string> NinaSessionFolders; // folders that the user chose for NINA session files
    std::vector<RecentFolder> RecentFolders;     // newest first, at most 12
    std::optional<std::string> MultiFolderRoot;  // root folder last used by the several-folders picker
    std::optional<std::string> RejectedSubfolder = std::string("rejected"); // a sub-folder name kept in the file
    OrderedMap<std::string> TargetOverrides;                                // the user's corrections of target names
    OrderedMap<std::int64_t> GearEquipment; // service equipment id remembered for a rig identity

    // "uploader.json" in SyncPaths::Directory().
    static std::string FilePath();

    // Reads the settings file, or gives the defaults when it is missing or cannot be read or parsed (a value of
    // the wrong kind discards the whole file). Last, a UiScale other than exactly 1 sets UiScalePicked. Never
    // throws. When an existing file was discarded, the next Save first keeps it as "uploader.json.bad".
    static AppSettings Load();

    // Writes the settings file through a temporary file and a rename, so a failed save leaves the old file whole.
    // Settings that cannot be written (a number that is not finite) leave the file as it is. Never throws.
    void Save();

    // The process-wide settings, loaded on first use. Used on the UI thread only.
    static AppSettings& Current();

    // The settings file's text (indented, platform line breaks, no byte-order mark). Throws InvalidDataException
    // for a number that is not finite.
    std::string ToJson() const;
    // Reads settings text; a top-level null gives the defaults. Throws InvalidDataException for anything the
    // format does not allow. UiScalePicked is not adjusted here.
    static AppSettings FromJson(std::string_view utf8);

private:
    bool m_keepDiscardedFile = false; // Load discarded an unreadable file that the next Save keeps aside
};

// The UI scale to start with on a screen. The program does not determine a screen's physical pixel density, so
// the pick is 1.0 in every case.
class AutoUiScale {
public:
    // `hasScreen` false stands for no screen.
    static double Pick(bool hasScreen, double renderScaling, const std::vector<double>& choices);
    static std::optional<double> PhysicalDpi(bool hasScreen);
};

} // namespace vantorel
