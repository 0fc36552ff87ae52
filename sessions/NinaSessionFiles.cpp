/*
 * Finds the JSON files that NINA writes for its exposures, indexes their records and looks up the
 * image and weather data of a frame. FindNear proposes folders, Load reads files and folders
 * through ReadFolder and Read, and Find and FindWeather query the maps that Read has filled.
 * Images are kept by upper-cased file name and by UTC second, weather by its start text and by UTC
 * second. Unusable files and values are skipped, but a folder that cannot be listed makes Load
 * throw, while FindNear passes over it.
 */
#include "sessions/NinaSessionFiles.h"

#include "common/DateTime.h"
#include "common/Errors.h"
#include "common/Numeric.h"
#include "common/QtText.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

namespace vantorel {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A session file larger than this is not read: NINA writes a few kilobytes per exposure, so even a season of
// frames stays far below it, and a stray huge file cannot exhaust memory.
constexpr qint64 MaxSessionFileBytes = 256LL * 1024 * 1024;

// FindNear stops after a given folder once it has looked at more folders than this.
constexpr int MaxVisitedFolders = 5000;

constexpr auto ImagePrefix = QLatin1StringView("ImageMetaData");
constexpr auto WeatherPrefix = QLatin1StringView("WeatherData");
constexpr auto SessionFolderPrefix = QLatin1StringView("SessionMetadata");
constexpr auto JsonSuffix = QLatin1StringView(".json");

// File names are compared as the platform compares them: Windows and macOS ignore letter case, Linux does not.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity FileNameCase = Qt::CaseSensitive;
#endif

// Uses QFile's file-name encoding, as FromFsName does for the way back; the two have to change
// together.
fs::path ToFsPath(const QString& path) {
    return fs::path(QFile::encodeName(path).toStdString());
}

QString FromFsName(const fs::path& name) {
    return QFile::decodeName(QByteArray::fromStdString(name.string()));
}

// A folder that already ends in a slash gets no second one, so "/" and "a.json" give "/a.json"; an
// empty folder gives the bare name.
QString JoinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// The part after the last slash (and, where the platform uses it, the last backslash).
QString FileNamePart(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#if defined(Q_OS_WIN)
    // lastIndexOf gives -1 when nothing is found, so the larger result is the last separator of
    // either kind: in C:/a\b.fits it is the backslash.
    cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return cut < 0 ? path : path.mid(cut + 1);
}

struct FolderEntries {
    QStringList Files;
    QStringList Folders;
};

// The names of the files and folders directly inside a folder (symbolic links followed), each list in ordinal
// order. Throws IOException when the folder cannot be listed.
FolderEntries ListFolder(const QString& folder) {
    FolderEntries entries;
    std::error_code error;
    fs::directory_iterator it(ToFsPath(folder), error);
    const fs::directory_iterator end;
    // An error from opening or from advancing ends the loop and is thrown below, so a partly read
    // folder is never returned as a complete one.
    while (!error && it != end) {
        // A separate error code keeps one entry of unknown kind, such as a dangling link, from
        // ending the listing; its status is neither file nor folder, so it is left out.
        std::error_code kindError;
        const fs::file_status status = it->status(kindError);
        const QString name = FromFsName(it->path().filename());
        if (fs::is_regular_file(status))
            entries.Files.append(name);
        else if (fs::is_directory(status))
            entries.Folders.append(name);
        it.increment(error);
    }
    if (error)
        throw IOException("Cannot list the folder '" + ToUtf8(folder) + "': " + error.message());
    // A directory iterator promises no order; sorting makes the order in which records later enter
    // the maps repeatable.
    entries.Files.sort(Qt::CaseSensitive);
    entries.Folders.sort(Qt::CaseSensitive);
    return entries;
}

bool IsSessionFileName(const QString& name, QLatin1StringView prefix) {
    return name.startsWith(prefix, FileNameCase) && name.endsWith(JsonSuffix, FileNameCase);
}

// Two passes put all image files before the weather files, each group keeping the sorted order of
// the entries.
QStringList SessionFilesOf(const QString& folder, const FolderEntries& entries) {
    QStringList files;
    for (const QString& name : entries.Files)
        if (IsSessionFileName(name, ImagePrefix))
            files.append(JoinPath(folder, name));
    for (const QString& name : entries.Files)
        if (IsSessionFileName(name, WeatherPrefix))
            files.append(JoinPath(folder, name));
    return files;
}

QStringList SessionFolders(const QString& folder, const FolderEntries& entries) {
    QStringList folders;
    for (const QString& name : entries.Folders)
        if (name.startsWith(SessionFolderPrefix, FileNameCase))
            folders.append(JoinPath(folder, name));
    return folders;
}

// The folder as an absolute path without trailing separators, so that its parents can be walked.
QString AbsoluteFolder(const QString& folder) {
    QString path = QDir::isRelativePath(folder) ? QDir::current().absoluteFilePath(folder) : folder;
    // The size test keeps the root "/" from becoming empty, while "/a//" is cut to "/a".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Keeps the first occurrence and the given order. Paths are compared as text, so "a/b" and "a/b/"
// count as two.
QStringList WithoutDuplicates(const QStringList& paths) {
    QStringList unique;
    QSet<QString> seen;
    for (const QString& path : paths)
        if (!seen.contains(path)) {
            seen.insert(path);
            unique.append(path);
        }
    return unique;
}

// Value readers. A property is looked up by its exact name.

const Json* Property(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key, a value of another kind and an empty string all give none. The text is not
// trimmed here.
std::optional<QString> ReadText(const Json& object, const char* key) {
    const Json* value = Property(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty())
        return std::nullopt;
    return ToQString(text);
}

// A JSON number, or a string holding one; only finite values count.
std::optional<double> ReadNumber(const Json& object, const char* key) {
    const Json* value = Property(object, key);
    if (!value)
        return std::nullopt;
    std::optional<double> number;
    if (value->is_number())
        number = value->get<double>();
    else if (value->is_string())
        number = ParseDouble(value->get_ref<const std::string&>());
    // JSON has no number for NaN or infinity, but a string can spell one that ParseDouble accepts,
    // so the test is needed for both kinds of value.
    if (!number || !std::isfinite(*number))
        return std::nullopt;
    return number;
}

std::optional<std::int32_t> ReadWholeNumber(const Json& object, const char* key) {
    const std::optional<double> number = ReadNumber(object, key);
    // The range is tested before the cast because converting a double outside the integer's range
    // is undefined. Both limits are whole numbers, so rounding a value between them cannot leave
    // the range.
    if (!number || *number < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        *number > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::nullopt;
    return static_cast<std::int32_t>(RoundToEven(*number));
}

// Each field falls back to empty by itself, so one unusable value does not cost the rest of the
// record. ExposureStart is kept as written because FindWeather first looks it up as plain text.
NinaSessionFiles::Image ReadImage(const Json& object) {
    NinaSessionFiles::Image image;
    image.ExposureStart = ReadText(object, "ExposureStart").value_or(QString());
    image.ADUStDev = ReadNumber(object, "ADUStDev");
    image.ADUMean = ReadNumber(object, "ADUMean");
    image.ADUMedian = ReadNumber(object, "ADUMedian");
    image.ADUMin = ReadWholeNumber(object, "ADUMin");
    image.ADUMax = ReadWholeNumber(object, "ADUMax");
    image.DetectedStars = ReadWholeNumber(object, "DetectedStars");
    image.HFR = ReadNumber(object, "HFR");
    image.HFRStDev = ReadNumber(object, "HFRStDev");
    image.FWHM = ReadNumber(object, "FWHM");
    image.Eccentricity = ReadNumber(object, "Eccentricity");
    image.GuidingRMS = ReadNumber(object, "GuidingRMS");
    image.GuidingRMSArcSec = ReadNumber(object, "GuidingRMSArcSec");
    image.GuidingRMSRA = ReadNumber(object, "GuidingRMSRA");
    image.GuidingRMSRAArcSec = ReadNumber(object, "GuidingRMSRAArcSec");
    image.GuidingRMSDEC = ReadNumber(object, "GuidingRMSDEC");
    image.GuidingRMSDECArcSec = ReadNumber(object, "GuidingRMSDECArcSec");
    image.FocuserPosition = ReadWholeNumber(object, "FocuserPosition");
    image.FocuserTemp = ReadNumber(object, "FocuserTemp");
    image.Airmass = ReadNumber(object, "Airmass");
    image.RotatorPosition = ReadText(object, "RotatorPosition");
    // This field is read as text and so misses the finite test of ReadNumber; without this step
    // the word NaN would pass for a position.
    if (image.RotatorPosition == QLatin1StringView("NaN"))
        image.RotatorPosition.reset();
    image.PierSide = ReadText(object, "PierSide");
    return image;
}

// The start time is not read here; Read takes it from the same object as the key of the record.
NinaSessionFiles::Weather ReadWeather(const Json& object) {
    NinaSessionFiles::Weather weather;
    weather.Temperature = ReadNumber(object, "Temperature");
    weather.DewPoint = ReadNumber(object, "DewPoint");
    weather.Humidity = ReadNumber(object, "Humidity");
    weather.Pressure = ReadNumber(object, "Pressure");
    weather.WindSpeed = ReadNumber(object, "WindSpeed");
    weather.WindDirection = ReadNumber(object, "WindDirection");
    weather.WindGust = ReadNumber(object, "WindGust");
    weather.CloudCover = ReadNumber(object, "CloudCover");
    weather.SkyTemperature = ReadNumber(object, "SkyTemperature");
    weather.SkyBrightness = ReadNumber(object, "SkyBrightness");
    weather.SkyQuality = ReadNumber(object, "SkyQuality");
    return weather;
}

// The file's text as UTF-8: UTF-8 unless a byte-order mark names UTF-16 or UTF-32. None when it cannot be read.
std::optional<std::string> ReadUtf8(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxSessionFileBytes)
        return std::nullopt;
    // The file may grow between the size test and this read. Asking for one byte more than the
    // limit lets the next test notice that, while the memory used stays bounded.
    const QByteArray bytes = file.read(MaxSessionFileBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > MaxSessionFileBytes)
        return std::nullopt;
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(bytes);
    // Without an expected first character only a byte-order mark is recognised, so unmarked files
    // arrive here with no encoding. Their bytes are passed on unchecked; the JSON parser rejects
    // invalid UTF-8 in them.
    if (!encoding || *encoding == QStringConverter::Utf8) {
        const qsizetype skip = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        return std::string(bytes.constData() + skip, static_cast<std::size_t>(bytes.size() - skip));
    }
    QStringDecoder decoder(*encoding); // drops the byte-order mark
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return ToUtf8(text);
}

} // namespace

// Reduces a time to its UTC second, the common form in which frames and session records meet:
// 2024-03-01T23:15:07+01:00 gives 2024-03-01T22:15:07Z. Fractions of a second are not written, so
// times within the same second share a key. Blank or unparsable text has no key.
std::optional<QString> NinaSessionFiles::TimeKey(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const std::optional<DateText> parsed = DateTime::ParseHeaderDate(ToUtf8(trimmed));
    // A time without zone is a UTC time; one with a zone is converted to UTC.
    const std::optional<DateTime> utcTime = parsed ? parsed->AsUtc() : std::nullopt;
    if (!utcTime)
        return std::nullopt;
    const DateTime& utc = *utcTime;
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.Year(), utc.Month(), utc.Day(), utc.Hour(),
                             utc.Minute(), utc.Second());
}

QStringList NinaSessionFiles::SessionFilesIn(const QString& folder) {
    return SessionFilesOf(folder, ListFolder(folder));
}

NinaSessionFiles NinaSessionFiles::Load(const QStringList& paths) {
    NinaSessionFiles index;
    for (const QString& path : WithoutDuplicates(paths)) {
        // Taking the error code keeps a missing path from throwing; its status is neither folder
        // nor file, so it is passed over.
        std::error_code error;
        const fs::file_status status = fs::status(ToFsPath(path), error);
        if (fs::is_directory(status))
            index.ReadFolder(path);
        else if (fs::is_regular_file(status))
            index.Read(path);
    }
    return index;
}

// Goes one level deep: the folder's own files first, then those of its session sub-folders, whose
// own sub-folders are not searched.
void NinaSessionFiles::ReadFolder(const QString& folder) {
    const FolderEntries entries = ListFolder(folder);
    for (const QString& file : SessionFilesOf(folder, entries))
        Read(file);
    for (const QString& sub : SessionFolders(folder, entries))
        for (const QString& file : SessionFilesIn(sub))
            Read(file);
}

void NinaSessionFiles::Read(const QString& path) {
    // A file given both by itself and through its folder is read once, provided both paths are
    // spelled alike.
    if (m_filesRead.contains(path))
        return;
    const std::optional<std::string> text = ReadUtf8(path);
    if (!text)
        return;
    Json root;
    try {
        // The arguments mean no callback, exceptions on errors and no comments allowed in the
        // text. A malformed file, such as one cut off while being written, is dropped as a whole.
        root = Json::parse(*text, nullptr, true, false);
    } catch (const Json::exception&) {
        return;
    }
    if (!root.is_array())
        return;
    // The file name alone decides the kind of record. A file given directly to Load under some
    // other name is read as image records.
    const bool isWeather = FileNamePart(path).startsWith(WeatherPrefix, Qt::CaseInsensitive);
    for (const Json& element : root) {
        if (!element.is_object())
            continue;
        if (isWeather) {
            const std::optional<QString> start = ReadText(element, "ExposureStart");
            if (!start)
                continue;
            auto weather = std::make_shared<const Weather>(ReadWeather(element));
            // The record is stored under its start text as well, so that it can be found even when
            // TimeKey cannot parse that text.
            m_weather.insert(*start, weather);
            if (const std::optional<QString> key = TimeKey(*start))
                m_weather.insert(*key, weather);
            continue;
        }
        auto image = std::make_shared<const Image>(ReadImage(element));
        if (const std::optional<QString> filePath = ReadText(element, "FilePath")) {
            QString normalised = *filePath;
            // The stored path may use either slash whatever platform reads it, so both are made
            // alike before the name is cut off: C:\lights\m31_001.fits is filed under
            // M31_001.FITS. Without a slash, lastIndexOf gives -1 and the cut starts at 0, which
            // keeps the whole text.
            normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
            m_imagesByName.insert(ToUpperInvariant(normalised.mid(normalised.lastIndexOf(QLatin1Char('/')) + 1)), image);
        }
        std::optional<QString> timeKey;
        if (const std::optional<QString> startUtc = ReadText(element, "ExposureStartUTC"))
            timeKey = TimeKey(*startUtc);
        // The explicit UTC field goes first; ExposureStart stands in when that field is missing or
        // does not parse. An image without either time can be found by name only.
        if (!timeKey)
            timeKey = TimeKey(image->ExposureStart);
        if (timeKey)
            m_imagesByTime.insert(*timeKey, image);
    }
    // Reached only by files that held a JSON array, even an empty one. A file that failed earlier
    // is not listed and would be tried again if met again.
    m_filesRead.append(path);
}

// Looks into each given folder, up to two levels above it and the session sub-folders of each
// level, nearest level first: /data/m31/lights leads to itself, /data/m31 and /data. Only folders
// that directly hold session files are returned, and the visited set, shared by all given folders,
// keeps any from being returned twice.
QStringList NinaSessionFiles::FindNear(const QStringList& folders) {
    QSet<QString> visited;
    QStringList found;
    const auto holdsSessionFiles = [](const QString& folder) { return !SessionFilesIn(folder).isEmpty(); };
    for (const QString& given : WithoutDuplicates(folders)) {
        QString level = AbsoluteFolder(given);
        for (int up = 0; up < 3; ++up) {
            // Neighbouring folders share their parents, so a level seen before is not listed
            // again. The walk still climbs from it, since the levels above may be new.
            if (!visited.contains(level)) {
                visited.insert(level);
                try {
                    const FolderEntries entries = ListFolder(level);
                    if (!SessionFilesOf(level, entries).isEmpty())
                        found.append(level);
                    for (const QString& sub : SessionFolders(level, entries)) {
                        if (visited.contains(sub))
                            continue;
                        visited.insert(sub);
                        if (holdsSessionFiles(sub))
                            found.append(sub);
                    }
                } catch (const IOException&) {
                    // An unreadable level is passed over; the walk goes on above it.
                }
            }
            const fs::path current = ToFsPath(level);
            const fs::path parent = current.parent_path();
            // The parent of the root is the root itself and that of a bare name is empty; either
            // one ends the walk early.
            if (parent.empty() || parent == current)
                break;
            level = FromFsName(parent);
        }
        if (visited.size() > MaxVisitedFolders)
            break;
    }
    return found;
}

// The name is tried first, without its folder and ignoring letter case; the time serves frames
// whose file name matches no record, such as renamed ones. Records of equally named files in
// different folders share one key. Null means that neither matched.
NinaSessionFiles::ImagePtr NinaSessionFiles::Find(const QString& path, const QString& dateObs) const {
    if (const auto it = m_imagesByName.constFind(ToUpperInvariant(FileNamePart(path))); it != m_imagesByName.cend())
        return it.value();
    if (const std::optional<QString> key = TimeKey(dateObs))
        if (const auto it = m_imagesByTime.constFind(*key); it != m_imagesByTime.cend())
            return it.value();
    return nullptr;
}

// Image and weather are linked only by their start time. The identical text is tried first and
// also matches times that TimeKey cannot parse; the UTC second then joins the same time written in
// two ways.
NinaSessionFiles::WeatherPtr NinaSessionFiles::FindWeather(const Image& image) const {
    if (const auto it = m_weather.constFind(image.ExposureStart); it != m_weather.cend())
        return it.value();
    if (const std::optional<QString> key = TimeKey(image.ExposureStart))
        if (const auto it = m_weather.constFind(*key); it != m_weather.cend())
            return it.value();
    return nullptr;
}

} // namespace vantorel
