#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

namespace vantorel {

class JsonWriter;

// The image part of an upload line. Field names follow the keys of NINA's session-metadata files and are the
// JSON keys, written in declaration order; a field without a value is written as null.
struct ImageMetaDataRecord {
    std::optional<QString> FilePath; // the frame's full local path
    std::optional<QString> FilterName;
    std::optional<QString> ExposureStart;    // UTC, "yyyy-MM-dd HH:mm"
    std::optional<QString> ExposureStartUTC; // UTC, "yyyy-MM-ddTHH:mm:ssZ"
    std::optional<double> Duration;          // seconds
    std::optional<QString> Binning;          // "2x2"
    std::optional<double> CameraTemp;        // degrees Celsius
    std::optional<double> CameraTargetTemp;
    std::optional<std::int32_t> Gain;
    std::optional<std::int32_t> Offset;
    std::optional<double> ADUStDev;
    std::optional<double> ADUMean;
    std::optional<double> ADUMedian;
    std::optional<std::int32_t> ADUMin;
    std::optional<std::int32_t> ADUMax;
    std::optional<double> GuidingRMS; // pixels
    std::optional<double> GuidingRMSArcSec;
    std::optional<double> GuidingRMSRA;
    std::optional<double> GuidingRMSRAArcSec;
    std::optional<double> GuidingRMSDEC;
    std::optional<double> GuidingRMSDECArcSec;
    std::optional<QString> RotatorPosition;
    std::optional<QString> PierSide;
    std::optional<std::int32_t> DetectedStars;
    std::optional<double> HFR;           // pixels
    std::optional<double> HFRStDev;      // pixels
    std::optional<QString> FWHM;         // pixels, "0.00"
    std::optional<QString> Eccentricity; // "0.000"
    std::optional<double> Airmass;
    std::optional<std::int32_t> FocuserPosition; // steps
    std::optional<double> FocuserTemp;           // degrees Celsius
    std::optional<QString> Rotation;             // degrees, shortest round-trip text
    std::optional<QString> MountRA;
    std::optional<QString> MountDec;
    std::optional<std::int32_t> NAXIS1; // width in pixels
    std::optional<std::int32_t> NAXIS2; // height in pixels
    std::optional<double> XPIXSZ;       // micrometres
    std::optional<double> YPIXSZ;
};

// Target, optics, camera and site of the frame.
struct AcquisitionMetaDataRecord {
    std::optional<QString> TargetName;
    std::optional<QString> RACoordinates;  // "hh mm ss.s"
    std::optional<QString> DECCoordinates; // "+dd mm ss.s"
    std::optional<QString> TelescopeName;
    std::optional<double> FocalLength; // millimetres
    std::optional<double> FocalRatio;
    std::optional<QString> CameraName;
    std::optional<double> PixelSize; // micrometres
    std::optional<std::int32_t> BitDepth;
    std::optional<double> ObserverLatitude;  // degrees
    std::optional<double> ObserverLongitude; // degrees
    std::optional<double> ObserverElevation; // metres
    std::optional<std::int32_t> ImageWidth;
    std::optional<std::int32_t> ImageHeight;
};

// Conditions during the exposure; wind speeds in metres per second.
struct WeatherRecord {
    std::optional<double> CloudCover;
    std::optional<double> DewPoint;
    std::optional<double> Humidity;
    std::optional<double> Pressure;
    std::optional<double> SkyBrightness;
    std::optional<double> SkyQuality;
    std::optional<double> SkyTemperature;
    std::optional<double> StarFWHM;
    std::optional<double> Temperature;
    std::optional<double> WindDirection;
    std::optional<double> WindGust;
    std::optional<double> WindSpeed;
};

// One frame's upload line: its three records, a SHA-256 of the start of the file and the user's labels. The
// images themselves never leave the machine.
struct NinaUploadRequest {
    vantorel::ImageMetaDataRecord ImageMetaDataRecord;
    vantorel::AcquisitionMetaDataRecord AcquisitionMetaDataRecord;
    vantorel::WeatherRecord WeatherRecord;
    std::optional<QString> Checksum;   // 64 lower-case hex digits; none when the file could not be read
    std::optional<QStringList> Labels; // none when there are no labels
};

// Writes the line as one JSON object: keys "imageMetaDataRecord", "acquisitionMetaDataRecord", "weatherRecord",
// "Checksum" and "labels", the inner records with their field names as keys, every field present.
void WriteJson(JsonWriter& writer, const NinaUploadRequest& line);

// The compact UTF-8 JSON text of the line, as the request body carries it (no line break inside).
std::string ToJson(const NinaUploadRequest& line);

} // namespace vantorel
