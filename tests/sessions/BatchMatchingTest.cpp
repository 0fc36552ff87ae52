/*
 * Checks how frames are matched to equipment, locations and projects, mostly through tables of
 * cases that each feed one parameterised test. Header text is turned into a GearSignature and
 * scored against hand-built records, and later tests build on those scores to pick a record, rank
 * a list and set flags on a BatchGroup. Locations and projects are tested the same way, with
 * coordinates and names in place of gear. The constants shared between cases are never modified.
 * The one piece of global state that is switched is Qt's default locale, which a single test
 * changes and sets again before its checks.
 */
#include "sessions/BatchEquipmentMatch.h"
#include "sessions/BatchGroupMatcher.h"
#include "sessions/ProjectMatcher.h"

#include "PinnedCulture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

using Header = std::vector<std::pair<std::string, std::string>>;

// Values stay as header text, so the parsing in FromHeader is part of every test that uses this
// helper. An empty list produces a signature built from an empty header, which is how the cases
// without any gear facts are made.
GearSignature Signature(const Header& entries) {
    HeaderDictionary header;
    for (const auto& [key, value] : entries)
        header.Set(key, value);
    return GearSignature::FromHeader(header);
}

// A null name or a zero number stands for a detail the record does not have. Such a detail earns
// no points and costs none: in SensorWidthMismatch the frames give a pixel size but the record has
// 0, and the score is the sensor's -4 alone.
Equipment MakeEquipment(std::int64_t id, const char* telescope, const char* camera, double focal, double pixel,
                        double sensorWidth = 0) {
    Equipment equipment;
    equipment.Id = id;
    if (telescope)
        equipment.Telescope = QString::fromUtf8(telescope);
    if (camera)
        equipment.Camera = QString::fromUtf8(camera);
    equipment.FocalLength = focal;
    equipment.PixelSize = pixel;
    equipment.SensorWidth = sensorWidth;
    return equipment;
}

// Passing 0 for both coordinates makes a location without a reported position, because
// LocationReported(0, 0) is false.
Location MakeLocation(std::int64_t id, const char* name, double latitude, double longitude) {
    Location location;
    location.Id = id;
    location.Name = QString::fromUtf8(name);
    location.Latitude = latitude;
    location.Longitude = longitude;
    return location;
}

// A point `km` kilometres due north of (latitude, longitude).
double NorthBy(double latitude, double km) {
    // Divides the distance by the Earth radius (12742 / 2 = 6371 km) to get radians, then by the
    // radians in one degree. For example, 50 km becomes about 0.4497 degrees. The radius has to
    // agree with the one behind EarthDistanceKm, since a test below expects 50 km back to within
    // 1e-9.
    return latitude + km / (12742.0 / 2) / 0.017453292519943295;
}

// ---- equipment scores ----

struct ScoreCase {
    // Becomes the last part of the generated test name, so it must be unique within its table and
    // hold only letters, digits and underscores, as GoogleTest requires.
    const char* Name;
    // XPIXSZ is read together with XBINNING: 7.52 at bin 2 matches a record of 3.76, because 7.52
    // / 2 = 3.76.
    Header Frames;
    Equipment Record;
    int Score;
    // One contradicted fact is enough for Conflict, even when another fact agrees. Without a
    // contradiction, the table has 7 points and above as Strong and 2 to 5 points as Possible.
    MatchQuality Quality;
    // Compared as a whole list, so both wording and order matter: focal length, pixel size, then
    // sensor width or the names, with the telescope before the camera. Agreements quote the
    // record's value, while contradictions also add what the frames say.
    QStringList Reasons;
    // GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
    // parameter. Without it, a failure would show the struct as raw bytes.
    friend void PrintTo(const ScoreCase& c, std::ostream* os) { *os << c.Name; }
};

// Kept apart from the plain ScoreEquipment suite below, because GoogleTest does not allow TEST and
// TEST_P to share one suite name.
class ScoreEquipmentTest : public ::testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreEquipmentTest, PointsAndReasons) {
    const ScoreCase& c = GetParam();
    const EquipmentMatchResult result = BatchEquipmentMatch::ScoreEquipment(Signature(c.Frames), c.Record);
    EXPECT_EQ(result.Score, c.Score);
    EXPECT_EQ(MatchQualityName(result.Quality), MatchQualityName(c.Quality));
    EXPECT_EQ(result.Reasons, c.Reasons);
    // The result carries the record it was scored for, which RankEquipment's callers depend on to
    // tell the sorted entries apart.
    EXPECT_EQ(result.Equipment.Id, c.Record.Id);
}

// Holds a focal length and a pixel size but no names, so a record that agrees on both reaches 4 +
// 3 = 7 points.
const Header Esprit = {{"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}};

INSTANTIATE_TEST_SUITE_P(
    Records, ScoreEquipmentTest,
    ::testing::Values(
        ScoreCase{"FocalAndPixel", Esprit, MakeEquipment(1, nullptr, nullptr, 553, 3.76), 7, MatchQuality::Strong,
                  {"553 mm", "3.76 \u00B5m pixels"}},
        ScoreCase{"FocalWithinTwoPercentOfTheRecord", {{"FOCALLEN", "550"}}, MakeEquipment(1, nullptr, nullptr, 561, 0),
                  4, MatchQuality::Possible, {"561 mm"}},
        ScoreCase{"FocalThreePercentOff", Esprit, MakeEquipment(1, nullptr, nullptr, 567, 3.76), -5,
                  MatchQuality::Conflict, {"567 mm, frames say 550 mm", "3.76 \u00B5m pixels"}},
        ScoreCase{"PixelWithinOnePercent", {{"XPIXSZ", "3.76"}}, MakeEquipment(1, nullptr, nullptr, 0, 3.79), 3,
                  MatchQuality::Possible, {"3.79 \u00B5m pixels"}},
        ScoreCase{"PixelJustOverOnePercent", {{"XPIXSZ", "3.76"}}, MakeEquipment(1, nullptr, nullptr, 0, 3.80), -6,
                  MatchQuality::Conflict, {"3.80 \u00B5m pixels, frames say 3.76 \u00B5m"}},
        ScoreCase{"FocalJustOverTwoPercent", {{"FOCALLEN", "550"}}, MakeEquipment(1, nullptr, nullptr, 539, 0), -8,
                  MatchQuality::Conflict, {"539 mm, frames say 550 mm"}},
        ScoreCase{"BinnedPitchMatches",
                  {{"XPIXSZ", "7.52"}, {"XBINNING", "2"}},
                  MakeEquipment(1, nullptr, nullptr, 0, 3.76),
                  3,
                  MatchQuality::Possible,
                  {"3.76 \u00B5m pixels (bin 2)"}},
        ScoreCase{"PixelMismatch",
                  {{"XPIXSZ", "3.76"}, {"XBINNING", "2"}},
                  MakeEquipment(1, nullptr, nullptr, 0, 4.63),
                  -6,
                  MatchQuality::Conflict,
                  {"4.63 \u00B5m pixels, frames say 3.76 \u00B5m (bin 2)"}},
        ScoreCase{"SensorWidth",
                  {{"XPIXSZ", "3.76"}, {"NAXIS1", "6248"}},
                  MakeEquipment(1, nullptr, nullptr, 0, 3.76, 23.5),
                  5,
                  MatchQuality::Possible,
                  {"3.76 \u00B5m pixels", "23.5 mm sensor"}},
        ScoreCase{"SensorWidthMismatch",
                  {{"XPIXSZ", "3.76"}, {"NAXIS1", "6248"}},
                  MakeEquipment(1, nullptr, nullptr, 0, 0, 15.6),
                  -4,
                  MatchQuality::Conflict,
                  {"15.6 mm sensor, frames say 23.5 mm"}},
        ScoreCase{"CameraNameOnly",
                  {{"INSTRUME", "ZWO ASI2600MM Pro"}},
                  MakeEquipment(1, nullptr, "ZWO ASI 2600MM Pro", 0, 0),
                  3,
                  MatchQuality::Possible,
                  {"ZWO ASI 2600MM Pro"}},
        ScoreCase{"CameraNameContained",
                  {{"INSTRUME", "ASI2600MM"}},
                  MakeEquipment(1, nullptr, "ZWO ASI2600MM Pro", 0, 0),
                  2,
                  MatchQuality::Possible,
                  {"ZWO ASI2600MM Pro"}},
        ScoreCase{"PlaceholderCameraScoresNothing",
                  {{"INSTRUME", "Camera 1"}},
                  MakeEquipment(1, nullptr, "Camera 1", 0, 0),
                  0,
                  MatchQuality::None,
                  {}},
        ScoreCase{"BrandedCameraIsNoPlaceholder",
                  {{"INSTRUME", "ZWO Camera 1"}},
                  MakeEquipment(1, nullptr, "ZWO Camera 1", 0, 0),
                  3,
                  MatchQuality::Possible,
                  {"ZWO Camera 1"}},
        ScoreCase{"EverythingAgrees",
                  {{"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}, {"TELESCOP", "Esprit 100ED"}, {"INSTRUME", "ASI2600MM Pro"}},
                  MakeEquipment(1, "Esprit 100ED", "ASI2600MM Pro", 550, 3.76),
                  13,
                  MatchQuality::Strong,
                  {"550 mm", "3.76 \u00B5m pixels", "Esprit 100ED", "ASI2600MM Pro"}},
        ScoreCase{"NoFactsAtAll", {}, MakeEquipment(1, "Esprit", "ASI", 550, 3.76), 0, MatchQuality::None, {}}),
    [](const ::testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.Name); });

TEST(ScoreEquipment, ReasonsUseTheUserNumberFormat) {
    // The default locale applies to the whole process, so it may only stay German while the
    // reasons are being built.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const EquipmentMatchResult result =
        BatchEquipmentMatch::ScoreEquipment(Signature(Esprit), MakeEquipment(1, nullptr, nullptr, 1553, 3.76));
    // Set before the expectation, so a failed check cannot leave the German format behind for
    // later tests that expect a decimal point.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the decimal sign follows the locale. The focal length stays 1553 without a thousands
    // separator, although German number formatting would otherwise allow 1.553.
    EXPECT_EQ(result.Reasons, QStringList({"1553 mm, frames say 550 mm", "3,76 \u00B5m pixels"}));
}

// ---- picking equipment ----

struct BestCase {
    const char* Name;
    Header Frames;
    QList<Equipment> Records;
    // Empty when no record may be picked, which is different from picking one with a low quality.
    std::optional<std::int64_t> PickedId;
    // Describes the pick as a whole and can be lower than the record's own score suggests: an open
    // tie turns a Strong score into Possible.
    MatchQuality Quality;
    friend void PrintTo(const BestCase& c, std::ostream* os) { *os << c.Name; }
};

class BestEquipmentTest : public ::testing::TestWithParam<BestCase> {};

TEST_P(BestEquipmentTest, PicksTheTopRecordUnlessTheChoiceIsOpen) {
    const BestCase& c = GetParam();
    const BestEquipment best = BatchEquipmentMatch::BestEquipmentMatch(Signature(c.Frames), c.Records);
    // The ids are compared as optionals, so a missing pick is a normal expected value and nothing
    // is dereferenced when the list is empty.
    EXPECT_EQ(best.Equipment ? std::optional<std::int64_t>(best.Equipment->Id) : std::nullopt, c.PickedId);
    EXPECT_EQ(MatchQualityName(best.Quality), MatchQualityName(c.Quality));
}

// A tie goes to the first record in the list. If the tied records differ only in their id the pick
// stays Strong, but if their details differ, as with the two Esprit names, it drops to Possible. A
// conflicting record cannot win alone: 567 mm against 550 mm gives -8 + 3 + 3 + 3 = 1, which is
// positive and still yields nothing. In ConflictSharingTheTopScore the sensor adds 2, so record 1
// reaches 3 and ties with record 2's camera-only 3; the first is then offered as Possible.
INSTANTIATE_TEST_SUITE_P(
    Lists, BestEquipmentTest,
    ::testing::Values(
        BestCase{"StrongSingle",
                 Esprit,
                 {MakeEquipment(1, "Redcat", nullptr, 250, 4.63), MakeEquipment(2, "Esprit", nullptr, 553, 3.76)},
                 2,
                 MatchQuality::Strong},
        BestCase{"IdenticalRecordsTieFirstWins",
                 Esprit,
                 {MakeEquipment(1, "Esprit", "ASI", 550, 3.76), MakeEquipment(2, "Esprit", "ASI", 550, 3.76)},
                 1,
                 MatchQuality::Strong},
        BestCase{"DifferentRecordsTieNeedAChoice",
                 Esprit,
                 {MakeEquipment(1, "Esprit", nullptr, 550, 3.76), MakeEquipment(2, "Esprit 2", nullptr, 550, 3.76)},
                 1,
                 MatchQuality::Possible},
        BestCase{"ConflictWithPositiveScoreAlone",
                 {{"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}, {"INSTRUME", "ASI2600"}, {"TELESCOP", "Esprit"}},
                 {MakeEquipment(1, "Esprit", "ASI2600", 567, 3.76)},
                 std::nullopt,
                 MatchQuality::None},
        BestCase{"ConflictSharingTheTopScore",
                 {{"FOCALLEN", "550"}, {"XPIXSZ", "3.76"}, {"NAXIS1", "6248"}, {"INSTRUME", "ASI2600"},
                  {"TELESCOP", "Esprit"}},
                 {MakeEquipment(1, "Esprit", "ASI2600", 567, 3.76, 23.5), MakeEquipment(2, nullptr, "ASI2600", 0, 0)},
                 1,
                 MatchQuality::Possible},
        BestCase{"CameraOnlyIsPossible",
                 {{"INSTRUME", "ZWO ASI2600MM Pro"}},
                 {MakeEquipment(1, nullptr, "ZWO ASI2600MM Pro", 0, 0)},
                 1,
                 MatchQuality::Possible},
        BestCase{"UnknownRig", {{"INSTRUME", "unknown"}}, {MakeEquipment(1, nullptr, "unknown", 550, 3.76)},
                 std::nullopt, MatchQuality::None},
        BestCase{"EmptyList", Esprit, {}, std::nullopt, MatchQuality::None},
        BestCase{"NothingScores", {{"INSTRUME", "ASI2600"}}, {MakeEquipment(1, nullptr, "QHY268", 0, 0)}, std::nullopt,
                 MatchQuality::None}),
    [](const ::testing::TestParamInfo<BestCase>& info) { return std::string(info.param.Name); });

TEST(RankEquipment, KnownRigsSortStablyUnknownOnesKeepServiceOrder) {
    // Against 550 mm these records score -8, 4, 0 and 4. Record 3 has no focal length, so it is
    // neutral and lands between the matches and the mismatch.
    const QList<Equipment> records = {MakeEquipment(1, nullptr, nullptr, 250, 0), MakeEquipment(2, nullptr, nullptr, 550, 0),
                                      MakeEquipment(3, nullptr, nullptr, 0, 9), MakeEquipment(4, nullptr, nullptr, 551, 0)};
    QList<std::int64_t> order;
    for (const EquipmentMatchResult& r : BatchEquipmentMatch::RankEquipment(Signature({{"FOCALLEN", "550"}}), records))
        order.append(r.Equipment.Id);
    // Records 2 and 4 both have 4 points and must keep their list order, even though 550 is closer
    // than 551, so the sort has to be stable.
    EXPECT_EQ(order, (QList<std::int64_t>{2, 4, 3, 1}));
    order.clear();
    // A signature without facts gives no reason to reorder, so the list must come back as it went
    // in.
    for (const EquipmentMatchResult& r : BatchEquipmentMatch::RankEquipment(GearSignature(), records))
        order.append(r.Equipment.Id);
    EXPECT_EQ(order, (QList<std::int64_t>{1, 2, 3, 4}));
}

// ---- locations ----

TEST(MatchLocation, DistancesFollowTheHaversineRule) {
    // The wide tolerance of 1 km suits a real pair of cities with rounded coordinates; the next
    // check is the precise one.
    EXPECT_NEAR(BatchEquipmentMatch::EarthDistanceKm(52.2297, 21.0122, 50.0647, 19.9450), 252.0, 1.0); // Warsaw-Krakow
    EXPECT_NEAR(BatchEquipmentMatch::EarthDistanceKm(0, 0, NorthBy(0, 50), 0), 50.0, 1e-9);
    EXPECT_EQ(BatchEquipmentMatch::EarthDistanceKm(10, 20, 10, 20), 0.0);
    // Only the exact pair (0, 0) counts as unreported. One zero coordinate is still a position,
    // and so is NaN, which never compares equal to zero.
    EXPECT_TRUE(BatchEquipmentMatch::LocationReported(0, 1));
    EXPECT_TRUE(BatchEquipmentMatch::LocationReported(std::nan(""), 0));
    EXPECT_FALSE(BatchEquipmentMatch::LocationReported(0, 0));
    // The distance here is 0 km, so only the check for unreported points can make this false.
    // Without it, records lacking coordinates would all match each other.
    EXPECT_FALSE(BatchEquipmentMatch::WithinLocationRadius(0, 0, 0, 0, 50)) << "unreported points are never near";
}

struct LocationCase {
    const char* Name;
    // Matters only when the session has no coordinates, since a reported position switches name
    // matching off.
    QString Site;
    double Latitude;
    double Longitude;
    QList<Location> Locations;
    std::optional<std::int64_t> MatchedId;
    // Expected only when the session has coordinates and no location lies within the radius. A
    // failed name match leaves it false.
    bool NeedsCreate;
    friend void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.Name; }
};

class AutoMatchLocationsTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(AutoMatchLocationsTest, PicksByDistanceOrName) {
    const LocationCase& c = GetParam();
    auto group = std::make_shared<BatchGroup>();
    group->LocationName = c.Site;
    group->Latitude = c.Latitude;
    group->Longitude = c.Longitude;
    // The group is passed as a shared pointer and changed in place, so the results are read from
    // the same object afterwards.
    BatchGroupMatcher::AutoMatchLocations({group}, c.Locations, BatchGroupMatcher::DefaultRadiusKm);
    EXPECT_EQ(group->Location ? std::optional<std::int64_t>(group->Location->Id) : std::nullopt, c.MatchedId);
    EXPECT_EQ(group->NeedsLocationCreate, c.NeedsCreate);
}

const double Lat = 52.2297;
const double Lon = 21.0122;

// With coordinates, the first location inside the radius wins, not the nearest: 80 km is skipped,
// 40 km is taken, and 1 km further down the list is ignored. The cases at 49.99 and 50.01 km pin
// the default radius from both sides. Without coordinates the name decides, and an equal name
// beats a contained one that comes earlier; "backyard-obs" counts as equal to "Backyard Obs", so
// case and the separator do not matter.
INSTANTIATE_TEST_SUITE_P(
    Sites, AutoMatchLocationsTest,
    ::testing::Values(
        LocationCase{"FirstWithinRadiusEvenWhenASecondIsNearer",
                     "Home",
                     Lat,
                     Lon,
                     {MakeLocation(1, "Far", NorthBy(Lat, 80), Lon), MakeLocation(2, "Near", NorthBy(Lat, 40), Lon),
                      MakeLocation(3, "Nearer", NorthBy(Lat, 1), Lon)},
                     2,
                     false},
        LocationCase{"JustInside", "Home", Lat, Lon, {MakeLocation(1, "Edge", NorthBy(Lat, 49.99), Lon)}, 1, false},
        LocationCase{"JustOutside", "Home", Lat, Lon, {MakeLocation(1, "Edge", NorthBy(Lat, 50.01), Lon)},
                     std::nullopt, true},
        LocationCase{"CoordinatesIgnoreNames", "Home", Lat, Lon, {MakeLocation(1, "Home", 10, 10)}, std::nullopt, true},
        LocationCase{"LocationWithoutCoordinatesNeverNear", "Home", Lat, Lon, {MakeLocation(1, "Home", 0, 0)},
                     std::nullopt, true},
        LocationCase{"NameContained", "Backyard Obs", 0, 0, {MakeLocation(1, "Backyard", 5, 5)}, 1, false},
        LocationCase{"ExactNameBeatsContainment",
                     "Backyard Obs",
                     0,
                     0,
                     {MakeLocation(1, "Backyard", 5, 5), MakeLocation(2, "backyard-obs", 6, 6)},
                     2,
                     false},
        LocationCase{"NoNameMatchNoCreate", "Hilltop", 0, 0, {MakeLocation(1, "Backyard", 5, 5)}, std::nullopt, false},
        LocationCase{"NoLocations", "Hilltop", Lat, Lon, {}, std::nullopt, true}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.Name); });

TEST(AutoMatch, SessionsWithAChoiceAreLeftAlone) {
    auto chosen = std::make_shared<BatchGroup>();
    chosen->Latitude = Lat;
    chosen->Longitude = Lon;
    // This location has no usable coordinates, while the candidate below sits exactly on the
    // session's position. It would be replaced if an existing choice were not respected.
    chosen->Location = MakeLocation(9, "Mine", 0, 0);
    chosen->Signature = Signature(Esprit);
    chosen->Equipment = MakeEquipment(9, "Mine", nullptr, 0, 0);
    BatchGroupMatcher::AutoMatchLocations({chosen}, {MakeLocation(1, "Here", Lat, Lon)}, 50);
    // The candidate would be a Strong match at 550 mm and 3.76 µm, so only the existing choice
    // keeps record 9 in place.
    BatchGroupMatcher::AutoMatchEquipment({chosen}, {MakeEquipment(1, nullptr, nullptr, 550, 3.76)});
    EXPECT_EQ(chosen->Location->Id, 9);
    EXPECT_EQ(chosen->Equipment->Id, 9);
    // The flag marks picks made by the matcher, so it must stay false for equipment that was
    // already set.
    EXPECT_FALSE(chosen->EquipmentAutoMatched);
    EXPECT_FALSE(chosen->NeedsLocationCreate);
}

struct EquipmentFlagsCase {
    const char* Name;
    Header Frames;
    // True when the session's frames do not all come from one rig; even a Strong match then has to
    // be confirmed.
    bool MixedGear;
    QList<Equipment> Records;
    std::optional<std::int64_t> MatchedId;
    bool NeedsConfirmation;
    bool NeedsCreate;
    friend void PrintTo(const EquipmentFlagsCase& c, std::ostream* os) { *os << c.Name; }
};

class AutoMatchEquipmentTest : public ::testing::TestWithParam<EquipmentFlagsCase> {};

TEST_P(AutoMatchEquipmentTest, SetsTheFlagsTheScreenShows) {
    const EquipmentFlagsCase& c = GetParam();
    auto group = std::make_shared<BatchGroup>();
    group->Signature = Signature(c.Frames);
    group->MixedGear = c.MixedGear;
    BatchGroupMatcher::AutoMatchEquipment({group}, c.Records);
    EXPECT_EQ(group->Equipment ? std::optional<std::int64_t>(group->Equipment->Id) : std::nullopt, c.MatchedId);
    // Follows directly from whether a record was picked, so the table needs no column of its own
    // for it.
    EXPECT_EQ(group->EquipmentAutoMatched, c.MatchedId.has_value());
    EXPECT_EQ(group->NeedsConfirmation, c.NeedsConfirmation);
    EXPECT_EQ(group->NeedsEquipmentCreate, c.NeedsCreate);
}

// Confirmation is asked for when the match is only Possible or the gear is mixed. Creating
// equipment is offered only after a failed match, and the cases show it with both focal length and
// pixel size known; a camera name plus a focal length is not enough. An empty signature sets no
// flag at all, although a record is available.
INSTANTIATE_TEST_SUITE_P(
    Rigs, AutoMatchEquipmentTest,
    ::testing::Values(
        EquipmentFlagsCase{"StrongSingleRig", Esprit, false, {MakeEquipment(1, nullptr, nullptr, 550, 3.76)}, 1, false,
                           false},
        EquipmentFlagsCase{"StrongMixedRig", Esprit, true, {MakeEquipment(1, nullptr, nullptr, 550, 3.76)}, 1, true,
                           false},
        EquipmentFlagsCase{"PossibleNeedsConfirmation",
                           {{"INSTRUME", "ASI2600"}},
                           false,
                           {MakeEquipment(1, nullptr, "ASI2600", 0, 0)},
                           1,
                           true,
                           false},
        EquipmentFlagsCase{"NoMatchFullRigOffersCreate", Esprit, false, {MakeEquipment(1, nullptr, nullptr, 250, 4.63)},
                           std::nullopt, false, true},
        EquipmentFlagsCase{"NoMatchNamesOnlyNoCreate", {{"INSTRUME", "ASI2600"}, {"FOCALLEN", "550"}}, false, {},
                           std::nullopt, false, false},
        EquipmentFlagsCase{"UnknownRigNothingChanges", {}, false, {MakeEquipment(1, nullptr, nullptr, 550, 3.76)},
                           std::nullopt, false, false}),
    [](const ::testing::TestParamInfo<EquipmentFlagsCase>& info) { return std::string(info.param.Name); });

// ---- projects ----

Project MakeProject(std::int64_t id, const char* name, std::optional<double> ra = std::nullopt,
                    std::optional<double> dec = std::nullopt, const char* targetName = nullptr) {
    Project project;
    project.Id = id;
    project.Name = QString::fromUtf8(name);
    // Position parts are separate optionals, so a project can have one without the other; the
    // NoDec case uses this.
    project.Ra = ra;
    project.Dec = dec;
    if (targetName)
        project.TargetName = QString::fromUtf8(targetName);
    return project;
}

TEST(ProjectMatcher, KeysAreCanonicalLettersAndDigits) {
    // Spaces and punctuation drop out, letters become lower case, including non-ASCII ones such as
    // Ć, and leading zeros of the number are removed. NGC 224 is turned into its Messier name m31,
    // while the padded "ngc 0224" keeps the key ngc224. Blank names give an empty key.
    const std::pair<const char*, const char*> cases[] = {
        {"NGC 224", "m31"}, {"M 031", "m31"}, {"m31", "m31"},   {"ngc 0224", "ngc224"},  {"Sh2-155", "sh2155"},
        {"NGC 7000", "ngc7000"}, {"  ", ""},  {"", ""},         {"Ćma  Nebula", "ćmanebula"}};
    for (const auto& [name, key] : cases)
        EXPECT_EQ(ProjectMatcher::Key(QString::fromUtf8(name)), QString::fromUtf8(key)) << name;
}

TEST(ProjectMatcher, SeparationIsTheAngleBetweenTwoPositions) {
    EXPECT_NEAR(ProjectMatcher::Separation(0, 0, 0, 1), 1.0, 1e-12);
    // Crosses the point where right ascension wraps from 360 to 0; subtracting the plain values
    // would give 359.8 instead of 0.2 degrees.
    EXPECT_NEAR(ProjectMatcher::Separation(359.9, 0, 0.1, 0), 0.2, 1e-9);
    // Both points lie 0.1 degrees from the pole on opposite sides, so the short way leads over it,
    // 0.1 + 0.1 = 0.2.
    EXPECT_NEAR(ProjectMatcher::Separation(10, 89.9, 190, 89.9), 0.2, 1e-9);
    EXPECT_NEAR(ProjectMatcher::Separation(0, -90, 123, 90), 180.0, 1e-9);
}

struct FindCase {
    const char* Name;
    QString Target;
    std::optional<SkyPosition> Position;
    QList<Project> Projects;
    std::optional<std::int64_t> MatchedId;
    // Ignored when no match is expected, so those cases just carry ExactName as a filler.
    ProjectMatcher::How How;
    // Set only for matches by sky position, as a match by name measures no angle.
    std::optional<double> Separation;
    friend void PrintTo(const FindCase& c, std::ostream* os) { *os << c.Name; }
};

class ProjectFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(ProjectFindTest, ExactNameThenKeyThenSky) {
    const FindCase& c = GetParam();
    const std::optional<ProjectMatcher::Match> match = ProjectMatcher::Find(c.Target, c.Position, c.Projects);
    // ASSERT leaves the test on a mismatch, which makes the dereferences of the match and the
    // expected id below valid.
    ASSERT_EQ(match.has_value(), c.MatchedId.has_value());
    if (!match)
        return;
    EXPECT_EQ(match->Project.Id, *c.MatchedId);
    EXPECT_EQ(ProjectMatchHowName(match->How), ProjectMatchHowName(c.How));
    ASSERT_EQ(match->SeparationDeg.has_value(), c.Separation.has_value());
    if (c.Separation) {
        EXPECT_NEAR(*match->SeparationDeg, *c.Separation, 1e-6);
    }
}

const SkyPosition M31Position{10.6847, 41.2690};

// An exact name wins over an earlier project that shares only the key, and the sky is tried last.
// Projects with id 0 are skipped even when their name is exact. By position the nearest project
// wins, unlike locations, where the first in range does: of 0.6, 0.4 and 0.1 degrees the last is
// chosen. Equal distances keep list order, and 0.49 and 0.51 degrees pin the limit of half a
// degree. A project without a declination is never compared by position.
INSTANTIATE_TEST_SUITE_P(
    Projects, ProjectFindTest,
    ::testing::Values(
        FindCase{"ExactNameFirst", "NGC 224", std::nullopt, {MakeProject(1, "M31"), MakeProject(2, "NGC 224")}, 2,
                 ProjectMatcher::How::ExactName, std::nullopt},
        FindCase{"ByKey", "NGC 224", std::nullopt, {MakeProject(1, "M31")}, 1, ProjectMatcher::How::NameKey,
                 std::nullopt},
        FindCase{"ByTargetNameKey",
                 "M 31",
                 std::nullopt,
                 {MakeProject(1, "Andromeda", std::nullopt, std::nullopt, "NGC224")},
                 1,
                 ProjectMatcher::How::NameKey,
                 std::nullopt},
        FindCase{"PlaceholderSkipped", "M31", std::nullopt, {MakeProject(0, "M31"), MakeProject(5, "m 31")}, 5,
                 ProjectMatcher::How::NameKey, std::nullopt},
        FindCase{"NoPositionNoSkyMatch", "Andromeda", std::nullopt, {MakeProject(1, "M31", 10.6847, 41.269)},
                 std::nullopt, ProjectMatcher::How::ExactName, std::nullopt},
        FindCase{"NearestWithinHalfADegree",
                 "Andromeda",
                 M31Position,
                 {MakeProject(1, "Far", 10.6847, 41.269 + 0.6), MakeProject(2, "Near", 10.6847, 41.269 + 0.4),
                  MakeProject(3, "Nearer", 10.6847, 41.269 - 0.1), MakeProject(4, "NoDec", 10.6847)},
                 3,
                 ProjectMatcher::How::SkyPosition,
                 0.1},
        FindCase{"JustInsideHalfADegree", "Andromeda", SkyPosition{10, 0}, {MakeProject(1, "P", 10, 0.49)}, 1,
                 ProjectMatcher::How::SkyPosition, 0.49},
        FindCase{"JustOutsideHalfADegree", "Andromeda", SkyPosition{10, 0}, {MakeProject(1, "P", 10.51, 0)},
                 std::nullopt, ProjectMatcher::How::ExactName, std::nullopt},
        FindCase{"TieKeepsServiceOrder",
                 "Andromeda",
                 SkyPosition{10, 0},
                 {MakeProject(1, "North", 10, 0.25), MakeProject(2, "South", 10, -0.25)},
                 1,
                 ProjectMatcher::How::SkyPosition,
                 0.25},
        FindCase{"MosaicNeverBySky",
                 "Andromeda",
                 M31Position,
                 {[] {
                     Project mosaic = MakeProject(1, "Mosaic", 10.6847, 41.269);
                     // MakeProject has no parameter for panels, hence the lambda. The position is
                     // the target's own, so only the panel list can rule this project out.
                     mosaic.PanelIds = {7};
                     return mosaic;
                 }()},
                 std::nullopt,
                 ProjectMatcher::How::ExactName,
                 std::nullopt},
        FindCase{"NothingClose", "Andromeda", M31Position, {MakeProject(1, "M33", 23.4621, 30.66)}, std::nullopt,
                 ProjectMatcher::How::ExactName, std::nullopt}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.Name); });

TEST(ProjectMatcher, MatchTextNamesItsMembers) {
    const ProjectMatcher::Match byName{MakeProject(1, "M31"), ProjectMatcher::How::NameKey, std::nullopt};
    // A missing separation prints as nothing, which leaves two spaces before the closing brace.
    EXPECT_EQ(byName.ToString(), QStringLiteral("Match { Project = M31, How = NameKey, SeparationDeg =  }"));
    Project shared = MakeProject(2, "M42");
    shared.Collaboration = true;
    const ProjectMatcher::Match bySky{shared, ProjectMatcher::How::SkyPosition, 0.25};
    EXPECT_EQ(bySky.ToString(), QStringLiteral("Match { Project = M42 (shared), How = SkyPosition, SeparationDeg = 0.25 }"));
    // Comparing a match with itself covers the equality operator on a value whose optional
    // separation is set.
    EXPECT_EQ(bySky, bySky);
    EXPECT_FALSE(bySky == byName);
}

} // namespace
} // namespace vantorel
