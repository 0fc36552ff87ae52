/*
 * Checks what the driver prints with --upload-preview: after the session lines and the "LeftOut"
 * line comes one line per session, holding an upload record, a null or an error text. Night writes
 * FITS frames of two targets together with NINA records, and RunDriver() runs the driver in
 * process and parses its output. SessionKeys() and PreviewLines() split that output at the
 * "LeftOut" line, so that sessions and previews can be matched by key. A table of refused command
 * lines ends the set.
 */
#include "tools/MeasureDriver.h"

#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;
using Json = nlohmann::ordered_json;

namespace {

using Cards = std::vector<std::pair<std::string, std::string>>;

struct Outcome {
    int ExitCode = -1;
    std::vector<Json> Lines;
    std::string Err;
};

// Runs the driver in this process with the arguments after the program name.
Outcome RunDriver(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    Outcome outcome;
    outcome.ExitCode = MeasureDriver::Run(arguments, out, err, false);
    outcome.Err = err.str();
    std::istringstream lines(out.str());
    // Each output line has to be JSON on its own; otherwise Json::parse() throws and the test
    // fails.
    for (std::string line; std::getline(lines, line);)
        outcome.Lines.push_back(Json::parse(line));
    return outcome;
}

// A small, flat 16-bit light frame (no stars) with the given header cards.
void WriteFrame(const std::string& path, const Cards& cards) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto all = ImageCards(16, {16, 12});
    for (const auto& [key, value] : cards)
        all.push_back(Card(key, value));
    // Equal pixels leave nothing to detect as a star, so a test that wants an upload line from
    // these frames has to pass --describe.
    WriteImage(path, all, std::vector<std::int16_t>(16 * 12, 100));
}

void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the driver opens it. Binary mode keeps line ends as given.
    std::ofstream(path, std::ios::binary) << text;
}

// Two targets at one site with one rig: M 31 with pointing (its first frame by time, a1, has NINA records beside
// it), and M 42 whose frames lack a right ascension.
struct Night {
    TempFolder Folder;
    std::string Path;
    std::string Extra; // a folder of NINA records named by --nina only

    Night() {
        Path = Folder.File("night");
        // A sibling of the night folder, so a recursive scan of Path does not reach it.
        Extra = Folder.File("nina-elsewhere");
        const Cards rig = {{"TELESCOP", Quoted("Esprit 100")},
                           {"INSTRUME", Quoted("ZWO ASI2600MM Pro")},
                           {"FOCALLEN", "550"},
                           {"XPIXSZ", "3.76"},
                           {"SITELAT", "52.2297"},
                           {"SITELONG", "21.0122"}};
        for (int i = 1; i <= 2; ++i) {
            Cards cards = rig;
            cards.push_back({"OBJECT", Quoted("M 31")});
            cards.push_back({"DATE-OBS", Quoted("2024-01-15T21:0" + std::to_string(i) + ":00")});
            cards.push_back({"OBJCTRA", Quoted("00:42:44")});
            cards.push_back({"OBJCTDEC", Quoted("+41:16:09")});
            // Unlike the 4 in WeatherData.json, so that the test can tell which of the two values
            // reached the upload line.
            cards.push_back({"WINDSPD", "36"});
            WriteFrame(Path + "/M31/a" + std::to_string(i) + ".fits", cards);
        }
        Cards orion = rig;
        orion.push_back({"OBJECT", Quoted("M 42")});
        orion.push_back({"DATE-OBS", Quoted("2024-01-15T23:00:00")});
        WriteFrame(Path + "/M42/b1.fits", orion);

        // The folder in FilePath is not where the frame lies; file name and start time agree with
        // a1, and a2 has no record. The doubled backslashes are JSON escapes, as the raw string
        // passes them on unchanged.
        WriteText(Path + "/M31/ImageMetaData.json",
                  R"([{"FilePath": "C:\\NINA\\a1.fits", "ExposureStart": "2024-01-15T21:01:00", "HFR": 2.345,
                       "HFRStDev": 0.3, "DetectedStars": 321, "ADUMean": 812.5}])");
        WriteText(Extra + "/WeatherData.json", R"([{"ExposureStart": "2024-01-15T21:01:00", "WindSpeed": 4}])");
    }
};

// The preview lines: the lines after the "LeftOut" line.
std::vector<Json> PreviewLines(const Outcome& outcome) {
    std::vector<Json> preview;
    bool after = false;
    for (const Json& line : outcome.Lines) {
        if (after)
            preview.push_back(line);
        // Updated after the push above, so the "LeftOut" line itself stays out. If there is no
        // such line, the result is empty.
        after = after || line.contains("LeftOut");
    }
    return preview;
}

std::vector<std::string> SessionKeys(const Outcome& outcome) {
    std::vector<std::string> keys;
    for (const Json& line : outcome.Lines) {
        // Preview lines have a "Key" too, so the search must end where the sessions end.
        if (line.contains("LeftOut"))
            break;
        if (line.contains("Key") && line.contains("Frames"))
            keys.push_back(line["Key"]);
    }
    return keys;
}

TEST(UploadPreview, PrintsTheFirstUploadLineOfEachSessionAfterTheSessions) {
    Night night;
    const Outcome outcome = RunDriver({"--upload-preview", "--describe", "-r", "--labels", " deep sky, Ha ,DEEP SKY",
                                       "--nina", night.Extra, night.Path});
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Err;
    const auto preview = PreviewLines(outcome);
    const auto keys = SessionKeys(outcome);
    ASSERT_EQ(keys.size(), 2u) << "--upload-preview implies --sessions";
    ASSERT_EQ(preview.size(), 2u);
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(preview[i]["Key"], keys[i]) << "in the sessions' order";

    for (const Json& line : preview) {
        // The key holds the target in its unified form, "M42", not as the header's "M 42".
        if (line["Key"].get<std::string>().find("M42") != std::string::npos) {
            const Json expected = {{"Key", line["Key"]},
                                   {"Error", "FITS file has no RA/DEC, so it cannot be uploaded."}};
            // Comparing the dumps fixes the key order and rules out further keys, such as a "Line"
            // beside the "Error".
            EXPECT_EQ(line.dump(), expected.dump());
            continue;
        }
        ASSERT_TRUE(line.contains("Line")) << line.dump();
        const Json& upload = line["Line"];
        const Json& image = upload["imageMetaDataRecord"];
        // The local path is expected here, although the NINA record that supplies the next values
        // names a folder on drive C.
        EXPECT_EQ(image["FilePath"], night.Path + "/M31/a1.fits") << "the session's first frame";
        EXPECT_EQ(image["HFR"], 2.345) << "NINA's record beside the frames";
        EXPECT_EQ(image["DetectedStars"], 321);
        EXPECT_EQ(image["ADUMean"], 812.5);
        EXPECT_EQ(upload["weatherRecord"]["WindSpeed"], 4) << "NINA's weather from the --nina folder";
        EXPECT_EQ(upload["acquisitionMetaDataRecord"]["TargetName"], "M31") << "the session's target";
        // The card says 00:42:44; the upload form separates with spaces and gives the seconds one
        // decimal.
        EXPECT_EQ(upload["acquisitionMetaDataRecord"]["RACoordinates"], "00 42 44.0");
        EXPECT_EQ(upload["acquisitionMetaDataRecord"]["DECCoordinates"], "+41 16 09");
        // The option was " deep sky, Ha ,DEEP SKY": split at commas, trimmed and compared without
        // regard to case, its three items become two, and the first spelling is kept.
        EXPECT_EQ(upload["labels"], (Json{"deep sky", "Ha"}));
        EXPECT_EQ(upload["Checksum"].get<std::string>().size(), 64u);
    }
}

TEST(UploadPreview, ASessionWithoutUploadableFrameHasANullLine) {
    Night night;
    // Measured flat frames have no stars, so none of them can be uploaded; without labels the line has none.
    const Outcome outcome = RunDriver({"--upload-preview", "-r", night.Path + "/M31"});
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Err;
    const auto preview = PreviewLines(outcome);
    ASSERT_EQ(preview.size(), 1u);
    // A null "Line" stands for no uploadable frame, whereas missing coordinates give an "Error"
    // text. The 321 stars in the NINA record beside a1 do not make up for the stars that measuring
    // did not find.
    const Json expected = {{"Key", preview[0]["Key"]}, {"Line", nullptr}};
    EXPECT_EQ(preview[0].dump(), expected.dump());

    // The same folder without measuring does give a line, so the null above comes from the
    // measurement and not from the headers.
    const Outcome described = RunDriver({"--upload-preview", "--describe", "-r", night.Path + "/M31"});
    ASSERT_EQ(PreviewLines(described).size(), 1u);
    EXPECT_TRUE(PreviewLines(described)[0]["Line"]["labels"].is_null());
}

// The table is built before a temporary folder exists, so Arguments holds the word NIGHT where the
// path belongs, and the test replaces it in its own copy.
struct UsageCase {
    const char* Name;
    std::vector<std::string> Arguments;
    int ExitCode;
    const char* Message;
};

class UploadPreviewUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UploadPreviewUsage, IsRefusedBeforeMeasuring) {
    Night night;
    std::vector<std::string> arguments = GetParam().Arguments;
    for (std::string& argument : arguments)
        if (argument == "NIGHT")
            argument = night.Path;
    const Outcome outcome = RunDriver(arguments);
    EXPECT_EQ(outcome.ExitCode, GetParam().ExitCode);
    EXPECT_NE(outcome.Err.find(GetParam().Message), std::string::npos) << outcome.Err;
    EXPECT_TRUE(outcome.Lines.empty());
}

// Exit code 2 goes with option combinations that are refused, 1 with a valid combination whose
// folder cannot be read. Each message is only a part of the expected error text.
INSTANTIATE_TEST_SUITE_P(
    Cases, UploadPreviewUsage,
    ::testing::Values(UsageCase{"LabelsAlone", {"--labels", "a", "NIGHT"}, 2, "--labels needs --upload-preview"},
                      UsageCase{
                          "NinaAlone", {"--sessions", "--nina", "/tmp", "NIGHT"}, 2, "--nina needs --upload-preview"},
                      UsageCase{"PreviewWithPeek", {"--upload-preview", "--peek", "NIGHT"}, 2, "exclude each other"},
                      UsageCase{"MissingNinaFolder",
                                {"--upload-preview", "--nina", "/nonexistent/nina", "NIGHT"},
                                1,
                                "the NINA folder /nonexistent/nina is no readable folder"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.Name); });

} // namespace
