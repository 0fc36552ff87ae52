/*
 * Keeps the user's settings in memory and moves them to and from a JSON file. Current loads them
 * once through Load, which passes the file's text to FromJson; Save goes the other way through
 * ToJson and AtomicFile. The two directions are tied by key names, which must agree in the writing
 * and the reading code. Load and Save also share a flag that makes the first save after a
 * discarded file set that file aside before writing. The automatic scale pick at the end is
 * independent of all this.
 */
#include "state/AppSettings.h"

#include "common/Errors.h"
#include "common/JsonWriter.h"
#include "state/AtomicFile.h"
#include "state/SettingsJson.h"
#include "state/SyncPaths.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace vantorel {

namespace {

using SettingsJson::Json;

constexpr const char* kFileName = "uploader.json";
// Appended to the full file name, giving "uploader.json.bad". There is one such name, so a newly
// kept file replaces an earlier one.
constexpr const char* kKeptFileSuffix = ".bad";

void WriteRecentFolder(JsonWriter& w, const RecentFolder& folder) {
    w.BeginObject();
    w.Key("Path").String(folder.Path);
    w.Key("Subfolders").Bool(folder.Subfolders);
    w.Key("Scanned");
    SettingsJson::WriteDateTime(w, folder.Scanned);
    w.Key("Frames").Int(folder.Frames);
    w.EndObject();
}

// Starts from a default entry, so a missing key keeps its default and an unknown key is ignored.
// An exception from here is not caught in FromJson; it reaches Load, which then gives up the whole
// file rather than this one entry.
RecentFolder ReadRecentFolder(const Json& value) {
    if (!value.is_object())
        throw InvalidDataException("A recent folder is not an object");
    RecentFolder folder;
    for (const auto& [key, item] : value.items()) {
        if (key == "Path")
            folder.Path = SettingsJson::ReadText(item);
        else if (key == "Subfolders")
            folder.Subfolders = SettingsJson::ReadBool(item);
        else if (key == "Scanned")
            folder.Scanned = SettingsJson::ReadDateTime(item);
        else if (key == "Frames")
            folder.Frames = SettingsJson::ReadInt32(item);
    }
    return folder;
}

// Calls read once per element, in list order. A null makes no call at all, so the caller has to
// empty its list beforehand for null to mean empty.
template <typename Read>
void ReadArray(const Json& value, Read&& read) {
    if (value.is_null())
        return;
    if (!value.is_array())
        throw InvalidDataException("Settings value is not a list");
    for (const auto& item : value)
        read(item);
}

// The counterpart of ReadArray for maps, with the same treatment of null; read receives the key
// together with the value.
template <typename Read>
void ReadObject(const Json& value, Read&& read) {
    if (value.is_null())
        return;
    if (!value.is_object())
        throw InvalidDataException("Settings value is not a map");
    for (const auto& [key, item] : value.items())
        read(key, item);
}

// The error-code overload reports a failed check through its argument instead of throwing, and a
// path whose status cannot be determined counts as absent.
bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

} // namespace

std::string AppSettings::FilePath() {
    return (std::filesystem::path(SyncPaths::Directory()) / kFileName).string();
}

// A new setting needs a line here and a branch in FromJson under the same key. If only this side
// has it, the value is written but silently ignored at the next load, because FromJson skips keys
// it does not know.
std::string AppSettings::ToJson() const {
    JsonWriter w(JsonStyle::Settings);
    w.BeginObject();
    w.Key("Width").Double(Width);
    w.Key("Height").Double(Height);
    w.Key("X").Double(X);
    w.Key("Y").Double(Y);
    w.Key("Maximized").Bool(Maximized);
    w.Key("UiScale").Double(UiScale);
    w.Key("UiScalePicked").Bool(UiScalePicked);
    w.Key("ShowWelcome").Bool(ShowWelcome);
    w.Key("ShowGettingStarted").Bool(ShowGettingStarted);
    w.Key("ScanSubfolders").Bool(ScanSubfolders);
    w.Key("MeasureStars").Bool(MeasureStars);
    w.Key("KeepScans").Bool(KeepScans);
    w.Key("AskForSessionFiles").Bool(AskForSessionFiles);
    w.Key("NinaSessionFolders").BeginArray();
    for (const auto& folder : NinaSessionFolders)
        w.String(folder);
    w.EndArray();
    w.Key("RecentFolders").BeginArray();
    for (const auto& folder : RecentFolders)
        WriteRecentFolder(w, folder);
    w.EndArray();
    w.Key("MultiFolderRoot").String(MultiFolderRoot);
    w.Key("RejectedSubfolder").String(RejectedSubfolder);
    w.Key("TargetOverrides").BeginObject();
    for (const auto& [key, value] : TargetOverrides)
        w.Key(key).String(value);
    w.EndObject();
    w.Key("GearEquipment").BeginObject();
    for (const auto& [key, value] : GearEquipment)
        w.Key(key).Int(value);
    w.EndObject();
    w.EndObject();
    return w.Take();
}

// Every field starts at its default and is replaced only when its key occurs, so a file that lacks
// a newer setting still loads. The first value of a wrong kind throws, and the partly filled
// object is lost with it.
AppSettings AppSettings::FromJson(std::string_view utf8) {
    const Json document = SettingsJson::Parse(utf8);
    AppSettings s;
    if (document.is_null())
        return s;
    if (!document.is_object())
        throw InvalidDataException("The settings are not a JSON object");
    for (const auto& [key, value] : document.items()) {
        if (key == "Width")
            s.Width = SettingsJson::ReadDouble(value);
        else if (key == "Height")
            s.Height = SettingsJson::ReadDouble(value);
        else if (key == "X")
            s.X = SettingsJson::ReadOptionalDouble(value);
        else if (key == "Y")
            s.Y = SettingsJson::ReadOptionalDouble(value);
        else if (key == "Maximized")
            s.Maximized = SettingsJson::ReadBool(value);
        else if (key == "UiScale")
            s.UiScale = SettingsJson::ReadDouble(value);
        else if (key == "UiScalePicked")
            s.UiScalePicked = SettingsJson::ReadBool(value);
        else if (key == "ShowWelcome")
            s.ShowWelcome = SettingsJson::ReadBool(value);
        else if (key == "ShowGettingStarted")
            s.ShowGettingStarted = SettingsJson::ReadBool(value);
        else if (key == "ScanSubfolders")
            s.ScanSubfolders = SettingsJson::ReadBool(value);
        else if (key == "MeasureStars")
            s.MeasureStars = SettingsJson::ReadBool(value);
        else if (key == "KeepScans")
            s.KeepScans = SettingsJson::ReadBool(value);
        else if (key == "AskForSessionFiles")
            s.AskForSessionFiles = SettingsJson::ReadBool(value);
        else if (key == "NinaSessionFolders") {
            // Emptied before reading so that the file's list replaces what s holds instead of
            // adding to it. The other list and both maps below follow the same pattern.
            s.NinaSessionFolders.clear();
            ReadArray(value, [&](const Json& item) {
                if (auto text = SettingsJson::ReadText(item))
                    s.NinaSessionFolders.push_back(std::move(*text));
            });
        } else if (key == "RecentFolders") {
            s.RecentFolders.clear();
            ReadArray(value, [&](const Json& item) { s.RecentFolders.push_back(ReadRecentFolder(item)); });
        } else if (key == "MultiFolderRoot")
            s.MultiFolderRoot = SettingsJson::ReadText(value);
        else if (key == "RejectedSubfolder")
            s.RejectedSubfolder = SettingsJson::ReadText(value);
        else if (key == "TargetOverrides") {
            s.TargetOverrides.Clear();
            ReadObject(value, [&](const std::string& name, const Json& item) {
                s.TargetOverrides.Set(name, SettingsJson::ReadText(item).value_or(std::string()));
            });
        } else if (key == "GearEquipment") {
            s.GearEquipment.Clear();
            ReadObject(value, [&](const std::string& name, const Json& item) {
                s.GearEquipment.Set(name, SettingsJson::ReadInt64(item));
            });
        }
    }
    return s;
}

// Two nested handlers separate two kinds of failure. The inner one covers a file that exists but
// cannot be read or parsed, and marks it for keeping. The outer one covers failures around it,
// such as not being able to work out the path, where no file was found to keep.
AppSettings AppSettings::Load() {
    AppSettings settings;
    try {
        const std::string path = FilePath();
        if (FileExists(path)) {
            try {
                // Binary mode hands the bytes to the parser without line-break translation.
                std::ifstream file(path, std::ios::binary);
                if (!file)
                    throw IOException("Cannot open the settings file");
                // The extra parentheses around the first iterator stop the line from being parsed
                // as a function declaration.
                const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
                if (file.bad())
                    throw IOException("Cannot read the settings file");
                settings = FromJson(text);
            } catch (...) {
                // The file is unreadable: start from the defaults, and keep the file aside at the next save
                // rather than destroying the user's corrections and rig choices.
                settings = AppSettings();
                // Must follow the assignment above, which replaces the whole object and would set
                // the flag back to false.
                settings.m_keepDiscardedFile = true;
            }
        }
    } catch (...) {
        settings = AppSettings();
    }
    // A scale saved before the flag existed counts as the user's choice (NaN is not 1 either).
    if (!(settings.UiScale == 1.0))
        settings.UiScalePicked = true;
    // A file with a UiScale of 1.25 and no UiScalePicked leaves here with the flag true; with
    // exactly 1 the flag stays as FromJson read it. Code that calls FromJson directly does not get
    // this adjustment.
    return settings;
}

// The order protects the existing file: the text is complete before the old file is renamed, so a
// value that ToJson rejects leaves both the file and the keep flag untouched for a later attempt.
void AppSettings::Save() {
    try {
        const std::string folder = SyncPaths::Directory();
        std::filesystem::create_directories(folder);
        const std::string text = ToJson(); // fails before anything on disk changes
        const std::string path = (std::filesystem::path(folder) / kFileName).string();
        if (m_keepDiscardedFile) {
            if (FileExists(path))
                std::filesystem::rename(path, path + kKeptFileSuffix);
            // Cleared only once the rename has succeeded or there was nothing to rename. If the
            // rename throws, the flag stays set and the write below is not reached, so the
            // discarded file is not overwritten and the next Save tries again. Once cleared, later
            // saves leave the kept copy alone.
            m_keepDiscardedFile = false;
        }
        AtomicFile::Write(path, text);
    } catch (...) {
        // A failed save is silent; the settings in memory stay as they are.
    }
}

// Returns a reference to the one shared object, so a change made through it is seen by every later
// caller but reaches the disk only when Save is called. The file is not read again after the first
// call.
AppSettings& AppSettings::Current() {
    static AppSettings current = Load();
    return current;
}

double AutoUiScale::Pick(bool hasScreen, double renderScaling, const std::vector<double>& choices) {
    // Written as a negated comparison so that a NaN scaling is turned away along with zero and
    // negative ones.
    if (!hasScreen || !(renderScaling > 0))
        return 1.0;
    if (!PhysicalDpi(hasScreen))
        return 1.0;
    (void)choices; // a density would pick among these; none is ever known
    return 1.0;
}

// Being empty for every argument, this ends Pick at its second test. Returning a density here
// would not change the pick by itself, since Pick's last return is 1.0 as well.
std::optional<double> AutoUiScale::PhysicalDpi(bool) {
    return std::nullopt;
}

} // namespace vantorel
