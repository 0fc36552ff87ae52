/*
 * Checks how one frame becomes an upload line: header values and star measurements are converted,
 * NINA session records override some of them, and a checksum and labels are added. Most tests
 * share a fixture with a real file, a full header and row facts; they change one thing, call Build
 * and look at the JSON it leads to. Cases that cannot be uploaded must throw with a message for
 * the user. The last part tests the helpers for checksum, labels, coordinates and fixed decimals
 * directly, without a frame.
 */
#include "service/UploadPayloadBuilder.h"

#include "common/HeaderDictionary.h"
#include "common/JsonWriter.h"
#include "engine/FrameResult.h"
#include "sessions/FrameRow.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

namespace Builder = UploadPayloadBuilder;
using Json = nlohmann::ordered_json;

// Bytes whose SHA-256 digests were taken with an independent tool (Python's hashlib).
QByteArray PatternBytes(int size) {
    QByteArray bytes(size, '\0');
    // Each byte depends only on its position, so a longer pattern starts with the same bytes as a
    // shorter one. The digest of the first 51,200 bytes therefore holds for the fixture's file of
    // 60,000.
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}
// Belongs to the fixture's file, of which only this first part is hashed.
constexpr const char* kSha256OfFirst51200 = "e8772fddd0e501d663d581bfa3da2a0c542ac2beb2c33cdc6730b2bc741d3c8a";
// Belongs to a file below the limit, which is hashed whole.
constexpr const char* kSha256OfFirst10000 = "6e97d8601cb17906a4819e0fcc8d03150d3e4331353ecaa516c0084cadad54dd";

// Chosen so that conversions show up. RA 188.7375 degrees divided by 15 is 12.5825 hours, sent as
// "12 34 57.0". DEC -5.1 becomes "-05 06 00.0". The wind values are divided by 3.6: 36 gives 10
// and 18 gives 5. There is no DATE-LOC, OBJCTRA or OBJCTDEC, so removing DATE-OBS, RA or DEC
// leaves no replacement.
const std::vector<std::pair<const char*, const char*>> kFixtureHeader = {
    {"FILTER", "Ha"},
    {"DATE-OBS", "2024-03-05T21:07:09.5"},
    {"EXPTIME", "300"},
    {"XBINNING", "2"},
    {"YBINNING", "2"},
    {"CCD-TEMP", "-10.2"},
    {"SET-TEMP", "-10"},
    {"GAIN", "120"},
    {"OFFSET", "30"},
    {"PIERSIDE", "West"},
    {"AIRMASS", "1.234"},
    {"FOCPOS", "15000"},
    {"FOCTEMP", "4.5"},
    {"ROTATANG", "90.50"},
    {"RA", "188.7375"},
    {"DEC", "-5.1"},
    {"OBJECT", "M 104"},
    {"XPIXSZ", "3.76"},
    {"YPIXSZ", "3.76"},
    {"TELESCOP", "RedCat 51"},
    {"FOCALLEN", "250"},
    {"FOCRATIO", "4.9"},
    {"INSTRUME", "ZWO ASI2600MM Pro"},
    {"SITELAT", "51.5"},
    {"SITELONG", "-0.12"},
    {"SITEELEV", "35"},
    {"CLOUDCVR", "10"},
    {"DEWPOINT", "2.5"},
    {"HUMIDITY", "80"},
    {"PRESSURE", "1013"},
    {"SKYBRGHT", "0.5"},
    {"MPSAS", "20.5"},
    {"SKYTEMP", "-20"},
    {"STARFWHM", "2.1"},
    {"AMBTEMP", "6"},
    {"WINDDIR", "270"},
    {"WINDGUST", "18"},
    {"WINDSPD", "36"},
};

// A measured frame on disk (60,000 bytes) with a full header, and the row facts of its frame row.
class FixtureFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(m_folder.isValid());
        m_result.Path = m_folder.filePath(QStringLiteral("frame_0001.fits")).toStdString();
        // Longer than the 51,200 bytes that are hashed, so a checksum over the whole file would
        // not match.
        WriteFile(m_result.Path, PatternBytes(60'000));
        for (const auto& [key, value] : kFixtureHeader)
            m_result.Header->Set(key, value);
        m_result.Measured = true;
        m_result.NStars = 1234;
        m_result.Width = 6248;
        m_result.Height = 4176;
        m_result.BitDepth = 16;
        // Points at the fixture's own result, so a test may change m_result or its header after
        // SetUp and Build still sees it.
        m_row.Result = &m_result;
        m_row.TargetName = QStringLiteral("Sombrero");
        m_row.EffectiveHfr = 2.35;
        m_row.EffectiveHfrStDev = 0.41;
        // Has more decimals than are sent: it leaves as "3.14", and the eccentricity below as
        // "0.424".
        m_row.EffectiveFwhm = 3.14159;
        m_row.EffectiveEccentricity = 0.4235;
    }

    // A failed ASSERT leaves only this function, not the test that called it. The file is flushed
    // and closed when the QFile goes out of scope.
    static void WriteFile(const std::string& path, const QByteArray& bytes) {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Goes the whole way from the facts through Build and Write and back into JSON, so tests judge
    // what would be sent and not the fields in between. By default there are no labels and no
    // session files. An exception from Build passes through to the caller.
    Json BuildJson(const NinaSessionFiles* files = nullptr,
                   const std::optional<QStringList>& labels = std::nullopt) const {
        return Json::parse(SyncJsonContext::Write(Builder::Build(m_row, labels, files)));
    }

    // Changes the header that m_row already points to, so it takes effect at the next BuildJson.
    void SetHeader(const char* key, const char* value) { m_result.Header->Set(key, value); }
    void RemoveHeader(const char* key) { m_result.Header->Remove(key); }

    QTemporaryDir m_folder;
    FrameResult m_result;
    // A plain set of the values that Build needs from a frame row, so most tests can do without a
    // FrameRow.
    Builder::RowFacts m_row;
};

TEST_F(FixtureFrame, WritesTheWholeLineFromHeaderAndMeasurements) {
    std::string path;
    // The temporary folder differs from run to run, so the path is escaped here and inserted into
    // the expected text.
    JsonWriter::AppendEscaped(path, m_result.Path);
    // Comparing the full text pins key order, number format and nulls together. FWHM,
    // eccentricity, rotation and the mount coordinates are sent as text, HFR and temperatures as
    // numbers. The start time loses its seconds in one field and only its fraction in the other:
    // 21:07:09.5 gives "21:07" and "21:07:09Z". The rotation "90.50" loses its last zero.
    const std::string expected =
        R"({"imageMetaDataRecord":{"FilePath":")" + path +
        R"(","FilterName":"Ha","ExposureStart":"2024-03-05 21:07","ExposureStartUTC":"2024-03-05T21:07:09Z",)"
        R"("Duration":300,"Binning":"2x2","CameraTemp":-10.2,"CameraTargetTemp":-10,"Gain":120,"Offset":30,)"
        R"("ADUStDev":null,"ADUMean":null,"ADUMedian":null,"ADUMin":null,"ADUMax":null,"GuidingRMS":null,)"
        R"("GuidingRMSArcSec":null,"GuidingRMSRA":null,"GuidingRMSRAArcSec":null,"GuidingRMSDEC":null,)"
        R"("GuidingRMSDECArcSec":null,"RotatorPosition":null,"PierSide":"West","DetectedStars":1234,"HFR":2.35,)"
        R"("HFRStDev":0.41,"FWHM":"3.14","Eccentricity":"0.424","Airmass":1.234,"FocuserPosition":15000,)"
        R"("FocuserTemp":4.5,"Rotation":"90.5","MountRA":"188.7375","MountDec":"-5.1","NAXIS1":6248,)"
        R"("NAXIS2":4176,"XPIXSZ":3.76,"YPIXSZ":3.76},)"
        R"("acquisitionMetaDataRecord":{"TargetName":"Sombrero","RACoordinates":"12 34 57.0",)"
        R"("DECCoordinates":"-05 06 00.0","TelescopeName":"RedCat 51","FocalLength":250,"FocalRatio":4.9,)"
        R"("CameraName":"ZWO ASI2600MM Pro","PixelSize":3.76,"BitDepth":16,"ObserverLatitude":51.5,)"
        R"("ObserverLongitude":-0.12,"ObserverElevation":35,"ImageWidth":6248,"ImageHeight":4176},)"
        R"("weatherRecord":{"CloudCover":10,"DewPoint":2.5,"Humidity":80,"Pressure":1013,"SkyBrightness":0.5,)"
        R"("SkyQuality":20.5,"SkyTemperature":-20,"StarFWHM":2.1,"Temperature":6,"WindDirection":270,)"
        R"("WindGust":5,"WindSpeed":10},"Checksum":")" +
        std::string(kSha256OfFirst51200) + R"(","labels":["deep sky","Ha"]})";
    // Build itself only collects the values; the JSON text is made by Write.
    const auto line = Builder::Build(m_row, QStringList{QStringLiteral("deep sky"), QStringLiteral("Ha")}, nullptr);
    EXPECT_EQ(SyncJsonContext::Write(line), expected);
}

TEST_F(FixtureFrame, AnUnmeasuredFrameWithoutTargetSendsTheHeadersObjectAndNoStars) {
    // The result still says 1234 stars, but the count of an unmeasured frame must not be sent.
    m_result.Measured = false;
    // Without a target of its own the frame falls back to the header's OBJECT, "M 104".
    m_row.TargetName.clear();
    m_row.EffectiveHfr.reset();
    m_row.EffectiveFwhm.reset();
    m_row.EffectiveEccentricity.reset();
    const Json json = BuildJson(nullptr, QStringList{});
    EXPECT_EQ(json["acquisitionMetaDataRecord"]["TargetName"], "M 104");
    EXPECT_TRUE(json["imageMetaDataRecord"]["DetectedStars"].is_null());
    EXPECT_TRUE(json["imageMetaDataRecord"]["HFR"].is_null());
    EXPECT_TRUE(json["imageMetaDataRecord"]["FWHM"].is_null());
    EXPECT_TRUE(json["imageMetaDataRecord"]["Eccentricity"].is_null());
    EXPECT_TRUE(json["labels"].is_null()) << "an empty label list is sent as none";
}

TEST_F(FixtureFrame, AFrameRowGivesItsTargetAndEffectiveStarValues) {
    m_result.MedianHfr = 1.1755; // times the analysis bin of 2: 2.351, sent as 2.35
    // Scaled like the HFR: 0.2 times the bin of 2 is 0.4.
    m_result.HfrStDev = 0.2;
    // 1.6 times 2 is 3.2, sent with two decimals as "3.20".
    m_result.MoffatFwhm = 1.6;
    // A ratio, so the analysis bin does not scale it; 0.4235 is only rounded to "0.424".
    m_result.MoffatEccentricity = 0.4235;
    m_result.AnalysisBin = 2;
    // Made after the measurements are set, so it starts from the finished result.
    FrameRow row(m_result);
    row.SetTargetName(QStringLiteral("NGC 4594"));
    const Json json = Json::parse(SyncJsonContext::Write(Builder::Build(row, std::nullopt, nullptr)));
    EXPECT_EQ(json["acquisitionMetaDataRecord"]["TargetName"], "NGC 4594");
    EXPECT_EQ(json["imageMetaDataRecord"]["HFR"], 2.35);
    EXPECT_EQ(json["imageMetaDataRecord"]["HFRStDev"], 0.4);
    EXPECT_EQ(json["imageMetaDataRecord"]["FWHM"], "3.20");
    EXPECT_EQ(json["imageMetaDataRecord"]["Eccentricity"], "0.424");
    // Comes from the fixture's star count, which no binning changes.
    EXPECT_EQ(json["imageMetaDataRecord"]["DetectedStars"], 1234);
}

// ---- single header facts ----

struct HeaderCase {
    // Used as the test's name suffix, so it must be unique and free of blanks and signs.
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Set; // value nullptr: remove the key
    // Names the nested record that holds the field, since the line has three of them.
    const char* Record;
    const char* Field;
    // A JSON value, so the comparison also covers the type: the text "150" does not equal the
    // number 150, while 300 and 300.0 count as equal.
    Json Expected;
};

class HeaderFact : public FixtureFrame, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderFact, IsSentAsExpected) {
    // The changes are laid over the full fixture header, so each case differs from the normal
    // frame only in the keys it lists.
    for (const auto& [key, value] : GetParam().Set) {
        if (value)
            SetHeader(key, value);
        else
            RemoveHeader(key);
    }
    const Json json = BuildJson();
    EXPECT_EQ(json[GetParam().Record][GetParam().Field], GetParam().Expected);
}

// Expected where a header value is missing or unusable: the frame is still sent, with null in that
// field.
const Json kNull = nullptr;

// A time without an offset is taken as UTC, while 23:30:59+02:00 becomes 21:30:59Z. One missing
// binning side counts as 1, giving "2x1", but two missing sides give null. A gain of 120.5 is
// dropped, not rounded, and 1e999 overflows a double and is dropped as well. A right ascension of
// -15 degrees is -1 hour, wrapped to 23. The rotator's "1.50E+2" is written out as "150". A blank
// OBJCTRA counts as missing, so RA is used.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderFact,
    ::testing::Values(
        HeaderCase{"DateWithOffsetToUtc",
                   {{"DATE-OBS", "2024-03-05T23:30:59+02:00"}},
                   "imageMetaDataRecord",
                   "ExposureStartUTC",
                   "2024-03-05T21:30:59Z"},
        HeaderCase{"DateMinutesOnly",
                   {{"DATE-OBS", "2024-03-05T21:07:59.9"}},
                   "imageMetaDataRecord",
                   "ExposureStart",
                   "2024-03-05 21:07"},
        HeaderCase{"DateLocTakenAsUtc",
                   {{"DATE-OBS", nullptr}, {"DATE-LOC", "2024-03-06T01:02:03"}},
                   "imageMetaDataRecord",
                   "ExposureStartUTC",
                   "2024-03-06T01:02:03Z"},
        HeaderCase{
            "ExposureFallback", {{"EXPTIME", nullptr}, {"EXPOSURE", "300"}}, "imageMetaDataRecord", "Duration", 300},
        HeaderCase{"BinningOneSide", {{"YBINNING", nullptr}}, "imageMetaDataRecord", "Binning", "2x1"},
        HeaderCase{
            "NoBinning", {{"XBINNING", nullptr}, {"YBINNING", nullptr}}, "imageMetaDataRecord", "Binning", kNull},
        HeaderCase{"GainNotWhole", {{"GAIN", "120.5"}}, "imageMetaDataRecord", "Gain", kNull},
        HeaderCase{"GainWithBlanksAndSign", {{"GAIN", " +120 "}}, "imageMetaDataRecord", "Gain", 120},
        HeaderCase{"NaNTemperature", {{"CCD-TEMP", "NaN"}}, "imageMetaDataRecord", "CameraTemp", kNull},
        HeaderCase{"InfiniteAirmass", {{"AIRMASS", "1e999"}}, "imageMetaDataRecord", "Airmass", kNull},
        HeaderCase{"FocuserFallback",
                   {{"FOCPOS", nullptr}, {"FOCUSPOS", "777"}},
                   "imageMetaDataRecord",
                   "FocuserPosition",
                   777},
        HeaderCase{"RotatorFallback",
                   {{"ROTATANG", nullptr}, {"ROTATOR", "1.50E+2"}},
                   "imageMetaDataRecord",
                   "Rotation",
                   "150"},
        HeaderCase{"WindInMetresPerSecond", {{"WINDSPD", "36"}}, "weatherRecord", "WindSpeed", 10},
        HeaderCase{"ObjectRaSentUnchanged",
                   {{"OBJCTRA", "12 34 56.7"}},
                   "acquisitionMetaDataRecord",
                   "RACoordinates",
                   "12 34 56.7"},
        HeaderCase{"ObjectRaWithColons",
                   {{"OBJCTRA", "12:34:56"}},
                   "acquisitionMetaDataRecord",
                   "RACoordinates",
                   "12 34 56.0"},
        HeaderCase{"NegativeRaDegrees", {{"RA", "-15"}}, "acquisitionMetaDataRecord", "RACoordinates", "23 00 00.0"},
        HeaderCase{"DecWithColons",
                   {{"OBJCTDEC", "+05:06:07.5"}},
                   "acquisitionMetaDataRecord",
                   "DECCoordinates",
                   "+05 06 07.5"},
        HeaderCase{"BlankObjectRaFallsBackToRa",
                   {{"OBJCTRA", "   "}},
                   "acquisitionMetaDataRecord",
                   "RACoordinates",
                   "12 34 57.0"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.Name); });

// ---- frames that cannot be described ----

struct FailureCase {
    const char* Name;
    // Header keys taken away before the build.
    std::vector<const char*> Remove;
    // Clears the pointer to the result, as for a frame that was not analysed.
    bool NoResult;
    // The complete text, compared letter by letter because the user gets to see it.
    const char* Message;
};

class BuildFailure : public FixtureFrame, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BuildFailure, ThrowsTheUsersMessage) {
    for (const char* key : GetParam().Remove)
        RemoveHeader(key);
    if (GetParam().NoResult)
        m_row.Result = nullptr;
    // A plain try block instead of EXPECT_THROW, because the message has to be compared too.
    // Another type of exception is not caught here and fails the test through GoogleTest.
    try {
        Builder::Build(m_row, std::nullopt, nullptr);
        // Reached only when Build returns normally.
        FAIL() << "no failure";
    } catch (const InvalidOperationException& error) {
        EXPECT_STREQ(error.what(), GetParam().Message);
    }
}

// With neither a date nor a right ascension only the first problem is reported, so the order of
// the tests inside Build is part of what users see.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildFailure,
    ::testing::Values(FailureCase{"NoResult", {}, true, "Frame was not analysed - nothing to upload."},
                      FailureCase{
                          "NoDate", {"DATE-OBS"}, false, "FITS file has no usable DATE-OBS, so it cannot be uploaded."},
                      FailureCase{"NoRa", {"RA"}, false, "FITS file has no RA/DEC, so it cannot be uploaded."},
                      FailureCase{"NoDec", {"DEC"}, false, "FITS file has no RA/DEC, so it cannot be uploaded."},
                      // The date is tested before the coordinates.
                      FailureCase{"NeitherDateNorRa",
                                  {"DATE-OBS", "RA"},
                                  false,
                                  "FITS file has no usable DATE-OBS, so it cannot be uploaded."}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.Name); });

TEST_F(FixtureFrame, AnUnreadableDateIsNoDate) {
    // The key is present but its text is not a date, and this must end like a missing date instead
    // of sending the text on.
    SetHeader("DATE-OBS", "yesterday evening");
    EXPECT_THROW(Builder::Build(m_row, std::nullopt, nullptr), InvalidOperationException);
}

// ---- NINA session data ----

TEST_F(FixtureFrame, NinaRecordsOverrideAndFillTheHeaderValues) {
    QFile images(m_folder.filePath(QStringLiteral("ImageMetaData.json")));
    ASSERT_TRUE(images.open(QIODevice::WriteOnly));
    // The path names another folder and uses capitals, yet the record must be found for
    // frame_0001.fits. The values differ from the header's and the measured ones, so each check
    // below shows which source won.
    images.write(R"([{"FilePath": "D:\\Night\\FRAME_0001.fits", "ExposureStart": "2024-03-05T22:07:09.5",
        "HFR": 2.345, "HFRStDev": 0.5, "DetectedStars": 999, "FWHM": 3.455, "Eccentricity": 0.5,
        "ADUMean": 1000.5, "ADUMin": 12, "GuidingRMSArcSec": 0.61, "FocuserPosition": 14000,
        "FocuserTemp": -2.5, "Airmass": 0, "RotatorPosition": "181.5", "PierSide": "pierEast"}])");
    // Closing flushes the text to disk; Load opens the file by itself afterwards.
    images.close();
    QFile weather(m_folder.filePath(QStringLiteral("WeatherData.json")));
    ASSERT_TRUE(weather.open(QIODevice::WriteOnly));
    // Carries the same ExposureStart as the image record, which is an hour later than the header's
    // DATE-OBS. Only two weather values are given, so the rest must come from the header.
    weather.write(R"([{"ExposureStart": "2024-03-05T22:07:09.5", "WindSpeed": 4, "Temperature": 7.5}])");
    weather.close();
    const NinaSessionFiles files = NinaSessionFiles::Load({m_folder.path()});
    // Stops here if nothing was loaded; the checks below would then only see header values.
    ASSERT_FALSE(files.IsEmpty());

    const Json json = BuildJson(&files);
    // A reference into json, which therefore has to stay alive as long as this is used.
    const Json& image = json["imageMetaDataRecord"];
    EXPECT_EQ(image["HFR"], 2.345) << "unrounded";
    EXPECT_EQ(image["HFRStDev"], 0.5);
    EXPECT_EQ(image["DetectedStars"], 999);
    // NINA gives a number, but the field is a text with two decimals: 3.455 rounds up to "3.46".
    EXPECT_EQ(image["FWHM"], "3.46");
    EXPECT_EQ(image["Eccentricity"], "0.500");
    // The fixture header has no such value, so this can only come from NINA.
    EXPECT_EQ(image["ADUMean"], 1000.5);
    EXPECT_EQ(image["ADUMin"], 12);
    EXPECT_TRUE(image["ADUMax"].is_null()) << "NINA's ADU values replace the header's even when absent";
    EXPECT_EQ(image["GuidingRMSArcSec"], 0.61);
    EXPECT_EQ(image["FocuserPosition"], 15000) << "the header's focuser position stays";
    // Replaces the header's 4.5; a negative temperature is a real reading.
    EXPECT_EQ(image["FocuserTemp"], -2.5);
    EXPECT_EQ(image["Airmass"], 1.234) << "a NINA airmass of 0 leaves the header's";
    EXPECT_EQ(image["RotatorPosition"], "181.5");
    // Passed on as NINA wrote it, not changed to the header's "West".
    EXPECT_EQ(image["PierSide"], "pierEast");
    EXPECT_EQ(json["weatherRecord"]["WindSpeed"], 4) << "NINA's wind speed is already in m/s";
    EXPECT_EQ(json["weatherRecord"]["Temperature"], 7.5);
    EXPECT_EQ(json["weatherRecord"]["WindGust"], 5) << "fields NINA lacks keep the header's";
    EXPECT_EQ(json["acquisitionMetaDataRecord"]["TargetName"], "Sombrero");
}

TEST_F(FixtureFrame, ANinaRecordWithoutStarsLeavesTheMeasuredOnes) {
    QFile images(m_folder.filePath(QStringLiteral("ImageMetaData.json")));
    ASSERT_TRUE(images.open(QIODevice::WriteOnly));
    // An HFR of 0 means NINA found no usable stars, so its star count of 5 is ignored along with
    // it. A focuser temperature of 0 is likewise taken as no reading. No weather file is present,
    // which must not stop the loading.
    images.write(R"([{"FilePath": "frame_0001.fits", "HFR": 0, "DetectedStars": 5, "FocuserTemp": 0}])");
    images.close();
    const NinaSessionFiles files = NinaSessionFiles::Load({m_folder.path()});
    // Copied by value, because the JSON returned by BuildJson ends with this statement.
    const Json image = BuildJson(&files)["imageMetaDataRecord"];
    EXPECT_EQ(image["HFR"], 2.35);
    EXPECT_EQ(image["HFRStDev"], 0.41);
    EXPECT_EQ(image["DetectedStars"], 1234);
    EXPECT_EQ(image["FocuserTemp"], 4.5);
    EXPECT_EQ(image["FWHM"], "3.14");
}

// ---- pieces ----

TEST_F(FixtureFrame, ChecksumHashesAtMostTheFirst51200Bytes) {
    // Below the limit, so all of its 10,000 bytes count.
    const QString small = m_folder.filePath(QStringLiteral("small.fits"));
    WriteFile(small.toStdString(), PatternBytes(10'000));
    const QString empty = m_folder.filePath(QStringLiteral("empty.fits"));
    WriteFile(empty.toStdString(), QByteArray());

    // The last 8,800 of the 60,000 bytes do not count, so two files that differ only there share a
    // checksum.
    EXPECT_EQ(Builder::CalculateFileChecksum(QString::fromStdString(m_result.Path)),
              QString::fromLatin1(kSha256OfFirst51200));
    EXPECT_EQ(Builder::CalculateFileChecksum(small), QString::fromLatin1(kSha256OfFirst10000));
    // An empty file gives no checksum, not the digest of zero bytes.
    EXPECT_EQ(Builder::CalculateFileChecksum(empty), std::nullopt);
    // A missing file, an empty path, an absent path and a folder all end in an empty result
    // without an exception.
    EXPECT_EQ(Builder::CalculateFileChecksum(m_folder.filePath(QStringLiteral("missing.fits"))), std::nullopt);
    EXPECT_EQ(Builder::CalculateFileChecksum(QString()), std::nullopt);
    EXPECT_EQ(Builder::CalculateFileChecksum(std::nullopt), std::nullopt);
    EXPECT_EQ(Builder::CalculateFileChecksum(m_folder.path()), std::nullopt) << "a folder";

    // A missing frame file still gives a line, without a checksum.
    QFile::remove(QString::fromStdString(m_result.Path));
    EXPECT_TRUE(BuildJson()["Checksum"].is_null());
}

struct LabelsCase {
    const char* Name;
    // Absent when no label text was given, which has to end in an empty list like a blank text.
    std::optional<QString> Text;
    QStringList Expected;
};

class Labels : public ::testing::TestWithParam<LabelsCase> {};

TEST_P(Labels, AreParsed) {
    EXPECT_EQ(Builder::ParseLabels(GetParam().Text), GetParam().Expected);
}

// Joins labels with commas as a user would type them: 3 gives "l0,l1,l2".
QString Numbered(int count) {
    QStringList pieces;
    for (int i = 0; i < count; ++i)
        pieces << QStringLiteral("l%1").arg(i);
    return pieces.join(QLatin1Char(','));
}

// The same labels as a finished list, so NumberedList(50) is exactly the start of Numbered(60).
QStringList NumberedList(int count) {
    QStringList pieces;
    for (int i = 0; i < count; ++i)
        pieces << QStringLiteral("l%1").arg(i);
    return pieces;
}

// Pieces are trimmed and empty ones dropped, and the first spelling of a repeated label stays: "
// a, B ,A,, c " gives a, B and c. Ignoring case covers letters such as "Ä" too. Of 60 labels the
// first 50 are kept, and a label of 150 letters is cut to 100 instead of being refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Labels,
    ::testing::Values(LabelsCase{"Absent", std::nullopt, {}}, LabelsCase{"Blank", QStringLiteral("  \t"), {}},
                      LabelsCase{"DuplicatesIgnoringCaseAndEmptyPieces",
                                 QStringLiteral(" a, B ,A,, c "),
                                 {QStringLiteral("a"), QStringLiteral("B"), QStringLiteral("c")}},
                      LabelsCase{"NonAsciiCase", QStringLiteral("Ärger,ärger"), {QStringLiteral("Ärger")}},
                      LabelsCase{"AtMostFifty", Numbered(60), NumberedList(50)},
                      LabelsCase{"CutTo100", QString(150, QLatin1Char('x')), {QString(100, QLatin1Char('x'))}}),
    [](const ::testing::TestParamInfo<LabelsCase>& info) { return std::string(info.param.Name); });

struct CoordinateCase {
    const char* Name;
    // Selects the function under test: ReformatRa when true, ReformatDec when false.
    bool Ra;
    const char* Text;
    const char* Expected;
};

class Coordinates : public ::testing::TestWithParam<CoordinateCase> {};

TEST_P(Coordinates, AreReformatted) {
    const QString text = QString::fromUtf8(GetParam().Text);
    EXPECT_EQ((GetParam().Ra ? Builder::ReformatRa(text) : Builder::ReformatDec(text)).toStdString(),
              GetParam().Expected);
}

// Right ascension in degrees is divided by 15 and wrapped: 375 is 15 past the circle, so 1 hour,
// and 359.9999999 rounds up to 24 hours, written as 00. Rounding carries on in declination too, so
// 10.99999999 gives "+11 00 00.0" and never 60 seconds. Texts with colons differ: right ascension
// keeps inner blanks and gains ".0", while declination trims its parts and adds no fraction.
// Anything else passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, Coordinates,
    ::testing::Values(CoordinateCase{"RaDegrees", true, "188.7375", "12 34 57.0"},
                      CoordinateCase{"RaNegative", true, "-15", "23 00 00.0"},
                      CoordinateCase{"RaFullCircleRoundsToZero", true, "359.9999999", "00 00 00.0"},
                      CoordinateCase{"RaOver360", true, "375", "01 00 00.0"},
                      CoordinateCase{"RaColonsUntrimmed", true, "12: 34:56", "12  34 56.0"},
                      CoordinateCase{"RaColonsWithFraction", true, "12:34:56.7", "12 34 56.7"},
                      CoordinateCase{"RaBlanksUnchanged", true, "12 34 56.7", "12 34 56.7"},
                      CoordinateCase{"RaFourPartsUnchanged", true, "1:2:3:4", "1:2:3:4"},
                      CoordinateCase{"DecNegative", false, "-5.1", "-05 06 00.0"},
                      CoordinateCase{"DecPositive", false, "45.5", "+45 30 00.0"},
                      CoordinateCase{"DecSecondsNeverSixty", false, "10.99999999", "+11 00 00.0"},
                      CoordinateCase{"DecColonsTrimmed", false, "-05 : 06 : 07", "-05 06 07"},
                      CoordinateCase{"DecColonsNoFractionAdded", false, "+05:06:07", "+05 06 07"},
                      CoordinateCase{"DecTextUnchanged", false, "north", "north"}),
    [](const ::testing::TestParamInfo<CoordinateCase>& info) { return std::string(info.param.Name); });

struct FixedCase {
    const char* Name;
    // The double nearest to the written number, which may lie slightly below it.
    double Value;
    int Decimals;
    const char* Expected;
};

class Fixed : public ::testing::TestWithParam<FixedCase> {};

TEST_P(Fixed, RoundsHalvesAwayFromZero) {
    // Compares the text, so zeros at the end count: 2 with two decimals must be "2.00".
    EXPECT_EQ(Builder::FormatFixed(GetParam().Value, GetParam().Decimals).toStdString(), GetParam().Expected);
}

// A carry may lengthen the number: 9.9995 with three decimals becomes "10.000". Negative halves
// move away from zero as well, so -1.25 gives "-1.3" and not "-1.2". 0.125 is stored exactly and
// is a true half, which "round half to even" would turn into "0.12".
INSTANTIATE_TEST_SUITE_P(
    Values, Fixed,
    ::testing::Values(FixedCase{"Whole", 2, 2, "2.00"}, FixedCase{"HalfUp", 0.125, 2, "0.13"},
                      // 2.675 and 1.005 are stored just below the half; their first 15 digits are the half.
                      FixedCase{"StoredBelowHalf", 2.675, 2, "2.68"}, FixedCase{"StoredBelowHalf2", 1.005, 2, "1.01"},
                      FixedCase{"Carry", 9.9995, 3, "10.000"}, FixedCase{"Tiny", 0.0004, 3, "0.000"},
                      FixedCase{"TinyHalf", 0.0005, 3, "0.001"}, FixedCase{"Zero", 0, 3, "0.000"},
                      FixedCase{"Negative", -1.25, 1, "-1.3"}, FixedCase{"Large", 123456.789, 2, "123456.79"}),
    [](const ::testing::TestParamInfo<FixedCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel
