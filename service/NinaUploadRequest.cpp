/*
 * Turns one upload line into JSON text by hand-written key lists. ToJson creates the writer and
 * hands it to WriteJson, which opens the outer object and lets one helper per record write its
 * nested object. All of them append to the same writer, so the order of calls is the order of the
 * output, and each key must be followed by its value before the next key.
 */
#include "service/NinaUploadRequest.h"

#include "common/JsonWriter.h"

#include <QByteArray>

namespace vantorel {

namespace {

// Writes "key":value pairs; an absent value is written as null, never left out.
class Fields {
public:
    explicit Fields(JsonWriter& writer) : m_writer(writer) {}

    // The member's type picks the overload and so the JSON form: FWHM is text and comes out
    // quoted, as "2.31", while HFR is a double and comes out as a number. Returning *this lets
    // calls be chained.
    Fields& operator()(const char* key, const std::optional<QString>& value) {
        m_writer.Key(key);
        if (value) {
            // The string view below only points into this array, so the array needs a name to
            // outlive the String call.
            const QByteArray utf8 = value->toUtf8();
            m_writer.String(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        } else {
            m_writer.Null();
        }
        return *this;
    }
    Fields& operator()(const char* key, const std::optional<double>& value) {
        m_writer.Key(key).Double(value);
        return *this;
    }
    Fields& operator()(const char* key, const std::optional<std::int32_t>& value) {
        m_writer.Key(key).Int(value);
        return *this;
    }

private:
    // Held by reference: the writer must outlive this object, which keeps no state of its own.
    JsonWriter& m_writer;
};

void WriteImage(JsonWriter& writer, const ImageMetaDataRecord& r) {
    writer.BeginObject();
    // The temporary lives until the end of the statement, and the chained calls run from left to
    // right, so keys appear as listed. A field added to the record is not written until it is also
    // named here.
    Fields{writer}("FilePath", r.FilePath)("FilterName", r.FilterName)("ExposureStart", r.ExposureStart)(
        "ExposureStartUTC", r.ExposureStartUTC)("Duration", r.Duration)("Binning", r.Binning)(
        "CameraTemp", r.CameraTemp)("CameraTargetTemp", r.CameraTargetTemp)("Gain", r.Gain)("Offset", r.Offset)(
        "ADUStDev", r.ADUStDev)("ADUMean", r.ADUMean)("ADUMedian", r.ADUMedian)("ADUMin", r.ADUMin)("ADUMax", r.ADUMax)(
        "GuidingRMS", r.GuidingRMS)("GuidingRMSArcSec", r.GuidingRMSArcSec)("GuidingRMSRA", r.GuidingRMSRA)(
        "GuidingRMSRAArcSec", r.GuidingRMSRAArcSec)("GuidingRMSDEC", r.GuidingRMSDEC)(
        "GuidingRMSDECArcSec", r.GuidingRMSDECArcSec)("RotatorPosition", r.RotatorPosition)("PierSide", r.PierSide)(
        "DetectedStars", r.DetectedStars)("HFR", r.HFR)("HFRStDev", r.HFRStDev)("FWHM", r.FWHM)(
        "Eccentricity", r.Eccentricity)("Airmass", r.Airmass)("FocuserPosition", r.FocuserPosition)(
        "FocuserTemp", r.FocuserTemp)("Rotation", r.Rotation)("MountRA", r.MountRA)("MountDec", r.MountDec)(
        "NAXIS1", r.NAXIS1)("NAXIS2", r.NAXIS2)("XPIXSZ", r.XPIXSZ)("YPIXSZ", r.YPIXSZ);
    writer.EndObject();
}

void WriteAcquisition(JsonWriter& writer, const AcquisitionMetaDataRecord& r) {
    writer.BeginObject();
    Fields{writer}("TargetName", r.TargetName)("RACoordinates", r.RACoordinates)("DECCoordinates", r.DECCoordinates)(
        "TelescopeName", r.TelescopeName)("FocalLength", r.FocalLength)("FocalRatio", r.FocalRatio)(
        "CameraName", r.CameraName)("PixelSize", r.PixelSize)("BitDepth", r.BitDepth)(
        "ObserverLatitude", r.ObserverLatitude)("ObserverLongitude", r.ObserverLongitude)(
        "ObserverElevation", r.ObserverElevation)("ImageWidth", r.ImageWidth)("ImageHeight", r.ImageHeight);
    writer.EndObject();
}

void WriteWeather(JsonWriter& writer, const WeatherRecord& r) {
    writer.BeginObject();
    Fields{writer}("CloudCover", r.CloudCover)("DewPoint", r.DewPoint)("Humidity", r.Humidity)("Pressure", r.Pressure)(
        "SkyBrightness", r.SkyBrightness)("SkyQuality", r.SkyQuality)("SkyTemperature", r.SkyTemperature)(
        "StarFWHM", r.StarFWHM)("Temperature", r.Temperature)("WindDirection", r.WindDirection)("WindGust", r.WindGust)(
        "WindSpeed", r.WindSpeed);
    writer.EndObject();
}

} // namespace

void WriteJson(JsonWriter& writer, const NinaUploadRequest& line) {
    writer.BeginObject();
    writer.Key("imageMetaDataRecord");
    WriteImage(writer, line.ImageMetaDataRecord);
    writer.Key("acquisitionMetaDataRecord");
    WriteAcquisition(writer, line.AcquisitionMetaDataRecord);
    writer.Key("weatherRecord");
    WriteWeather(writer, line.WeatherRecord);
    // Keys are case-sensitive: this one starts with a capital, unlike its neighbours at this
    // level.
    Fields{writer}("Checksum", line.Checksum);
    writer.Key("labels");
    // An absent list gives null, whereas a list that is present but empty gives [].
    if (line.Labels) {
        writer.BeginArray();
        for (const QString& label : *line.Labels) {
            const QByteArray utf8 = label.toUtf8();
            writer.String(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        }
        writer.EndArray();
    } else {
        writer.Null();
    }
    writer.EndObject();
}

// The writer is local to the call, so each result holds exactly one line's object.
std::string ToJson(const NinaUploadRequest& line) {
    JsonWriter writer(JsonStyle::ServiceBody);
    WriteJson(writer, line);
    return writer.Take();
}

} // namespace vantorel
