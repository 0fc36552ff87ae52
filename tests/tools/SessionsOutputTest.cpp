/*
 * Runs the measuring driver in process with --sessions over a small folder of generated FITS
 * frames and compares what it prints, line by line, with the expected JSON. Night writes the
 * frames, and RunDriver() calls the driver and parses its output. Frame lines come first, then
 * session lines, then the "LeftOut" line, so with the eight frames of Night the indexes 8 and 9
 * are the two sessions. Further tests add a match file, good or bad, and try refused option pairs
 * and an empty folder.
 */
#include "tools/MeasureDriver.h"

#include "tests/support/FitsFixture.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;
using Json = nlohmann::ordered_json;

namespace {

// Texts and Lines hold the same output lines at the same indexes, once raw and once parsed. The
// raw form lets a test check spacing and spelling that parsing would lose.
struct Outcome {
    int ExitCode = -1;
    std::vector<Json> Lines;
    std::vector<std::string> Texts;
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
    for (std::string line; std::getline(lines, line);) {
        outcome.Texts.push_back(line);
        // Json::parse() throws on a line that is not JSON, and that fails the running test. Plain
        // messages therefore have to go to the error stream, not to the output.
        outcome.Lines.push_back(Json::parse(line));
    }
    return outcome;
}

// A small 16-bit light frame with the given header cards (values already in FITS form).
void WriteFrame(const std::string& path, const std::vector<std::pair<std::string, std::string>>& cards) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto all = ImageCards(16, {16, 12});
    for (const auto& [key, value] : cards)
        all.push_back(Card(key, value));
    // The number of pixels must fit the size given to ImageCards(): 16 * 12 = 192 values, all 100.
    WriteImage(path, all, std::vector<std::int16_t>(16 * 12, 100));
}

// The telescope goes through Quoted() while focal and pixel go in bare, because FITS puts text
// values in quotes and numbers not. Both rigs share one camera, so telescope, focal length and
// pixel size are what tells them apart.
std::vector<std::pair<std::string, std::string>> Rig(const char* telescope, const char* focal, const char* pixel) {
    return {{"TELESCOP", Quoted(telescope)}, {"INSTRUME", Quoted("ZWO ASI2600MM Pro")}, {"FOCALLEN", focal},
            {"XPIXSZ", pixel}};
}

// The left list is taken by value, so appending changes a copy and the shared site cards stay the
// same for the next frame. Chains group from the left: site + Rig(...) + extra gives site, rig and
// extra cards in that order.
std::vector<std::pair<std::string, std::string>> operator+(std::vector<std::pair<std::string, std::string>> a,
                                                            const std::vector<std::pair<std::string, std::string>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A night at one site: five M31 frames of one rig (the first of them without OBJECT, in a folder named after the
// target), one of another rig written "m31", a stacked frame and a dark.
struct Night {
    TempFolder Folder;
    std::string Path;

    Night() {
        Path = Folder.File("night");
        const auto site = std::vector<std::pair<std::string, std::string>>{
            {"OBSERVAT", Quoted("Backyard")}, {"SITELAT", "52.2297"}, {"SITELONG", "21.0122"}};
        WriteFrame(Path + "/M 31/a0.fits", site + Rig("Esprit 100", "550", "3.76") +
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"DATE-OBS", Quoted("2024-01-15T21:00:00")},
                                                   {"OBJCTRA", Quoted("00 42 44.3")},
                                                   {"OBJCTDEC", Quoted("+41 16 09")}});
        // Start times run from 21:01 to 21:04. The minute is pasted in as one digit, so the
        // pattern holds only up to 9.
        for (int i = 1; i < 5; ++i)
            WriteFrame(Path + "/M 31/a" + std::to_string(i) + ".fits",
                       site + Rig("Esprit 100", "550", "3.76") +
                           std::vector<std::pair<std::string, std::string>>{
                               {"OBJECT", Quoted("M 31")},
                               {"DATE-OBS", Quoted("2024-01-15T21:0" + std::to_string(i) + ":00")}});
        WriteFrame(Path + "/M 31/b0.fits", site + Rig("RedCat 51", "250", "4.63") +
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"OBJECT", Quoted("m31")}, {"DATE-OBS", Quoted("2024-01-15T22:00:00")}});
        // EXPTIME is in seconds: 1800 s is 30 minutes, over the 10 minutes named in the reason
        // expected for this frame.
        WriteFrame(Path + "/M 31/c0.fits", site + Rig("Esprit 100", "550", "3.76") +
                                               std::vector<std::pair<std::string, std::string>>{
                                                   {"OBJECT", Quoted("M31")}, {"EXPTIME", "1800"}});
        // The dark is expected to get a frame line, yet to appear neither in a session nor under
        // "LeftOut".
        WriteFrame(Path + "/M 31/d0.fits", site + std::vector<std::pair<std::string, std::string>>{
                                                      {"IMAGETYP", Quoted("Dark Frame")}});
    }
};

// The ordered JSON type keeps keys as they were read, so comparing this list checks the printed
// order as well as the names. The library's default type would sort them.
std::vector<std::string> Keys(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    return keys;
}

TEST(SessionsOutput, FrameLinesThenSessionsThenTheFramesLeftOut) {
    const Night night;
    const Outcome outcome = RunDriver({"--sessions", "--describe", "-r", night.Path});
    ASSERT_EQ(outcome.ExitCode, MeasureDriver::ExitOk) << outcome.Err;
    // Eight frame lines, two sessions (five Esprit frames, one RedCat frame) and the closing
    // "LeftOut" line.
    ASSERT_EQ(outcome.Lines.size(), 8u + 2u + 1u);

    // Frame lines in input order; the first frame's object is the row's guess from its folder.
    EXPECT_EQ(outcome.Lines[0]["Path"], night.Path + "/M 31/a0.fits");
    EXPECT_EQ(outcome.Lines[0]["Object"], "M31");
    // The frame line keeps the header's spelling with its space, while the session further down
    // reports the unified "M31".
    EXPECT_EQ(outcome.Lines[1]["Object"], "M 31");
    EXPECT_EQ(outcome.Lines[7]["Path"], night.Path + "/M 31/d0.fits");

    const Json& esprit = outcome.Lines[8];
    const Json& redcat = outcome.Lines[9];
    EXPECT_EQ(Keys(esprit), (std::vector<std::string>{"Key", "Target", "LocationName", "Site", "Latitude", "Longitude",
                                                      "Elevation", "GearIdentity", "GearLabel", "Variants", "MixedGear",
                                                      "ExcludedByDefault", "FirstDate", "Position", "Frames"}));
    EXPECT_EQ(esprit["Target"], "M31");
    EXPECT_EQ(esprit["LocationName"], "Backyard");
    EXPECT_EQ(esprit["Site"], "Backyard");
    EXPECT_EQ(esprit["Latitude"], 52.2297);
    EXPECT_EQ(esprit["Longitude"], 21.0122);
    // The literal is cut after \x1F where a digit follows, because a hex escape swallows every hex
    // digit behind it: "\x1F550" would be one oversized escape. Before "zwoasi" no cut is needed,
    // since z is not a hex digit.
    EXPECT_EQ(esprit["GearIdentity"], "esprit100\x1Fzwoasi2600mmpro\x1F" "550.00\x1F" "3.76\x1F" "1");
    EXPECT_EQ(esprit["Key"], "Backyard|M31|" + esprit["GearIdentity"].get<std::string>());
    EXPECT_EQ(esprit["GearLabel"], "Esprit 100 550mm ZWO ASI2600MM Pro");
    EXPECT_EQ(esprit["Variants"], 1);
    EXPECT_EQ(esprit["MixedGear"], false);
    // The guessed frame started a session of its own, which took the other four in when the names were unified:
    // the surviving session keeps its small-session flag.
    EXPECT_EQ(esprit["ExcludedByDefault"], true);
    EXPECT_EQ(esprit["FirstDate"], "2024-01-15T21:00:00");
    ASSERT_TRUE(esprit["Position"].is_array());
    // Only a0 has coordinates, so the session takes its position, in degrees, from that frame.
    // Right ascension: (42/60 + 44.3/3600) hours * 15 = 10.684583. Declination: 41 + 16/60 +
    // 9/3600 = 41.269167.
    EXPECT_NEAR(esprit["Position"][0].get<double>(), 10.684583, 1e-6);
    EXPECT_NEAR(esprit["Position"][1].get<double>(), 41.269167, 1e-6);
    EXPECT_EQ(esprit["Frames"].size(), 5u);

    EXPECT_EQ(redcat["Frames"], Json::array({night.Path + "/M 31/b0.fits"}));
    EXPECT_EQ(redcat["ExcludedByDefault"], true);
    // b0 has neither an OBJCTRA nor an OBJCTDEC card; the position is then printed as null.
    EXPECT_EQ(redcat["Position"], nullptr);

    // Compared as raw text, so spacing and key order count too. The path is pasted in without JSON
    // escaping, which works as long as it holds no quote or backslash.
    EXPECT_EQ(outcome.Texts.back(),
              "{\"LeftOut\":[{\"Path\":\"" + night.Path + "/M 31/c0.fits\",\"Reason\":\"exposure over 10 minutes\"}]}");
    EXPECT_EQ(outcome.Err, "vantorel-measure: 8 frames, 0 failed, 2 sessions, 1 left out\n");
}

TEST(SessionsOutput, MatchAddsRecordsFlagsRankingAndProject) {
    const Night night;
    // Written beside the night folder, not inside it, so the scan of night.Path does not meet it.
    const std::string matchFile = night.Folder.File("match.json");
    // Home lies about 8 km from the frames' site, Far more than 200 km, and Home comes second so
    // that taking the first entry would fail. The 553 mm record is 3 mm off the 550 of the frames.
    // A null sensorWidth and an unknown list must be accepted. Project 0 bears the target's very
    // name but is not the expected match; Andromeda is, through NGC 224, another catalogue number
    // of M31.
    WriteFile(matchFile, R"({
        "locations": [{"id": 1, "name": "Far", "latitude": 50.06, "longitude": 19.94},
                      {"id": 2, "name": "Home", "latitude": 52.3, "longitude": 21.0}],
        "equipments": [{"id": 5, "telescope": "RedCat 51", "camera": "ASI294MC", "focalLength": 250, "pixelSize": 4.63},
                       {"id": 6, "name": "Esprit rig", "focalLength": 553, "pixelSize": 3.76, "sensorWidth": null}],
        "projects": [{"id": 0, "name": "M31"}, {"id": 9, "name": "Andromeda", "targetName": "NGC 224"}],
        "unknown": {"ignored": true}
    })");
    const Outcome outcome = RunDriver({"--sessions", "--describe", "-r", "--match", matchFile, night.Path});
    ASSERT_EQ(outcome.ExitCode, MeasureDriver::ExitOk) << outcome.Err;
    ASSERT_EQ(outcome.Lines.size(), 11u);
    const Json& esprit = outcome.Lines[8];
    const std::vector<std::string> keys = Keys(esprit);
    // The first 15 keys are those of a session printed without --match, listed in the test above.
    // A key added there moves this offset.
    EXPECT_EQ(std::vector<std::string>(keys.begin() + 15, keys.end()),
              (std::vector<std::string>{"Location", "Equipment", "EquipmentAutoMatched", "NeedsConfirmation",
                                        "NeedsLocationCreate", "NeedsEquipmentCreate", "Ranking", "Project"}));
    EXPECT_EQ(esprit["Location"], "Home");
    EXPECT_EQ(esprit["Equipment"], "Esprit rig");
    EXPECT_EQ(esprit["EquipmentAutoMatched"], true);
    EXPECT_EQ(esprit["NeedsConfirmation"], false);
    EXPECT_EQ(esprit["NeedsLocationCreate"], false);
    EXPECT_EQ(esprit["NeedsEquipmentCreate"], false);
    // The reasons quote the record's own focal length, 553, not the 550 from the headers.
    EXPECT_EQ(esprit["Ranking"][0],
              Json::parse(R"({"Name":"Esprit rig","Score":7,"Quality":"Strong","Reasons":["553 mm","3.76 µm pixels"]})"));
    EXPECT_EQ(esprit["Ranking"][1]["Quality"], "Conflict");
    EXPECT_EQ(esprit["Project"], Json::parse(R"({"Name":"Andromeda","How":"NameKey","SeparationDeg":null})"));

    const Json& redcat = outcome.Lines[9];
    // Record 5 has no name, so its label is joined from telescope and camera. That camera is not
    // the one in the headers: it is missing from the reasons below, yet no confirmation is asked
    // for.
    EXPECT_EQ(redcat["Equipment"], "RedCat 51 \u00B7 ASI294MC");
    EXPECT_EQ(redcat["NeedsConfirmation"], false);
    EXPECT_EQ(redcat["Ranking"][0]["Reasons"], Json::parse(R"(["250 mm", "4.63 µm pixels", "RedCat 51"])"));
}

struct BadMatchCase {
    const char* Name;
    const char* Content; // nullptr: no file
};

class SessionsOutputBadMatch : public ::testing::TestWithParam<BadMatchCase> {};

TEST_P(SessionsOutputBadMatch, FailsWithAMessageBeforeMeasuring) {
    const Night night;
    const std::string matchFile = night.Folder.File("match.json");
    if (GetParam().Content)
        WriteFile(matchFile, GetParam().Content);
    const Outcome outcome = RunDriver({"--sessions", "--describe", "--match", matchFile, night.Path});
    EXPECT_EQ(outcome.ExitCode, MeasureDriver::ExitFailed);
    // Not even a frame line may come out, so the match file has to be checked before the first
    // frame is printed.
    EXPECT_TRUE(outcome.Lines.empty());
    EXPECT_NE(outcome.Err.find("match file"), std::string::npos) << outcome.Err;
}

// The cases break at different points: opening the file, parsing it, a field of the wrong type and
// a list of the wrong type. The names become part of the test names, so they must be unique and
// free of spaces.
INSTANTIATE_TEST_SUITE_P(Files, SessionsOutputBadMatch,
                         ::testing::Values(BadMatchCase{"Missing", nullptr}, BadMatchCase{"NotJson", "locations:"},
                                           BadMatchCase{"LatitudeNull", R"({"locations": [{"latitude": null}]})"},
                                           BadMatchCase{"ListIsAnObject", R"({"projects": {"id": 1}})"}),
                         [](const ::testing::TestParamInfo<BadMatchCase>& info) { return std::string(info.param.Name); });

TEST(SessionsOutput, MatchNeedsSessionsAndSessionsExcludePeek) {
    // The test creates neither x.json nor frame.fits, so a usage error here means that the options
    // are checked before a file is looked for.
    EXPECT_EQ(RunDriver({"--match", "x.json", "frame.fits"}).ExitCode, MeasureDriver::ExitUsage);
    EXPECT_EQ(RunDriver({"--sessions", "--peek", "frame.fits"}).ExitCode, MeasureDriver::ExitUsage);
}

TEST(SessionsOutput, NoFramesNoSessions) {
    TempFolder folder;
    std::filesystem::create_directories(folder.File("empty"));
    const Outcome outcome = RunDriver({"--sessions", folder.File("empty")});
    ASSERT_EQ(outcome.ExitCode, MeasureDriver::ExitOk) << outcome.Err;
    // The "LeftOut" line is printed even when there is nothing to list, so a reader of the output
    // can use it as the end of the sessions.
    ASSERT_EQ(outcome.Texts.size(), 1u);
    EXPECT_EQ(outcome.Texts[0], "{\"LeftOut\":[]}");
}

} // namespace
