#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace vantorel {

// The session-metadata files that NINA writes beside its frames: JSON arrays of one record per exposure
// ("ImageMetaData*.json") and of weather readings ("WeatherData*.json"), often in a "SessionMetadata..." subfolder.
// The index is filled once by Load and only read afterwards, so any thread may read it without a lock.
class NinaSessionFiles {
public:
    // One exposure as NINA recorded it; each field is read from the JSON key of the same name.
    struct Image {
        QString ExposureStart; // as written, empty when absent
        std::optional<double> ADUStDev;
        std::optional<double> ADUMean;
        std::optional<double> ADUMedian;
        std::optional<std::int32_t> ADUMin;
        std::optional<std::int32_t> ADUMax;
        std::optional<std::int32_t> DetectedStars;
        std::optional<double> HFR;
        std::optional<double> HFRStDev;
        std::optional<double> FWHM;
        std::optional<double> Eccentricity;
        std::optional<double> GuidingRMS;
        std::optional<double> GuidingRMSArcSec;
        std::optional<double> GuidingRMSRA;
        std::optional<double> GuidingRMSRAArcSec;
        std::optional<double> GuidingRMSDEC;
        std::optional<double> GuidingRMSDECArcSec;
        std::optional<std::int32_t> FocuserPosition;
        std::optional<double> FocuserTemp;
        std::optional<double> Airmass;
        std::optional<QString> RotatorPosition; // "NaN" reads as absent
        std::optional<QString> PierSide;
    };

    // One weather reading; every field is read from the JSON key of the same name.
    struct Weather {
        std::optional<double> Temperature;
        std::optional<double> DewPoint;
        std::optional<double> Humidity;
        std::optional<double> Pressure;
        std::optional<double> WindSpeed;
        std::optional<double> WindDirection;
        std::optional<double> WindGust;
        std::optional<double> CloudCover;
        std::optional<double> SkyTemperature;
        std::optional<double> SkyBrightness;
        std::optional<double> SkyQuality;
    };

    using ImagePtr = std::shared_ptr<const Image>;
    using WeatherPtr = std::shared_ptr<const Weather>;

    // The UTC second of a date-time text, as "yyyy-MM-ddTHH:mm:ssZ" (the fraction of the second dropped, not
    // rounded); a text without zone is taken as UTC. None for a blank or unparsable text.
    static std::optional<QString> TimeKey(const QString& text);

    // The files of the folder itself matching "ImageMetaData*.json", then those matching "WeatherData*.json", each
    // group in ordinal name order. Names follow the platform's file-name rules (case matters on Linux only);
    // hidden files count. Throws IOException when the folder cannot be listed.
    static QStringList SessionFilesIn(const QString& folder);

    // A new index read from the given paths, in order, exact duplicates removed. A folder contributes its own
    // session files and those of its direct "SessionMetadata*" subfolders; a file is read whatever its name;
    // anything else is ignored. A file that cannot be read or parsed is skipped; a folder that cannot be listed
    // throws IOException.
    static NinaSessionFiles Load(const QStringList& paths);

    // The folders holding session files among the given folders, their parents and grandparents and the
    // "SessionMetadata*" subfolders of those, in the order found. Folders that cannot be listed are skipped.
    static QStringList FindNear(const QStringList& folders);

    // True when no image record was read (weather records do not count).
    bool IsEmpty() const noexcept { return m_imagesByName.isEmpty() && m_imagesByTime.isEmpty(); }

    // True when at least one weather record was read.
    bool HasWeather() const noexcept { return !m_weather.isEmpty(); }

    // The image record of a frame: by the file name of `path` (ignoring case), else by the second of `dateObs`.
    ImagePtr Find(const QString& path, const QString& dateObs) const;

    // The weather record of an image: by its exposure start as written, else by that start's second.
    WeatherPtr FindWeather(const Image& image) const;

    // Every file read successfully, in reading order.
    const QStringList& FilesRead() const noexcept { return m_filesRead; }

private:
    void Read(const QString& path);
    void ReadFolder(const QString& folder);

    QHash<QString, ImagePtr> m_imagesByName; // key: the file name folded for a case-blind comparison
    QHash<QString, ImagePtr> m_imagesByTime;
    QHash<QString, WeatherPtr> m_weather;
    QStringList m_filesRead;
};

} // namespace vantorel
