/*
 * Pins down how JSON from the service turns into records and how records turn back into JSON.
 * Tables of malformed documents must make Read throw, single tests fix what null, missing, unknown
 * and repeated keys mean, and a last group compares the written text character by character. Read
 * has three outcomes that callers must keep apart: a record, no record for a top-level null, and
 * InvalidDataException. The small computed members of the records, such as IsMosaic and
 * DisplayName, are checked in between on records that are read or filled by hand.
 */
#include "sessions/SyncJsonContext.h"
#include "sessions/ServiceRecords.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace vantorel;

namespace {

// ---- documents that fail as a whole ----

struct FailingDocument {
    // Becomes part of the GoogleTest test name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    // Hides the record type, so that rows for different records fit into one table.
    std::function<void(std::string_view)> read;
    const char* json;
};

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// FailingDocument. Without it a failing row would be shown as raw bytes instead of its JSON.
void PrintTo(const FailingDocument& c, std::ostream* os) {
    *os << c.json;
}

// Binds the record type into a plain callable. The result is discarded because these rows care
// only whether the read throws.
template <typename T>
std::function<void(std::string_view)> Reader() {
    return [](std::string_view json) { (void)SyncJsonContext::Read<T>(json); };
}

class SyncJsonFailureTest : public ::testing::TestWithParam<FailingDocument> {};

// One bad value anywhere spoils the whole read, so no half-filled record comes back. An exception
// of an unrelated type fails the test as well.
TEST_P(SyncJsonFailureTest, FailsTheWholeDocument) {
    EXPECT_THROW(GetParam().read(GetParam().json), InvalidDataException);
}

// The number rows sit one step outside the range: 9223372036854775808 is 2^63, 2147483648 is 2^31,
// and -2147483649 is one below the 32-bit minimum. Integers must also be written as integers, so
// 1.0 and 1e3 are refused although their values are whole. Nothing is converted between text and
// numbers, and null is refused for plain numbers, booleans, map counts and list elements. The
// truncated row closes its inner record but neither the list nor the outer object.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncJsonFailureTest,
    ::testing::Values(
        FailingDocument{"NullLatitude", Reader<LocationListResponse>(),
                        R"({"locations":[{"id":1,"name":"Home","latitude":null}]})"},
        FailingDocument{"FractionalCount", Reader<BulkUploadResponse>(), R"({"received":2.5})"},
        FailingDocument{"ExponentInteger", Reader<Location>(), R"({"id":1e3})"},
        FailingDocument{"PointInteger", Reader<Location>(), R"({"id":1.0})"},
        FailingDocument{"IntegerBeyond64Bits", Reader<Location>(), R"({"id":9223372036854775808})"},
        FailingDocument{"IntegerBeyond32Bits", Reader<BulkUploadResponse>(), R"({"staged":2147483648})"},
        FailingDocument{"IntegerBelow32Bits", Reader<BulkUploadFailure>(), R"({"index":-2147483649})"},
        FailingDocument{"IntegerAsText", Reader<Location>(), R"({"id":"7"})"},
        FailingDocument{"NumberAsText", Reader<NominatimPlace>(), R"({"lat":52.2})"},
        FailingDocument{"PlaceListThatIsAnObject", Reader<QList<NominatimPlace>>(), R"({"lat":"52.2"})"},
        FailingDocument{"RecordThatIsAList", Reader<Location>(), R"([{"id":1}])"},
        FailingDocument{"NullBoolean", Reader<ProjectListResponse>(), R"({"success":null})"},
        FailingDocument{"NumberForBoolean", Reader<ProjectListResponse>(), R"({"success":1})"},
        FailingDocument{"NullPlainNumber", Reader<StagingProgressResponse>(), R"({"total":null})"},
        FailingDocument{"LowerCaseNaN", Reader<Location>(), R"({"latitude":"nan"})"},
        FailingDocument{"NumberInText", Reader<Location>(), R"({"latitude":"52.1"})"},
        FailingDocument{"NaNTextForNullAsZeroField", Reader<Equipment>(), R"({"focalLength":"NaN"})"},
        FailingDocument{"TextForNullAsZeroField", Reader<Equipment>(), R"({"pixelSize":"3.76"})"},
        FailingDocument{"BadDateTime", Reader<TokenExchangeResponse>(), R"({"expiresAt":"next week"})"},
        FailingDocument{"DateTimeAsNumber", Reader<TokenExchangeResponse>(), R"({"expiresAt":1700000000})"},
        FailingDocument{"FractionalCountInMap", Reader<StagingProgressResponse>(), R"({"counts":{"pending":1.5}})"},
        FailingDocument{"NullCountInMap", Reader<StagingProgressResponse>(), R"({"counts":{"pending":null}})"},
        FailingDocument{"NullIdInList", Reader<Project>(), R"({"panelIds":[1,null]})"},
        FailingDocument{"NullRecordInList", Reader<EquipmentListResponse>(), R"({"equipments":[{"id":1},null]})"},
        FailingDocument{"BadNestedFailure", Reader<BulkUploadResponse>(), R"({"failures":[{"index":"3"}]})"},
        FailingDocument{"Comment", Reader<Location>(), "{\"id\":1 /* home */}"},
        FailingDocument{"TrailingComma", Reader<Location>(), R"({"id":1,})"},
        FailingDocument{"Truncated", Reader<LocationListResponse>(), R"({"locations":[{"id":1})"},
        FailingDocument{"Empty", Reader<Location>(), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The message must carry the path through the nested records. List positions count from zero, so
// the null in the second location is reported as locations[1].latitude.
TEST(SyncJsonContext, AFailureNamesTheOffendingPlace) {
    try {
        (void)SyncJsonContext::Read<LocationListResponse>(R"({"locations":[{"id":1},{"id":2,"latitude":null}]})");
        // Without this line a read that wrongly succeeds would skip the handler and let the test
        // pass.
        FAIL() << "the read should have failed";
    } catch (const InvalidDataException& error) {
        // Searches for the path only, so the wording around it may change freely.
        EXPECT_NE(std::string(error.what()).find("locations[1].latitude"), std::string::npos) << error.what();
    }
}

// ---- reading ----

TEST(SyncJsonContext, NullEquipmentMeasuresReadAsZero) {
    // These four measures take null as zero, whereas a null latitude fails the read. The leniency
    // covers null alone: the failure table refuses text for the same kind of field, even "NaN".
    // The name is optional, so its null means absent.
    const auto equipment = SyncJsonContext::Read<Equipment>(
        R"({"id":4,"focalLength":null,"pixelSize":null,"sensorWidth":null,"sensorHeight":null,"name":null})");
    // Read gives an empty result for a top-level null, so the tests assert that a record is there
    // before they look inside it.
    ASSERT_TRUE(equipment);
    EXPECT_EQ(equipment->Id, 4);
    EXPECT_EQ(equipment->FocalLength, 0);
    EXPECT_EQ(equipment->PixelSize, 0);
    EXPECT_EQ(equipment->SensorWidth, 0);
    EXPECT_EQ(equipment->SensorHeight, 0);
    EXPECT_FALSE(equipment->Name);
}

// A null list and a list without elements look the same to callers, so they can loop without a
// check. A missing key leaves the field at its default, here false for Success.
TEST(SyncJsonContext, NullListIsEmptyAndMissingSuccessIsFalse) {
    const auto none = SyncJsonContext::Read<LocationListResponse>(R"({"success":true,"locations":null})");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->Success);
    EXPECT_TRUE(none->Locations.isEmpty());

    const auto list = SyncJsonContext::Read<LocationListResponse>(
        R"({"locations":[{"id":1,"name":"Backyard","latitude":52.25,"longitude":-21.5,"altitude":110},{"id":2}]})");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->Success);
    // Has to be an assertion that ends the test, because the lines below index into the list.
    ASSERT_EQ(list->Locations.size(), 2);
    EXPECT_EQ(list->Locations[0].Name, "Backyard");
    EXPECT_EQ(list->Locations[0].Latitude, 52.25);
    EXPECT_EQ(list->Locations[0].Longitude, -21.5);
    EXPECT_EQ(list->Locations[0].Altitude, 110);
    // The two missing texts differ: Description is optional and stays absent, while Name below is
    // a plain text and stays empty.
    EXPECT_FALSE(list->Locations[0].Description);
    EXPECT_EQ(list->Locations[1].Id, 2);
    EXPECT_TRUE(list->Locations[1].Name.isEmpty());
}

// "Success" does not match the key "success", so the flag keeps its default false. IsNew is
// computed from the record and is not read, so its value is skipped whole, including the null
// nested inside. "Name" is likewise just an unknown key beside "name".
TEST(SyncJsonContext, KeysAreCaseSensitiveAndUnknownOrComputedKeysAreSkipped) {
    const auto list = SyncJsonContext::Read<ProjectListResponse>(
        R"({"Success":true,"projects":[{"id":0,"IsNew":{"deep":[1,{"x":null}]},"Name":"ignored","name":"Veil",
            "extra":[true,"x",null]}]})");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->Success);
    ASSERT_EQ(list->Projects.size(), 1);
    EXPECT_EQ(list->Projects[0].Name, "Veil");
}

// A reader that recursed once per bracket could exhaust the stack at this depth. The three reads
// cover a balanced value under an unknown key, which is skipped so that id 3 survives, the same
// value where text is expected, and brackets that never close where an integer is expected. The
// last two must end in the ordinary exception.
TEST(SyncJsonContext, DeeplyNestedValuesAreSkippedOrRefusedWithoutCrashing) {
    const int depth = 200000;
    const std::string nested = std::string(depth, '[') + std::string(depth, ']');
    const auto location = SyncJsonContext::Read<Location>(R"({"id":3,"extra":)" + nested + "}");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->Id, 3);
    EXPECT_THROW((void)SyncJsonContext::Read<Location>(R"({"name":)" + nested + "}"), InvalidDataException);
    EXPECT_THROW((void)SyncJsonContext::Read<Location>(R"({"id":)" + std::string(depth, '[')), InvalidDataException);
}

// A repeated key is not an error: the second value overwrites the first, even with another key
// between them.
TEST(SyncJsonContext, TheLaterOfTwoEqualKeysWins) {
    const auto location = SyncJsonContext::Read<Location>(R"({"name":"first","id":1,"name":"second"})");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->Name, "second");
}

// Holds for single records and for lists alike, and blanks around the null do not matter.
TEST(SyncJsonContext, TopLevelNullIsNoRecordRatherThanAFailure) {
    EXPECT_FALSE(SyncJsonContext::Read<Location>("null"));
    EXPECT_FALSE(SyncJsonContext::Read<QList<NominatimPlace>>(" null "));
}

// An optional text has two distinct empty-looking states: null leaves it absent, while "" makes it
// present with no characters. A plain text folds both into empty.
TEST(SyncJsonContext, NullTextIsEmptyAndNullOptionalTextIsAbsent) {
    const auto location = SyncJsonContext::Read<Location>(R"({"name":null,"description":null})");
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->Name.isEmpty());
    EXPECT_FALSE(location->Description);
    const auto described = SyncJsonContext::Read<Location>(R"({"description":""})");
    ASSERT_TRUE(described->Description);
    EXPECT_TRUE(described->Description->isEmpty());
}

// JSON has no number tokens for these values, so they travel as quoted names. The spelling is
// exact, and "nan" is among the failing documents. NaN never equals itself, hence the isnan check
// instead of a comparison.
TEST(SyncJsonContext, FloatsTakeTheThreeNonFiniteNames) {
    const auto project =
        SyncJsonContext::Read<Project>(R"({"ra":"NaN","dec":"-Infinity","totalExposureTime":"Infinity"})");
    ASSERT_TRUE(project);
    EXPECT_TRUE(std::isnan(*project->Ra));
    EXPECT_EQ(*project->Dec, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(*project->TotalExposureTime, std::numeric_limits<double>::infinity());
}

// The last values that still fit; the failure table holds values just beyond such limits. A whole
// number such as 12 is also accepted for a floating-point field.
TEST(SyncJsonContext, IntegersReachTheEndsOfTheirRange) {
    const auto location = SyncJsonContext::Read<Location>(R"({"id":-9223372036854775808,"latitude":12})");
    EXPECT_EQ(location->Id, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(location->Latitude, 12.0);
    const auto answer = SyncJsonContext::Read<BulkUploadResponse>(R"({"received":2147483647,"failed":-2147483648})");
    EXPECT_EQ(answer->Received, 2147483647);
    EXPECT_EQ(answer->Failed, std::numeric_limits<std::int32_t>::min());
}

// Failures is an optional list, so null leaves it absent. That differs from Locations, where null
// gives an empty list, and callers must check Failures before using it.
TEST(SyncJsonContext, ReadsABulkUploadAnswerWithItsFailures) {
    const auto answer = SyncJsonContext::Read<BulkUploadResponse>(
        R"({"success":true,"batchId":"b-17","received":3,"staged":2,"failed":1,
            "failures":[{"index":2,"error":"duplicate","message":"Frame already uploaded"}],"error":null})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->BatchId, QString("b-17"));
    ASSERT_TRUE(answer->Failures);
    ASSERT_EQ(answer->Failures->size(), 1);
    EXPECT_EQ(answer->Failures->at(0).Index, 2);
    EXPECT_EQ(answer->Failures->at(0).Message, QString("Frame already uploaded"));
    EXPECT_FALSE(answer->Error);
    EXPECT_FALSE(SyncJsonContext::Read<BulkUploadResponse>(R"({"failures":null})")->Failures);
}

// The fraction is passed to FromParts in steps of 100 nanoseconds, so the half second in "30.5Z"
// becomes 5'000'000. The trailing Z gives the value its UTC kind.
TEST(SyncJsonContext, ReadsTheTokenExchangeAnswer) {
    const auto answer = SyncJsonContext::Read<TokenExchangeResponse>(
        R"({"apiToken":"abc","userId":42,"username":"ann","email":null,"expiresAt":"2026-03-01T12:30:00.5Z"})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ApiToken, QString("abc"));
    EXPECT_EQ(answer->UserId, 42);
    EXPECT_FALSE(answer->Email);
    EXPECT_EQ(answer->ExpiresAt, DateTime::FromParts(2026, 3, 1, 12, 30, 0, 5'000'000, DateTimeKind::Utc));
}

// Latitude and longitude stay text in this record, and turning them into numbers is left to the
// user of the record. The empty second object still yields an entry, with empty texts, so a place
// in the list does not guarantee coordinates.
TEST(SyncJsonContext, ReadsThePlaceSearchAnswerAsText) {
    const auto places = SyncJsonContext::Read<QList<NominatimPlace>>(
        R"([{"lat":"52.2297","lon":"21.0122","display_name":"Warszawa, Polska","importance":0.8},{}])");
    ASSERT_TRUE(places);
    ASSERT_EQ(places->size(), 2);
    EXPECT_EQ(places->at(0).Lat, "52.2297");
    EXPECT_EQ(places->at(0).DisplayName, QString::fromUtf8("Warszawa, Polska"));
    EXPECT_TRUE(places->at(1).Lon.isEmpty());
}

TEST(SyncJsonContext, TextsKeepNonAsciiCharacters) {
    const auto location = SyncJsonContext::Read<Location>("{\"name\":\"Wie\xC5\x9B \\u00B7 \\ud83d\\udd2d\"}");
    ASSERT_TRUE(location);
    EXPECT_EQ(location->Name, QString::fromUtf8("Wie\xC5\x9B \xC2\xB7 \xF0\x9F\x94\xAD"));
}

// ---- progress counts ----

TEST(StagingProgressResponse, CountsAreReadUnderExactKeys) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the count would come back as
    // another number if it were read through floating point. "Failed" with a capital is a
    // different key from the one Failed() looks up, so that count is 0, just like the missing
    // "processing".
    const auto answer = SyncJsonContext::Read<StagingProgressResponse>(
        R"({"success":true,"total":5,"counts":{"pending":3,"Failed":2,"completed":9007199254740993}})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Total, 5);
    EXPECT_EQ(answer->Pending(), 3);
    EXPECT_EQ(answer->Failed(), 0);
    EXPECT_EQ(answer->Processing(), 0);
    EXPECT_EQ(answer->Completed(), 9007199254740993);

    // With no counts at all the map is absent, and the four accessors must still answer 0 instead
    // of reaching into it.
    const auto bare = SyncJsonContext::Read<StagingProgressResponse>(R"({"success":true})");
    EXPECT_FALSE(bare->Counts);
    EXPECT_EQ(bare->Pending() + bare->Processing() + bare->Completed() + bare->Failed(), 0);
}

// ---- projects ----

struct MosaicCase {
    const char* name;
    const char* json;
    bool isMosaic;
    int panels;
};

void PrintTo(const MosaicCase& c, std::ostream* os) {
    *os << c.json;
}

class ProjectMosaicTest : public ::testing::TestWithParam<MosaicCase> {};

// One panel is enough to make a mosaic. An empty, null or missing panel list gives false, and the
// ids under "mosaicIds" play no part in the decision.
TEST_P(ProjectMosaicTest, IsAMosaicWhenItHasPanels) {
    const auto project = SyncJsonContext::Read<Project>(GetParam().json);
    ASSERT_TRUE(project);
    EXPECT_EQ(project->IsMosaic(), GetParam().isMosaic);
    EXPECT_EQ(project->PanelIds.size(), GetParam().panels);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProjectMosaicTest,
                         ::testing::Values(MosaicCase{"EmptyPanels", R"({"panelIds":[]})", false, 0},
                                           MosaicCase{"OnePanel", R"({"panelIds":[7]})", true, 1},
                                           MosaicCase{"NullPanels", R"({"panelIds":null})", false, 0},
                                           MosaicCase{"NoPanelKey", R"({"mosaicIds":[3,4]})", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh record has id 0, which is what marks it as new; any service id such as 12 ends that. The
// suffix depends on Collaboration alone, not on the id.
TEST(Project, SharedProjectsSayShareAndIdZeroIsNew) {
    Project project;
    project.Name = "Cygnus mosaic";
    EXPECT_EQ(project.ToString(), "Cygnus mosaic");
    EXPECT_TRUE(project.IsNew());
    project.Collaboration = true;
    project.Id = 12;
    EXPECT_EQ(project.ToString(), "Cygnus mosaic (shared)");
    EXPECT_FALSE(project.IsNew());
}

// Comparing addresses proves that both calls return the same object and not equal copies, so a
// caller may recognise the placeholder by its address.
TEST(Project, TheNewProjectPlaceholderIsOneSharedRecord) {
    const Project& placeholder = Project::NewProject();
    EXPECT_EQ(&placeholder, &Project::NewProject());
    EXPECT_EQ(placeholder.Name, "+ New project");
    EXPECT_TRUE(placeholder.IsNew());
    EXPECT_FALSE(placeholder.Collaboration);
    EXPECT_TRUE(placeholder.PanelIds.isEmpty());
}

// ---- equipment display name ----

struct DisplayNameCase {
    const char* name;
    std::optional<QString> equipmentName;
    std::optional<QString> telescope;
    std::optional<QString> camera;
    QString expected;
};

void PrintTo(const DisplayNameCase& c, std::ostream* os) {
    *os << c.name;
}

class EquipmentDisplayNameTest : public ::testing::TestWithParam<DisplayNameCase> {};

// ToString must give the same text as DisplayName, so both are held to one expectation.
TEST_P(EquipmentDisplayNameTest, ShowsNameOrTelescopeAndCamera) {
    Equipment equipment;
    equipment.Name = GetParam().equipmentName;
    equipment.Telescope = GetParam().telescope;
    equipment.Camera = GetParam().camera;
    EXPECT_EQ(equipment.DisplayName(), GetParam().expected);
    EXPECT_EQ(equipment.ToString(), GetParam().expected);
}

// A name that is not blank wins outright. Otherwise the parts that are not blank are joined by a
// middle dot with a blank on each side. Trimming serves only to decide whether a part is blank, so
// " Esprit " keeps its own blanks and two of them stand before the dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, EquipmentDisplayNameTest,
    ::testing::Values(
        DisplayNameCase{"NameWins", QString("Travel rig"), QString("RedCat 51"), QString("ASI2600MC"), "Travel rig"},
        DisplayNameCase{"BlankNameTelescopeAlone", QString("  "), QString("RedCat 51"), std::nullopt, "RedCat 51"},
        DisplayNameCase{"TelescopeAndCamera", std::nullopt, QString("RedCat 51"), QString("ASI2600MC"),
                        QString::fromUtf8("RedCat 51 \xC2\xB7 ASI2600MC")},
        DisplayNameCase{"CameraAlone", std::nullopt, QString("\t"), QString("ASI2600MC"), "ASI2600MC"},
        DisplayNameCase{"PartsStayUntrimmed", std::nullopt, QString(" Esprit "), QString("QHY268M "),
                        QString::fromUtf8(" Esprit  \xC2\xB7 QHY268M ")},
        DisplayNameCase{"NothingGivesEmpty", std::nullopt, std::nullopt, std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writing ----

struct WrittenCase {
    const char* name;
    // Runs inside the test body, so each row builds its record and writes it only when its test
    // runs.
    std::function<std::string()> write;
    const char* expected;
};

void PrintTo(const WrittenCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncJsonWriteTest : public ::testing::TestWithParam<WrittenCase> {};

// The comparison is exact, so a reordered field, an added blank or a different number format
// breaks it.
TEST_P(SyncJsonWriteTest, WritesCompactJsonInFieldOrder) {
    EXPECT_EQ(GetParam().write(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SyncJsonWriteTest,
    ::testing::Values(
        WrittenCase{"DefaultLocationRequest", [] { return SyncJsonContext::Write(CreateLocationRequest{}); },
                    R"({"name":"","description":"","latitude":0,"longitude":0,"altitude":0})"},
        WrittenCase{
            "LocationRequest",
            [] {
                CreateLocationRequest request;
                request.Name = QString::fromUtf8("Ogr\xC3\xB3"
                                                 "d & balkon");
                request.Latitude = 52.1;
                request.Longitude = -0.000123;
                // Large values switch to exponent form, 1E+16, while -0.000123 keeps its plain
                // decimals.
                request.Altitude = 1e16;
                return SyncJsonContext::Write(request);
            },
            R"({"name":"Ogr\u00F3d \u0026 balkon","description":"","latitude":52.1,"longitude":-0.000123,"altitude":1E+16})"},
        WrittenCase{"EquipmentRequestWithoutNameOrWidth",
                    [] {
                        // Name and SensorWidth are left unset, and their keys are then missing
                        // from the output altogether instead of being written as null.
                        CreateEquipmentRequest request;
                        request.Telescope = "RedCat 51";
                        request.Camera = "ASI2600MC";
                        request.TelescopeFocalLength = 250;
                        request.PixelSize = 3.76;
                        return SyncJsonContext::Write(request);
                    },
                    R"({"telescope":"RedCat 51","camera":"ASI2600MC","telescopeFocalLength":250,"pixelSize":3.76})"},
        WrittenCase{
            "EquipmentRequestWithNameAndWidth",
            [] {
                CreateEquipmentRequest request;
                // Assigning even a null QString makes the optional name present, so the key is
                // written with an empty text.
                request.Name = QString();
                request.SensorWidth = 23.49248;
                return SyncJsonContext::Write(request);
            },
            R"({"name":"","telescope":"","camera":"","telescopeFocalLength":0,"pixelSize":0,"sensorWidth":23.49248})"},
        WrittenCase{"TokenRequestWritesAbsentInstallIdAsNull",
                    [] {
                        // Here an absent value is written as null, unlike the equipment request,
                        // which drops the key. The device name comes from the record's default.
                        TokenExchangeRequest request;
                        request.Token = "t0k";
                        return SyncJsonContext::Write(request);
                    },
                    R"({"token":"t0k","deviceName":"Vantorel app","installId":null})"},
        WrittenCase{
            "NonFiniteFloatsAsNames",
            [] {
                // Covers the writing side of the non-finite names, and shows that unset optional
                // fields become null while an unset list becomes []. The computed members, IsNew
                // and IsMosaic, do not appear.
                Project project;
                project.Ra = std::numeric_limits<double>::quiet_NaN();
                project.Dec = -std::numeric_limits<double>::infinity();
                project.PanelIds = {1, 2};
                return SyncJsonContext::Write(project);
            },
            R"({"id":0,"name":"","targetName":null,"ra":"NaN","dec":"-Infinity","locationId":null,"equipmentId":null,"status":null,"collaboration":false,"owned":false,"totalExposureTime":null,"mosaicIds":[],"panelIds":[1,2],"frameCount":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SyncJsonContext, EveryRecordReadsBackWhatItWrote) {
    StagingProgressResponse progress;
    progress.BatchId = "b1";
    progress.Total = 9;
    progress.Counts = QMap<QString, std::int64_t>{{"pending", 4}, {"failed", 1}};
    const auto back = SyncJsonContext::Read<StagingProgressResponse>(SyncJsonContext::Write(progress));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Counts, progress.Counts);
    EXPECT_EQ(back->BatchId, progress.BatchId);

    TokenExchangeResponse token;
    // The final 6 is six steps of 100 nanoseconds, so the written text must keep all seven
    // fractional digits for the times to match.
    token.ExpiresAt = DateTime::FromParts(2026, 1, 2, 3, 4, 5, 6, DateTimeKind::Utc);
    EXPECT_EQ(SyncJsonContext::Read<TokenExchangeResponse>(SyncJsonContext::Write(token))->ExpiresAt, token.ExpiresAt);

    Equipment equipment;
    equipment.Name = "Rig";
    // The sum is 0.30000000000000004, so output rounded to fifteen digits would read back as 0.3
    // and fail the exact comparison below.
    equipment.FocalLength = 0.1 + 0.2; // shortest round trip keeps every bit
    const auto equipmentBack = SyncJsonContext::Read<Equipment>(SyncJsonContext::Write(equipment));
    EXPECT_EQ(equipmentBack->FocalLength, equipment.FocalLength);
    EXPECT_EQ(equipmentBack->Name, equipment.Name);
    EXPECT_FALSE(equipmentBack->Mount);
}

} // namespace
