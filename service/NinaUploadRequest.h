#pragma once

#include "sessions/SyncJsonContext.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <tuple>

namespace vantorel {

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

// The JSON of the line: keys "imageMetaDataRecord", "acquisitionMetaDataRecord", "weatherRecord", "Checksum" and
// "labels", the inner records keyed by their field names, every field written (null when absent), in this order.
template <>
struct SyncJsonFields<ImageMetaDataRecord> {
    static constexpr auto Fields = std::tuple{
        JsonField("FilePath", &ImageMetaDataRecord::FilePath),
        JsonField("FilterName", &ImageMetaDataRecord::FilterName),
        JsonField("ExposureStart", &ImageMetaDataRecord::ExposureStart),
        JsonField("ExposureStartUTC", &ImageMetaDataRecord::ExposureStartUTC),
        JsonField("Duration", &ImageMetaDataRecord::Duration),
        JsonField("Binning", &ImageMetaDataRecord::Binning),
        JsonField("CameraTemp", &ImageMetaDataRecord::CameraTemp),
        JsonField("CameraTargetTemp", &ImageMetaDataRecord::CameraTargetTemp),
        JsonField("Gain", &ImageMetaDataRecord::Gain),
        JsonField("Offset", &ImageMetaDataRecord::Offset),
        JsonField("ADUStDev", &ImageMetaDataRecord::ADUStDev),
        JsonField("ADUMean", &ImageMetaDataRecord::ADUMean),
        JsonField("ADUMedian", &ImageMetaDataRecord::ADUMedian),
        JsonField("ADUMin", &ImageMetaDataRecord::ADUMin),
        JsonField("ADUMax", &ImageMetaDataRecord::ADUMax),
        JsonField("GuidingRMS", &ImageMetaDataRecord::GuidingRMS),
        JsonField("GuidingRMSArcSec", &ImageMetaDataRecord::GuidingRMSArcSec),
        JsonField("GuidingRMSRA", &ImageMetaDataRecord::GuidingRMSRA),
        JsonField("GuidingRMSRAArcSec", &ImageMetaDataRecord::GuidingRMSRAArcSec),
        JsonField("GuidingRMSDEC", &ImageMetaDataRecord::GuidingRMSDEC),
        JsonField("GuidingRMSDECArcSec", &ImageMetaDataRecord::GuidingRMSDECArcSec),
        JsonField("RotatorPosition", &ImageMetaDataRecord::RotatorPosition),
        JsonField("PierSide", &ImageMetaDataRecord::PierSide),
        JsonField("DetectedStars", &ImageMetaDataRecord::DetectedStars),
        JsonField("HFR", &ImageMetaDataRecord::HFR),
        JsonField("HFRStDev", &ImageMetaDataRecord::HFRStDev),
        JsonField("FWHM", &ImageMetaDataRecord::FWHM),
        JsonField("Eccentricity", &ImageMetaDataRecord::Eccentricity),
        JsonField("Airmass", &ImageMetaDataRecord::Airmass),
        JsonField("FocuserPosition", &ImageMetaDataRecord::FocuserPosition),
        JsonField("FocuserTemp", &ImageMetaDataRecord::FocuserTemp),
        JsonField("Rotation", &ImageMetaDataRecord::Rotation),
        JsonField("MountRA", &ImageMetaDataRecord::MountRA),
        JsonField("MountDec", &ImageMetaDataRecord::MountDec),
        JsonField("NAXIS1", &ImageMetaDataRecord::NAXIS1),
        JsonField("NAXIS2", &ImageMetaDataRecord::NAXIS2),
        JsonField("XPIXSZ", &ImageMetaDataRecord::XPIXSZ),
        JsonField("YPIXSZ", &ImageMetaDataRecord::YPIXSZ),
    };
};

template <>
struct SyncJsonFields<AcquisitionMetaDataRecord> {
    static constexpr auto Fields = std::tuple{
        JsonField("TargetName", &AcquisitionMetaDataRecord::TargetName),
        JsonField("RACoordinates", &AcquisitionMetaDataRecord::RACoordinates),
        JsonField("DECCoordinates", &AcquisitionMetaDataRecord::DECCoordinates),
        JsonField("TelescopeName", &AcquisitionMetaDataRecord::TelescopeName),
        JsonField("FocalLength", &AcquisitionMetaDataRecord::FocalLength),
        JsonField("FocalRatio", &AcquisitionMetaDataRecord::FocalRatio),
        JsonField("CameraName", &AcquisitionMetaDataRecord::CameraName),
        JsonField("PixelSize", &AcquisitionMetaDataRecord::PixelSize),
        JsonField("BitDepth", &AcquisitionMetaDataRecord::BitDepth),
        JsonField("ObserverLatitude", &AcquisitionMetaDataRecord::ObserverLatitude),
        JsonField("ObserverLongitude", &AcquisitionMetaDataRecord::ObserverLongitude),
        JsonField("ObserverElevation", &AcquisitionMetaDataRecord::ObserverElevation),
        JsonField("ImageWidth", &AcquisitionMetaDataRecord::ImageWidth),
        JsonField("ImageHeight", &AcquisitionMetaDataRecord::ImageHeight),
    };
};

template <>
struct SyncJsonFields<WeatherRecord> {
    static constexpr auto Fields = std::tuple{
        JsonField("CloudCover", &WeatherRecord::CloudCover),
        JsonField("DewPoint", &WeatherRecord::DewPoint),
        JsonField("Humidity", &WeatherRecord::Humidity),
        JsonField("Pressure", &WeatherRecord::Pressure),
        JsonField("SkyBrightness", &WeatherRecord::SkyBrightness),
        JsonField("SkyQuality", &WeatherRecord::SkyQuality),
        JsonField("SkyTemperature", &WeatherRecord::SkyTemperature),
        JsonField("StarFWHM", &WeatherRecord::StarFWHM),
        JsonField("Temperature", &WeatherRecord::Temperature),
        JsonField("WindDirection", &WeatherRecord::WindDirection),
        JsonField("WindGust", &WeatherRecord::WindGust),
        JsonField("WindSpeed", &WeatherRecord::WindSpeed),
    };
};

template <>
struct SyncJsonFields<NinaUploadRequest> {
    static constexpr auto Fields = std::tuple{
        JsonField("imageMetaDataRecord", &NinaUploadRequest::ImageMetaDataRecord),
        JsonField("acquisitionMetaDataRecord", &NinaUploadRequest::AcquisitionMetaDataRecord),
        JsonField("weatherRecord", &NinaUploadRequest::WeatherRecord),
        JsonField("Checksum", &NinaUploadRequest::Checksum),
        JsonField("labels", &NinaUploadRequest::Labels),
    };
};

} // namespace vantorel
