/*
 * Checks how frames are gathered into sessions by site, target and gear, which frames are left out
 * as already processed, and how sessions are named, ordered and labelled. Night makes the frame
 * rows and owns them, while the sessions that the builder returns only point to them, so a Night
 * has to outlive its groups. Most tests fill a Night, pass its rows to Build and inspect the
 * groups; the smaller rules for reasons, site labels and dates are checked through tables of named
 * cases.
 */
#include "sessions/BatchGroupBuilder.h"

#include "PinnedCulture.h"
#include "QtPrinters.h"
#include "sessions/FrameRow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

using Header = std::vector<std::pair<std::string, std::string>>;

// Joins header fragments, so a test can write site + rig + object. The left side is taken by
// value, which leaves the shared constants unchanged.
Header operator+(Header a, const Header& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two rigs and a site, as capture programs write them.
const Header RigA = {{"TELESCOP", "Esprit 100"}, {"INSTRUME", "ZWO ASI2600MM Pro"}, {"FOCALLEN", "550"},
                     {"XPIXSZ", "3.76"},         {"NAXIS1", "6248"},                 {"XBINNING", "1"}};
// Differs from the first rig in telescope, camera, focal length, pixel size and width; only the
// binning is the same.
const Header RigB = {{"TELESCOP", "RedCat 51"}, {"INSTRUME", "ZWO ASI294MC"}, {"FOCALLEN", "250"},
                     {"XPIXSZ", "4.63"},        {"NAXIS1", "4144"},           {"XBINNING", "1"}};
// Naming the site here matters when it is combined with a rig, because a session without a site or
// observer name takes the telescope's name as its location.
const Header Backyard = {{"OBSERVAT", "Backyard Obs"}, {"SITELAT", "52.2297"}, {"SITELONG", "21.0122"}};

// A synthetic night: frame rows made from results with chosen headers.
class Night {
public:
    // Returns a pointer that stays valid while more frames are added: the vector may move its
    // unique_ptrs, but the rows they own stay where they are.
    FrameRow* Add(const std::string& path, const Header& header, const std::string& dateObs = std::string()) {
        FrameResult result;
        result.Path = path;
        result.ImageType = "LIGHT";
        for (const auto& [key, value] : header)
            result.Header->Set(key, value);
        // The object name has to be in the result as well as in the header, as it would be for a
        // scanned frame.
        if (const std::string* object = result.Header->Find("OBJECT"))
            result.Object = *object;
        // With no date given, neither the result nor the header gets one, which is how the tests
        // make an undated frame.
        if (!dateObs.empty()) {
            result.DateObs = dateObs;
            result.Header->Set("DATE-OBS", dateObs);
        }
        m_rows.push_back(std::make_unique<FrameRow>(std::move(result)));
        return m_rows.back().get();
    }
    // `count` frames one minute apart from `firstMinute` past 21:00.
    void AddMany(int count, const std::string& name, const Header& header, int firstMinute = 0) {
        for (int i = 0; i < count; ++i)
            Add("/night/" + name + "_" + std::to_string(i) + ".fits", header,
                "2024-01-15T21:" + TwoDigits(firstMinute + i) + ":00");
    }
    // Hands out plain pointers in the order of adding; they are valid only as long as this Night.
    QList<FrameRow*> Rows() const {
        QList<FrameRow*> rows;
        for (const auto& row : m_rows)
            rows.append(row.get());
        return rows;
    }

private:
    // Pads to the two digits that the date text needs, so 7 becomes "07"; meant for 0 to 99.
    static std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    std::vector<std::unique_ptr<FrameRow>> m_rows;
};

HeaderDictionary MakeHeader(const Header& entries) {
    HeaderDictionary header;
    for (const auto& [key, value] : entries)
        header.Set(key, value);
    return header;
}

// Gives a missing value its own text, so that it can be compared with a table entry and cannot be
// mistaken for an empty string.
std::string Text(const std::optional<QString>& value) {
    return value ? value->toStdString() : std::string("<none>");
}

// Keeps the order of the group's frames, so comparing the list checks the order as well as the
// content.
QStringList PathsOf(const BatchGroup& group) {
    QStringList paths;
    for (const FrameRow* row : group.Frames)
        paths.append(QString::fromStdString(row->Result().Path));
    return paths;
}

// ---- frames left out ----

struct IntegratedCase {
    const char* Name;
    // GoogleTest finds this through the argument's type and prints the case name; otherwise it
    // would dump the bytes of the struct.
    friend void PrintTo(const IntegratedCase& c, std::ostream* os) { *os << c.Name; }
    Header Entries;
    const char* Path;
    const char* Reason; // "<none>" when the frame is kept
};

class IntegratedReasonTest : public ::testing::TestWithParam<IntegratedCase> {};

// The order of the checks counts too: the file named masterlight with BITPIX -32 must report the
// float data, not the name.
TEST_P(IntegratedReasonTest, NamesWhyAFrameLooksProcessed) {
    const IntegratedCase& c = GetParam();
    EXPECT_EQ(Text(BatchGroupBuilder::IntegratedReason(MakeHeader(c.Entries), QString::fromUtf8(c.Path))), c.Reason);
}

// The limits are tested from both sides. An exposure of 600 seconds passes and 600.5 does not;
// BITPIX -32 and -64 count as float, but -0.5 does not. Markers match in any letter case, and
// "session" only counts with its separators, so a folder called just "Session" keeps its frames.
INSTANTIATE_TEST_SUITE_P(
    Frames, IntegratedReasonTest,
    ::testing::Values(
        IntegratedCase{"PlainLight", {{"BITPIX", "16"}, {"EXPTIME", "300"}}, "/n/M31/Light_001.fits", "<none>"},
        IntegratedCase{"Float64", {{"BITPIX", "-64"}}, "/n/a.fits", "32-bit float data"},
        IntegratedCase{"Float32BeforeName", {{"BITPIX", "-32"}}, "/n/masterlight.fits", "32-bit float data"},
        IntegratedCase{"BitpixWithFraction", {{"BITPIX", "-0.5"}}, "/n/a.fits", "<none>"},
        IntegratedCase{"TenMinutesPass", {{"EXPTIME", "600"}}, "/n/a.fits", "<none>"},
        IntegratedCase{"OverTenMinutes", {{"EXPTIME", "600.5"}}, "/n/a.fits", "exposure over 10 minutes"},
        IntegratedCase{"ExposureNotANumber", {{"EXPTIME", "NaN"}}, "/n/a.fits", "<none>"},
        IntegratedCase{"ImageTypeStack", {{"IMAGETYP", " Master STACK "}}, "/n/a.fits", "header says processed"},
        IntegratedCase{"ImageTypeIntegration", {{"IMAGETYP", "Integration"}}, "/n/a.fits", "header says processed"},
        IntegratedCase{"ImageTypeProcessed", {{"IMAGETYP", "processed light"}}, "/n/a.fits", "header says processed"},
        IntegratedCase{"SessionFolder", {}, "/n/M31_session_1/a.fits", "name looks processed"},
        IntegratedCase{"MasterSuffix", {}, "/n/M31-master.fits", "name looks processed"},
        IntegratedCase{"MarkerInUpperCase", {}, "/n/MasterLight_Ha.FITS", "name looks processed"},
        IntegratedCase{"StackedFolder", {}, "/n/Stacked/a.fits", "name looks processed"},
        IntegratedCase{"DashSession", {}, "/n/m31-session-2.fits", "name looks processed"},
        IntegratedCase{"SessionWordAlone", {}, "/n/Session/a.fits", "<none>"}),
    [](const ::testing::TestParamInfo<IntegratedCase>& info) { return std::string(info.param.Name); });

TEST(BatchGroupBuilder, LeftOutFramesStayOutUnlessForcedIn) {
    Night night;
    night.AddMany(5, "m31", Backyard + RigA + Header{{"OBJECT", "M31"}});
    // Left out for its BITPIX, while the next frame is left out for its name, so both kinds of
    // reason are counted.
    FrameRow* floatFrame = night.Add("/night/m31_float.fits", Backyard + RigA + Header{{"OBJECT", "M31"}, {"BITPIX", "-32"}});
    FrameRow* masterFrame = night.Add("/night/masterlight_m31.fits", Backyard + RigA + Header{{"OBJECT", "M31"}});
    EXPECT_EQ(BatchGroupBuilder::CountIntegrated(night.Rows()), 2);
    QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->Frames.size(), 5);

    // Lifts the exclusion for this row only: the count falls from 2 to 1 and the session grows
    // from 5 to 6 frames, while the float frame stays out.
    masterFrame->SetForceInclude(true);
    EXPECT_EQ(BatchGroupBuilder::CountIntegrated(night.Rows()), 1);
    groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->Frames.size(), 6);
    EXPECT_TRUE(groups[0]->Frames.contains(masterFrame));
    EXPECT_FALSE(groups[0]->Frames.contains(floatFrame));
}

// ---- grouping ----

TEST(BatchGroupBuilder, NoRowsNoSessions) {
    EXPECT_TRUE(BatchGroupBuilder::Build({}).isEmpty());
}

TEST(BatchGroupBuilder, SpellingsOfOneTargetMergeIntoTheFirstSession) {
    Night night;
    // These frames are added first but taken later, at 21:10 to 21:12, while the second batch
    // starts at 21:00. That separates the order of the rows from the order in time.
    night.AddMany(3, "a", Backyard + RigA + Header{{"OBJECT", "M 31"}}, 10);
    night.AddMany(3, "b", Backyard + RigA + Header{{"OBJECT", "M31"}}, 0);
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 1);
    const BatchGroup& m31 = *groups[0];
    EXPECT_EQ(m31.Target, QStringLiteral("M31"));
    // The second spelling's frames are appended to the first session and not sorted in by time.
    EXPECT_EQ(PathsOf(m31), QStringList({"/night/a_0.fits", "/night/a_1.fits", "/night/a_2.fits", "/night/b_0.fits",
                                         "/night/b_1.fits", "/night/b_2.fits"}));
    EXPECT_EQ(m31.FirstDate, DateTime::FromParts(2024, 1, 15, 21, 0, 0)) << "the earlier of the two";
    EXPECT_TRUE(m31.ExcludedByDefault) << "two sessions of three frames keep the flag after the merge";
    // The key holds the merged target name, not the "M 31" of the frames that came first.
    EXPECT_EQ(m31.Key, QStringLiteral("Backyard Obs|M31|") + m31.GearIdentity);
    EXPECT_EQ(m31.Variants.size(), 1);
    // The variants are merged as well: 3 + 3 frames of the same rig become one entry of 6, not two
    // entries of 3.
    EXPECT_EQ(m31.Variants[0].Count, 6);
    EXPECT_FALSE(m31.MixedGear);
}

TEST(BatchGroupBuilder, TwoRigsAtOneSiteAndTargetGiveTwoSessions) {
    Night night;
    // The sizes differ so that the groups can be told apart below, and both reach five frames so
    // that neither starts excluded.
    night.AddMany(6, "a", Backyard + RigA + Header{{"OBJECT", "M31"}});
    night.AddMany(5, "b", Backyard + RigB + Header{{"OBJECT", "M31"}}, 30);
    QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 2);
    // Equal in target and first date, the two sessions come back in either order.
    if (groups[0]->Frames.size() < groups[1]->Frames.size())
        std::swap(groups[0], groups[1]);
    // Computed from the rig keys alone. That the keys below match shows that site and object have
    // no part in the gear identity.
    const GearSignature a = GearSignature::FromHeader(MakeHeader(RigA));
    const GearSignature b = GearSignature::FromHeader(MakeHeader(RigB));
    EXPECT_EQ(groups[0]->Key, QStringLiteral("Backyard Obs|M31|") + a.GearIdentity());
    EXPECT_EQ(groups[1]->Key, QStringLiteral("Backyard Obs|M31|") + b.GearIdentity());
    for (const BatchGroupPtr& group : groups) {
        EXPECT_FALSE(group->MixedGear);
        EXPECT_FALSE(group->ExcludedByDefault);
        // The second rig's own first frame is from 21:30, so 21:00 can only come from the frames
        // before the split by gear.
        EXPECT_EQ(group->FirstDate, DateTime::FromParts(2024, 1, 15, 21, 0, 0)) << "the whole group's first date";
        EXPECT_EQ(group->Latitude, 52.2297);
    }
    EXPECT_EQ(groups[0]->Frames.size(), 6);
    EXPECT_EQ(groups[1]->Frames.size(), 5);
    EXPECT_EQ(groups[0]->Signature, a);
    EXPECT_EQ(groups[0]->GearLabel(), a.Describe());
}

TEST(BatchGroupBuilder, AFrameWithoutRigKeysJoinsEveryRigSession) {
    Night night;
    night.AddMany(6, "a", Backyard + RigA + Header{{"OBJECT", "M31"}});
    night.AddMany(5, "b", Backyard + RigB + Header{{"OBJECT", "M31"}}, 30);
    // The same row ends up in both groups, so the frame counts of the groups can add up to more
    // than the number of rows.
    FrameRow* bare = night.Add("/night/bare.fits", Backyard + Header{{"OBJECT", "M31"}}, "2024-01-15T22:00:00");
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 2);
    EXPECT_TRUE(groups[0]->Frames.contains(bare));
    EXPECT_TRUE(groups[1]->Frames.contains(bare));
}

// The limit lies between four and five frames: four of M31 start excluded and five of M42 do not.
// The four of M31_2 are spared because the numbered suffix marks a mosaic panel, and that suffix
// stays in the target name.
TEST(BatchGroupBuilder, SmallSessionsStartUntickedUnlessTheyArePanels) {
    Night night;
    night.AddMany(4, "m31", Backyard + RigA + Header{{"OBJECT", "M31"}});
    night.AddMany(4, "panel", Backyard + RigA + Header{{"OBJECT", "M31_2"}});
    night.AddMany(5, "m42", Backyard + RigA + Header{{"OBJECT", "M42"}});
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 3);
    QMap<QString, bool> excluded;
    for (const BatchGroupPtr& group : groups)
        excluded.insert(group->Target, group->ExcludedByDefault);
    EXPECT_TRUE(excluded.value("M31"));
    EXPECT_FALSE(excluded.value("M31_2"));
    EXPECT_FALSE(excluded.value("M42"));
}

TEST(BatchGroupBuilder, SessionsSortByTargetIgnoringCaseThenByFirstDate) {
    Night night;
    // The sites differ so that the three M31 frames form separate sessions, and the rows are added
    // out of order so that the result cannot just repeat the input. The two Z targets have the
    // earliest dates yet come last, because the target is compared before the date.
    night.Add("/n/1.fits", Header{{"OBSERVAT", "Beta"}, {"OBJECT", "M31"}}, "2024-01-15T22:00:00");
    night.Add("/n/2.fits", Header{{"OBSERVAT", "Alpha"}, {"OBJECT", "M31"}});
    night.Add("/n/3.fits", Header{{"OBSERVAT", "Gamma"}, {"OBJECT", "M31"}}, "2024-01-15T21:00:00");
    night.Add("/n/4.fits", Header{{"OBSERVAT", "Beta"}, {"OBJECT", "abell 7"}}, "2024-01-16T01:00:00");
    night.Add("/n/5.fits", Header{{"OBSERVAT", "Beta"}, {"OBJECT", "Zeta_Field"}}, "2024-01-14T01:00:00");
    night.Add("/n/6.fits", Header{{"OBSERVAT", "Beta"}, {"OBJECT", "z_field"}}, "2024-01-14T01:00:00");
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    QStringList order;
    for (const BatchGroupPtr& group : groups)
        order.append(group->LocationName + "/" + group->Target);
    // Targets are compared upper-cased, where "_" sorts after the letters; a session without dates comes after
    // the dated ones of its target.
    EXPECT_EQ(order, QStringList({"Beta/Abell 7", "Gamma/M31", "Beta/M31", "Alpha/M31", "Beta/Zeta_Field",
                                  "Beta/z_field"}));
    // An undated session holds the largest possible date, and that is what puts it behind the
    // dated ones.
    EXPECT_EQ(groups[3]->FirstDate.Ticks(), DateTime::MaxTicks);
}

// ---- site names and coordinates ----

struct SiteCase {
    const char* Name;
    friend void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.Name; }
    Header First;  // the first frame's header
    Header Second; // the second frame's header
    // The name may come from the telescope, but the label does not accept that: with only TELESCOP
    // the name is "Esprit", while the label shows coordinates or "Imported location".
    const char* LocationName;
    const char* Label;
};

class SiteLabelTest : public ::testing::TestWithParam<SiteCase> {};

// Both frames have the same target and must land in one session, even when only the second one has
// coordinates.
TEST_P(SiteLabelTest, NamesTheSiteOrItsCoordinates) {
    const SiteCase& c = GetParam();
    Night night;
    night.Add("/n/1.fits", c.First + Header{{"OBJECT", "M31"}}, "2024-01-15T21:00:00");
    night.Add("/n/2.fits", c.Second + Header{{"OBJECT", "M31"}}, "2024-01-15T21:01:00");
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0]->LocationName.toStdString(), c.LocationName);
    EXPECT_EQ(groups[0]->LocationNameOrCoords().toStdString(), c.Label);
}

// Covers the order in which names are tried and the fallback to coordinates. Blank values are
// skipped, so a SITE of two spaces gives way to OBSERVER. Coordinates are rounded to two places
// and their sign becomes a letter: 52.2297 is shown as 52.23 N and -0.5 as 0.50 W.
INSTANTIATE_TEST_SUITE_P(
    Sites, SiteLabelTest,
    ::testing::Values(
        SiteCase{"SiteKey", {{"SITE", "Hilltop"}}, {{"SITE", "Hilltop"}}, "Hilltop", "Hilltop"},
        SiteCase{"ObserverBeforeTelescope",
                 {{"OBSERVER", "Ann"}, {"TELESCOP", "Esprit"}},
                 {{"OBSERVER", "Ann"}, {"TELESCOP", "Esprit"}},
                 "Ann",
                 "Ann"},
        SiteCase{"TelescopeOnlyNoCoordinates", {{"TELESCOP", "Esprit"}}, {{"TELESCOP", "Esprit"}}, "Esprit",
                 "Imported location"},
        SiteCase{"TelescopeOnlyCoordinatesFromTheSecondFrame",
                 {{"TELESCOP", "Esprit"}},
                 {{"TELESCOP", "Esprit"}, {"SITELAT", "52.2297"}, {"SITELONG", "-0.5"}},
                 "Esprit",
                 "Auto: 52.23\u00B0N, 0.50\u00B0W"},
        SiteCase{"SouthEastCoordinates",
                 {{"OBS-LAT", "-33.8688"}, {"OBS-LON", "151.2093"}},
                 {{"OBS-LAT", "-33.8688"}, {"OBS-LON", "151.2093"}},
                 "Unknown",
                 "Auto: 33.87\u00B0S, 151.21\u00B0E"},
        SiteCase{"BlankSiteKeysSkipped", {{"SITE", "  "}, {"OBSERVER", "Bob"}}, {{"SITE", ""}, {"OBSERVER", "Bob"}},
                 "Bob", "Bob"}),
    [](const ::testing::TestParamInfo<SiteCase>& info) { return std::string(info.param.Name); });

TEST(BatchGroup, LabelsUseTheUserNumberFormat) {
    BatchGroup group;
    // A location called "unknown", here in lower case, counts as having no name, so the label
    // falls back to the coordinates.
    group.LocationName = "unknown";
    group.Latitude = 52.2297;
    group.Longitude = -0.5;
    // The default locale applies to the whole process. It is set back right after the label is
    // made, as later tests would otherwise format their numbers with a decimal comma.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString label = group.LocationNameOrCoords();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(label, QStringLiteral("Auto: 52,23\u00B0N, 0,50\u00B0W"));
}

TEST(BatchGroup, ANewSessionHoldsTheDefaults) {
    const BatchGroup group;
    EXPECT_TRUE(group.Key.isEmpty());
    EXPECT_TRUE(group.Frames.isEmpty());
    EXPECT_FALSE(group.Location);
    EXPECT_FALSE(group.Equipment);
    EXPECT_EQ(group.FirstDate, DateTime());
    EXPECT_EQ(group.Signature, GearSignature());
    // With no frames there is no position at all, rather than one at zero.
    EXPECT_EQ(group.Position(), std::nullopt);
    EXPECT_EQ(group.LocationNameOrCoords(), QStringLiteral("Imported location"));
}

TEST(BatchGroup, GearLabelListsTheVariantsOfAMixedRig) {
    BatchGroup group;
    group.Signature = GearSignature::FromHeader(MakeHeader(RigA));
    // Two variants alone do not change the label; it lists them only once MixedGear is set. Each
    // is then written as its count and description, and the empty signature reads "unknown gear".
    group.Variants = {GearVariant{12, group.Signature, {}, {}}, GearVariant{3, GearSignature(), {}, {}}};
    EXPECT_EQ(group.GearLabel(), group.Signature.Describe());
    group.MixedGear = true;
    EXPECT_EQ(group.GearLabel(),
              QStringLiteral("12\u00D7 ") + group.Signature.Describe() + QStringLiteral(", 3\u00D7 unknown gear"));
}

TEST(BatchGroup, PositionComesFromTheFirstFrameThatHasOne) {
    Night night;
    // These two frames have no RA or DEC and come first, so the search has to go past them.
    night.AddMany(2, "nopos", Backyard + RigA + Header{{"OBJECT", "M31"}});
    night.Add("/night/pos.fits", Backyard + RigA + Header{{"OBJECT", "M31"}, {"RA", "10.6847"}, {"DEC", "41.2690"}},
              "2024-01-15T22:00:00");
    // A second, slightly different position, which shows that the first one found is used and not
    // the last one or an average.
    night.Add("/night/pos2.fits", Backyard + RigA + Header{{"OBJECT", "M31"}, {"RA", "11"}, {"DEC", "41"}},
              "2024-01-15T22:01:00");
    const QList<BatchGroupPtr> groups = BatchGroupBuilder::Build(night.Rows());
    ASSERT_EQ(groups.size(), 1);
    const std::optional<SkyPosition> position = groups[0]->Position();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->Ra, 10.6847);
    EXPECT_EQ(position->Dec, 41.2690);
}

// ---- header helpers ----

TEST(BatchGroupBuilder, FirstNonZeroSkipsZerosButNotNaN) {
    // Text that is not a number counts as zero and is skipped, and so is a missing key such as X.
    // NaN is not equal to zero, so it stops the search before D is reached. When nothing is left,
    // the result is 0.
    const HeaderDictionary header = MakeHeader({{"A", "0"}, {"B", "abc"}, {"C", "NaN"}, {"D", "5"}});
    EXPECT_TRUE(std::isnan(BatchGroupBuilder::FirstNonZero(header, {"A", "B", "C", "D"})));
    EXPECT_EQ(BatchGroupBuilder::FirstNonZero(header, {"A", "B", "D"}), 5);
    EXPECT_EQ(BatchGroupBuilder::FirstNonZero(header, {"A", "B", "X"}), 0);
}

TEST(BatchGroupBuilder, ASessionPutTogetherByTheScreenNeedsNoScannedFacts) {
    Night night;
    night.AddMany(2, "a", Backyard + RigA + Header{{"OBJECT", "M31"}});
    // Put together by hand instead of by Build, so the two steps below are called directly, with
    // an empty second argument in place of scanned facts.
    auto combined = std::make_shared<BatchGroup>();
    combined->LocationName = "Backyard Obs";
    combined->Target = "m 31";
    combined->Frames = night.Rows();
    // Both frames come from one rig, so the split gives back a single group, which then goes on to
    // the naming step.
    const QList<BatchGroupPtr> split = BatchGroupBuilder::SplitGroupByGear(combined, {});
    ASSERT_EQ(split.size(), 1);
    const QList<BatchGroupPtr> named = BatchGroupBuilder::NormalizeGroupNames(split, {});
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0]->Target, QStringLiteral("M31"));
    ASSERT_EQ(named[0]->Variants.size(), 1);
    EXPECT_EQ(named[0]->Variants[0].Count, 2);
    // The frames' headers do hold SITELAT 52.2297, yet neither step copies it into the group.
    EXPECT_EQ(named[0]->Latitude, 0.0);
}

TEST(BatchGroupBuilder, GroupKeyLeavesOutAnEmptyIdentity) {
    // An empty identity also drops its separator, so the key does not end in a bar.
    EXPECT_EQ(BatchGroupBuilder::GroupKey("Site", "M31", ""), QStringLiteral("Site|M31"));
    EXPECT_EQ(BatchGroupBuilder::GroupKey("Site", "M31", "x"), QStringLiteral("Site|M31|x"));
}

struct DateCase {
    const char* Name;
    friend void PrintTo(const DateCase& c, std::ostream* os) { *os << c.Name; }
    const char* Text;
    DateTime Expected;
};

class ParseDateObsTest : public ::testing::TestWithParam<DateCase> {};

// Text without a zone keeps its clock time as written; only text with Z or an offset is converted.
TEST_P(ParseDateObsTest, ZonedTextsBecomeLocalTime) {
    EXPECT_EQ(BatchGroupBuilder::ParseDateObs(QString::fromUtf8(GetParam().Text)), GetParam().Expected);
}

// The expected local times need a process time zone that is UTC+1 in winter and UTC+2 in summer:
// 20:30 UTC becomes 21:30 in January and 22:30 in July. Fractions are counted in ticks of 100
// nanoseconds, so .25 seconds is 2'500'000. Blank and unparsable texts give the largest date
// instead of an error, the same value that sorts undated sessions last.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDateObsTest,
    ::testing::Values(
        DateCase{"NoZoneAsWritten", "2024-01-15T20:30:05.25", DateTime::FromParts(2024, 1, 15, 20, 30, 5, 2'500'000)},
        DateCase{"UtcToLocal", "2024-01-15T20:30:05Z",
                 DateTime::FromParts(2024, 1, 15, 21, 30, 5, 0, DateTimeKind::Local)},
        DateCase{"OffsetToLocal", "2024-07-15T20:30:05+00:00",
                 DateTime::FromParts(2024, 7, 15, 22, 30, 5, 0, DateTimeKind::Local)},
        DateCase{"Blank", "  ", DateTime(DateTime::MaxTicks, DateTimeKind::Unspecified)},
        DateCase{"Unparsable", "15/01/2024", DateTime(DateTime::MaxTicks, DateTimeKind::Unspecified)}),
    [](const ::testing::TestParamInfo<DateCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel
