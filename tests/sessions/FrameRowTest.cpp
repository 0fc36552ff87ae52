/*
 * Checks FrameRow, which wraps one FrameResult, optionally joined by a NINA record, and derives
 * from them the target name, measures, texts and upload status of a frame. Most tests fill a
 * result made by LightFrame, hand it to a row and only then attach the NINA record, the force flag
 * or the sync note through setters. Construction matters in itself, because it may write a guessed
 * target into the result it was given. The last tests record signals to pin which properties each
 * setter announces, and in which order, and read the same values through the Qt property system.
 */
#include "sessions/FrameRow.h"

#include "PinnedCulture.h"
#include "QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantorel {
namespace {

// The default object is a present but empty string, not std::nullopt. The two are kept apart
// because a row that finds no guess must leave each of them as it was.
FrameResult LightFrame(std::string path, std::optional<std::string> object = std::string()) {
    FrameResult result;
    result.Path = std::move(path);
    result.Object = std::move(object);
    result.ImageType = "LIGHT";
    return result;
}

std::shared_ptr<NinaSessionFiles::Image> Nina() {
    return std::make_shared<NinaSessionFiles::Image>();
}

// std::to_string writes six decimals, so tiny floating-point differences do not fail a comparison.
// An unset value becomes "none" and cannot be mistaken for zero.
std::string Show(const std::optional<double>& value) {
    return value ? std::to_string(*value) : std::string("none");
}

// ---- construction and the target guess ----

struct GuessCase {
    const char* Name;
    // A friend defined inside the struct is found by argument-dependent lookup, so GoogleTest
    // prints the case name instead of raw bytes.
    friend void PrintTo(const GuessCase& c, std::ostream* os) { *os << c.Name; }
    const char* Path;
    std::optional<std::string> Object;
    const char* ImageType;
    bool Failed;
    // What the shared result holds after construction. It can stay std::nullopt while TargetName()
    // already reads as empty text.
    std::optional<std::string> ExpectedObject;
    const char* ExpectedTarget;
};

class FrameRowGuess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(FrameRowGuess, WritesTheGuessIntoTheSharedResult) {
    const GuessCase& c = GetParam();
    // The test keeps its own pointer to the record, so the checks below see what the row's
    // constructor writes into it.
    auto result = std::make_shared<FrameResult>(LightFrame(c.Path, c.Object));
    result->ImageType = c.ImageType;
    if (c.Failed)
        result->Error = "IOException: cannot read";
    const FrameRow row(result);
    EXPECT_EQ(result->Object, c.ExpectedObject);
    EXPECT_EQ(row.Result().Object, c.ExpectedObject);
    EXPECT_EQ(row.TargetName().toStdString(), c.ExpectedTarget);
}

// A target taken from a folder is made canonical, "M 42" becoming "M42", whereas an OBJECT from
// the frame is only trimmed, so " M 31 " stays "M 31". "Unknown" counts as no object. Folders such
// as "tmp" and "lights" offer no target. A frame with an error or of type DARK gets no guess even
// though its folder is named M31.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRowGuess,
    ::testing::Values(
        GuessCase{"EmptyObjectTakesTheFolder", "/astro/M31/Light_0001.fits", "", "LIGHT", false, "M31", "M31"},
        GuessCase{"UnsetObjectTakesTheFolder", "/astro/NGC 7000/frame.fits", std::nullopt, "", false, "NGC 7000",
                  "NGC 7000"},
        GuessCase{"UnknownObjectReplaced", "/astro/M 42/f.fits", "Unknown", "LIGHT", false, "M42", "M42"},
        GuessCase{"ObjectKeptAsWritten", "/astro/M31/f.fits", "Sh2-155", "LIGHT", false, "Sh2-155", "Sh2-155"},
        GuessCase{"TrimmedObjectReplacesTheStoredOne", "/astro/x/f.fits", " M 31 ", "LIGHT", false, "M 31", "M 31"},
        GuessCase{"NothingToGuessLeavesEmpty", "/tmp/lights/f.fits", "", "LIGHT", false, "", ""},
        GuessCase{"NothingToGuessLeavesUnset", "/tmp/lights/f.fits", std::nullopt, "LIGHT", false, std::nullopt, ""},
        GuessCase{"FailedFrameNotGuessed", "/astro/M31/f.fits", std::nullopt, "", true, std::nullopt, ""},
        GuessCase{"DarkFrameNotGuessed", "/astro/M31/f.fits", "", "DARK", false, "", ""}),
    [](const ::testing::TestParamInfo<GuessCase>& info) { return std::string(info.param.Name); });

TEST(FrameRow, NameAndFolderComeFromThePath) {
    // The path is UTF-8 in a std::string, so the accented first letter checks the conversion as
    // well as the split at the last slash.
    const FrameRow nested(LightFrame("/data/night 1/Ćma_001.fits", "M31"));
    EXPECT_EQ(nested.Name(), QStringLiteral("Ćma_001.fits"));
    EXPECT_EQ(nested.Folder(), QStringLiteral("/data/night 1"));
    const FrameRow bare(LightFrame("frame.fits", "M31"));
    EXPECT_EQ(bare.Name(), QStringLiteral("frame.fits"));
    // A bare file name has an empty folder, not "."; a file at the root keeps the slash as its
    // folder.
    EXPECT_EQ(bare.Folder(), QString());
    const FrameRow atRoot(LightFrame("/frame.fits", "M31"));
    EXPECT_EQ(atRoot.Folder(), QStringLiteral("/"));
    // The note is not empty on a new row: this light frame starts with "light".
    EXPECT_EQ(nested.SyncNote(), QStringLiteral("light"));
    EXPECT_FALSE(nested.ForceInclude());
    EXPECT_FALSE(nested.Nina());
}

// ---- effective measures ----

struct MeasureCase {
    const char* Name;
    friend void PrintTo(const MeasureCase& c, std::ostream* os) { *os << c.Name; }
    // engine
    double MedianHfr;
    double EngineHfrStDev;
    std::optional<double> MoffatFwhm;
    std::optional<double> MoffatEccentricity;
    // Factor from pixels of the plane the engine measured to pixels of the frame. Lengths such as
    // HFR, its spread and FWHM are multiplied by it; eccentricity is a ratio and is not.
    std::int32_t AnalysisBin;
    // NINA (no record when HasNina is false)
    bool HasNina;
    std::optional<double> NinaHfr;
    std::optional<double> NinaHfrStDev;
    std::optional<double> NinaFwhm;
    std::optional<double> NinaEccentricity;
    // expected
    std::optional<double> Hfr;
    std::optional<double> HfrStDev;
    std::optional<double> Fwhm;
    std::optional<double> Eccentricity;
    // Expected true only where the NINA record has an HFR above zero.
    bool NinaStars;
};

class FrameRowMeasures : public ::testing::TestWithParam<MeasureCase> {};

// HFR and its spread are chosen as a pair, so a spread from one source never stands beside an HFR
// from the other. FWHM and eccentricity are each chosen on their own and may come from NINA while
// the HFR comes from the engine.
TEST_P(FrameRowMeasures, NinaValuesTakePrecedenceWhereNinaMeasured) {
    const MeasureCase& c = GetParam();
    FrameResult result = LightFrame("/a/M31/f.fits", "M31");
    result.MedianHfr = c.MedianHfr;
    result.HfrStDev = c.EngineHfrStDev;
    result.MoffatFwhm = c.MoffatFwhm;
    result.MoffatEccentricity = c.MoffatEccentricity;
    result.AnalysisBin = c.AnalysisBin;
    // The result is moved into the row, so the engine fields have to be set before this.
    FrameRow row(std::move(result));
    // Having no record and having a record with nothing in it are separate cases; both must fall
    // back to the engine values.
    if (c.HasNina) {
        auto nina = Nina();
        nina->HFR = c.NinaHfr;
        nina->HFRStDev = c.NinaHfrStDev;
        nina->FWHM = c.NinaFwhm;
        nina->Eccentricity = c.NinaEccentricity;
        row.SetNina(nina);
    }
    EXPECT_EQ(row.NinaStars(), c.NinaStars);
    EXPECT_EQ(Show(row.EffectiveHfr()), Show(c.Hfr));
    EXPECT_EQ(Show(row.EffectiveHfrStDev()), Show(c.HfrStDev));
    EXPECT_EQ(Show(row.EffectiveFwhm()), Show(c.Fwhm));
    EXPECT_EQ(Show(row.EffectiveEccentricity()), Show(c.Eccentricity));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameRowMeasures,
    ::testing::Values(
        MeasureCase{"EngineOnlyScaledByBin", 1.125, 0.335, 3.0625, 0.41, 2, false, {}, {}, {}, {}, 2.25, 0.67, 6.12,
                    0.41, false},
        MeasureCase{"EngineNothingMeasured", 0, 0, std::nullopt, std::nullopt, 1, false, {}, {}, {}, {}, std::nullopt,
                    std::nullopt, std::nullopt, std::nullopt, false},
        MeasureCase{"MoffatZeroIsAValue", 0, 0, 0.0, std::nullopt, 1, false, {}, {}, {}, {}, std::nullopt,
                    std::nullopt, 0.0, std::nullopt, false},
        MeasureCase{"NinaHfrZeroFwhmFromNina", 1.5, 0.2, 4.0, 0.3, 1, true, 0.0, 0.9, 3.2, 0.0, 1.5, 0.2, 3.2, 0.3,
                    false},
        MeasureCase{"NinaHfrHalfToEvenNoSpread", 1.5, 0.2, 4.0, 0.3, 1, true, 2.125, std::nullopt, std::nullopt,
                    0.512345, 2.12, std::nullopt, 4.0, 0.512345, true},
        MeasureCase{"NinaSpreadUnrounded", 1.5, 0.2, std::nullopt, std::nullopt, 1, true, 2.0, 0.12345, -1.0, -0.5,
                    2.0, 0.12345, std::nullopt, std::nullopt, true},
        MeasureCase{"EmptyNinaRecord", 1.5, 0.2, 4.0, 0.3, 1, true, {}, {}, {}, {}, 1.5, 0.2, 4.0, 0.3, false}),
    [](const ::testing::TestParamInfo<MeasureCase>& info) { return std::string(info.param.Name); });

TEST(FrameRow, StarsGuidingAndArcseconds) {
    FrameResult result = LightFrame("/a/M31/f.fits", "M31");
    result.Measured = true;
    result.NStars = 120;
    result.MoffatFwhm = 3.0;
    result.AnalysisBin = 2;
    result.PixelScale = 1.25;
    result.Altitude = 45.25;
    FrameRow row(std::move(result));
    EXPECT_EQ(row.Stars(), 120);
    EXPECT_EQ(row.GuidingRms(), std::nullopt);
    EXPECT_EQ(row.FwhmArcsec(), 3.75); // 6.00 px of the frame at 1.25"/px of the half-size plane: 6 * 1.25 / 2
    // 45.25 has an exact binary form, so this is a true tie and goes to the even digit, 45.2.
    EXPECT_EQ(row.Altitude(), 45.2);

    auto nina = Nina();
    nina->HFR = 2.0;
    nina->FWHM = 4.4;
    nina->GuidingRMSArcSec = 0.625;
    row.SetNina(nina);
    // Once NINA supplies the HFR, the engine's 120 stars are no longer used, even though the
    // record has no count of its own.
    EXPECT_EQ(row.Stars(), std::nullopt) << "NINA measured the stars but counted none";
    EXPECT_EQ(row.GuidingRms(), 0.62);
    EXPECT_EQ(row.FwhmArcsec(), 2.75); // 4.4 * 1.25 / 2
    // The row shares the record instead of copying it, so a count filled in after SetNina shows in
    // the next call.
    nina->DetectedStars = 77;
    EXPECT_EQ(row.Stars(), 77);
}

// ---- display texts ----

struct TextCase {
    const char* Name;
    friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.Name; }
    std::optional<std::string> ExpTime;
    std::optional<std::string> DateObs;
    const char* Exposure;
    const char* Taken;
};

class FrameRowTexts : public ::testing::TestWithParam<TextCase> {};

// Both texts are parsed and reformatted when possible; a value that cannot be parsed is shown as
// it stands, and an unset one as empty text.
TEST_P(FrameRowTexts, ExposureAndTakenFallBackToTheHeaderText) {
    const TextCase& c = GetParam();
    FrameResult result = LightFrame("/a/M31/f.fits", "M31");
    result.ExpTime = c.ExpTime;
    result.DateObs = c.DateObs;
    const FrameRow row(std::move(result));
    EXPECT_EQ(row.ExposureText().toStdString(), c.Exposure);
    EXPECT_EQ(row.Taken().toStdString(), c.Taken);
}

// "0.126" is cut to two decimals, 0.13, and 1234.5 gets no group separator. Times are shown in
// UTC: 23:15:07+02:00 becomes 21:15:07, while a time without an offset is left as it is. The half
// second in 21:15:07.5 is dropped, not rounded up.
INSTANTIATE_TEST_SUITE_P(
    Texts, FrameRowTexts,
    ::testing::Values(TextCase{"WholeSeconds", "300", "2024-03-01T21:15:07.5", "300 s", "2024-03-01 21:15:07"},
                      TextCase{"Fraction", "2.5", "2024-03-01 21:15:07", "2.5 s", "2024-03-01 21:15:07"},
                      TextCase{"TwoDecimals", " 0.126 ", "2024-03-01T23:15:07+02:00", "0.13 s", "2024-03-01 21:15:07"},
                      TextCase{"NoGrouping", "1234.5", "2024-03-01T21:15:07Z", "1234.5 s", "2024-03-01 21:15:07"},
                      TextCase{"Unparsable", "abc", "last night", "abc", "last night"},
                      TextCase{"Unset", std::nullopt, std::nullopt, "", ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.Name); });

TEST(FrameRow, ExposureUsesTheUserCulture) {
    // The default locale belongs to the whole process, so it has to be German while ExposureText()
    // runs and be put back afterwards for the tests that expect a decimal point.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    FrameResult result = LightFrame("/a/M31/f.fits", "M31");
    // Header numbers use a point whatever the culture; only the displayed text takes the comma.
    result.ExpTime = "2.5";
    const FrameRow row(std::move(result));
    const QString text = row.ExposureText();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(text, QStringLiteral("2,5 s"));
}

// ---- status ----

struct StatusCase {
    const char* Name;
    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.Name; }
    const char* Path;
    const char* ImageType;
    std::optional<std::string> Error;
    bool Measured;
    std::int32_t NStars;
    const char* Bitpix; // nullptr: no BITPIX
    bool ForceInclude;
    bool Synced;
    std::optional<double> NinaHfr;
    const char* Status;
    const char* Brush; // "error", "amber" or "normal"
    bool CanUpload;
    // Independent of CanUpload: a frame that looks stacked could be uploaded but is held back
    // until the user forces it in.
    bool IsLeftOut;
};

class FrameRowStatus : public ::testing::TestWithParam<StatusCase> {};

// Several rules can fit one frame, and the status text, brush and flags must all follow the one
// that wins.
TEST_P(FrameRowStatus, FirstRuleThatApplies) {
    const StatusCase& c = GetParam();
    FrameResult result = LightFrame(c.Path, "M31");
    result.ImageType = c.ImageType;
    result.Error = c.Error;
    result.Measured = c.Measured;
    result.NStars = c.NStars;
    // Relies on a new FrameResult already owning a header. The card has to be set before the
    // result is moved into the row.
    if (c.Bitpix)
        result.Header->Set("BITPIX", c.Bitpix);
    FrameRow row(std::move(result));
    row.SetForceInclude(c.ForceInclude);
    if (c.Synced)
        row.SetSyncNote("synced");
    if (c.NinaHfr) {
        auto nina = Nina();
        nina->HFR = c.NinaHfr;
        row.SetNina(nina);
    }
    EXPECT_EQ(row.Status().toStdString(), c.Status);
    // Turned into a word so that a mismatch reads as "amber" against "normal"; "other" catches a
    // colour that is none of the three.
    const std::string brush = row.StatusBrush() == FrameRow::ErrorBrush         ? "error"
                              : row.StatusBrush() == FrameRow::NotUploadedBrush ? "amber"
                              : row.StatusBrush() == FrameRow::NormalBrush      ? "normal"
                                                                                : "other";
    EXPECT_EQ(brush, c.Brush);
    EXPECT_EQ(row.CanUpload(), c.CanUpload);
    EXPECT_EQ(row.IsLeftOut(), c.IsLeftOut);
}

// The type beats the measurement: a dark frame with 10 stars is still not uploaded. A stack is
// recognised by 32-bit float data or by a name such as "masterlight_1", and forcing it in clears
// IsLeftOut but keeps the reason in the text. Zero stars block the upload only once the frame was
// measured; an unmeasured frame with NStars 0 is merely "header only". A NINA record changes that
// text only if its HFR is above zero, so 0.0 does not.
INSTANTIATE_TEST_SUITE_P(
    Rules, FrameRowStatus,
    ::testing::Values(
        StatusCase{"Unreadable", "/a/f.fits", "", "IOException: truncated", false, 0, nullptr, false, false, {},
                   "unreadable - IOException: truncated", "error", false, false},
        StatusCase{"DarkFrame", "/a/f.fits", "DARK", {}, true, 10, nullptr, false, false, {}, "dark - not uploaded",
                   "amber", false, false},
        StatusCase{"LooksStacked", "/a/f.fits", "LIGHT", {}, true, 10, "-32", false, false, {},
                   "not uploaded - looks stacked (32-bit float data)", "amber", true, true},
        StatusCase{"StackedForcedIn", "/a/masterlight_1.fits", "LIGHT", {}, true, 10, nullptr, true, false, {},
                   "included by you - looked stacked (name looks processed)", "normal", true, false},
        StatusCase{"Uploaded", "/a/f.fits", "LIGHT", {}, true, 10, nullptr, false, true, {}, "uploaded", "normal", true,
                   false},
        StatusCase{"MeasuredWithStars", "/a/f.fits", "LIGHT", {}, true, 10, nullptr, false, false, {}, "", "normal",
                   true, false},
        StatusCase{"MeasuredNoStars", "/a/f.fits", "LIGHT", {}, true, 0, nullptr, false, false, {},
                   "no stars - not uploaded", "amber", false, false},
        StatusCase{"HeaderOnly", "/a/f.fits", "LIGHT", {}, false, 0, nullptr, false, false, {}, "header only",
                   "normal", true, false},
        StatusCase{"HeaderAndNina", "/a/f.fits", "LIGHT", {}, false, 0, nullptr, false, false, 2.1, "header + NINA",
                   "normal", true, false},
        StatusCase{"NinaWithoutHfr", "/a/f.fits", "LIGHT", {}, false, 0, nullptr, false, false, 0.0, "header only",
                   "normal", true, false}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.Name); });

TEST(FrameRow, ARecordWithoutHeaderReadsAsAnEmptyHeader) {
    FrameResult result = LightFrame("/a/M31/f.fits", "M31");
    result.Header = nullptr;
    const FrameRow row(std::move(result));
    // The row has to put an empty header in place of the null one. Stopping here avoids the
    // look-ups below running without it.
    ASSERT_TRUE(row.Result().Header);
    EXPECT_EQ(row.LeftOutReason(), std::nullopt);
    EXPECT_EQ(row.Status(), QStringLiteral("header only"));
}

TEST(FrameRow, SnapshotObjectMakesANonLightFrame) {
    // A frame without an image type whose OBJECT is "Snapshot" is no light frame.
    FrameResult result = LightFrame("/a/f.fits", "snapshot");
    // LightFrame sets LIGHT, so the type is cleared to let OBJECT decide. The lower-case spelling
    // is enough to match.
    result.ImageType = "";
    const FrameRow row(std::move(result));
    EXPECT_EQ(row.Status(), QStringLiteral("not a light frame"));
    // Being no light frame is not the same as being left out: no stacking reason is reported.
    EXPECT_EQ(row.LeftOutReason(), std::nullopt);
}

// ---- notifications ----

class Notices {
public:
    // Recording starts here, so anything the row emitted during its own construction is not
    // counted.
    explicit Notices(FrameRow& row) : m_spy(&row, &FrameRow::propertyChanged) {}
    // Returns the names in the order they were emitted and empties the record, so each check
    // covers just the calls made since the previous one.
    std::vector<std::string> Take() {
        std::vector<std::string> names;
        for (const QList<QVariant>& call : m_spy)
            names.push_back(call.at(0).toString().toStdString());
        m_spy.clear();
        return names;
    }

private:
    QSignalSpy m_spy;
};

using Names = std::vector<std::string>;

TEST(FrameRowNotifications, EachSetterAnnouncesWhatDependsOnIt) {
    FrameRow row(LightFrame("/a/M31/f.fits", "M31"));
    Notices notices(row);
    // This spy and the next are not cleared between steps; their totals are checked at the end of
    // the test.
    QSignalSpy statusSpy(&row, &FrameRow::statusChanged);
    QSignalSpy targetSpy(&row, &FrameRow::targetNameChanged);

    row.SetForceInclude(true);
    // The comparison covers the order too: the property itself comes first here, but after its
    // dependants for SyncNote.
    EXPECT_EQ(notices.Take(), (Names{"ForceInclude", "IsLeftOut", "Status", "StatusBrush"}));
    row.SetForceInclude(true);
    // Setting the value it already has must stay silent.
    EXPECT_EQ(notices.Take(), Names{});

    row.SetSyncNote("synced");
    EXPECT_EQ(notices.Take(), (Names{"Status", "StatusBrush", "SyncNote"}));
    row.SetSyncNote("synced");
    EXPECT_EQ(notices.Take(), Names{});

    row.SetTargetName("M 31");
    EXPECT_EQ(notices.Take(), Names{"TargetName"});
    row.SetTargetName("M 31");
    row.SetTargetName(QStringLiteral("M 31"));
    EXPECT_EQ(notices.Take(), Names{});
    row.SetTargetName("m 31");
    EXPECT_EQ(notices.Take(), Names{"TargetName"}) << "texts compare exactly";

    const auto record = Nina();
    row.SetNina(record);
    // The record feeds the status and the measures at once, so one call announces eleven names.
    EXPECT_EQ(notices.Take(), (Names{"FwhmArcsec", "Status", "Nina", "HasNinaData", "NinaMark", "GuidingRms",
                                     "EffectiveHfr", "EffectiveHfrStDev", "EffectiveFwhm", "EffectiveEccentricity",
                                     "Stars"}));
    row.SetNina(record);
    EXPECT_EQ(notices.Take(), Names{}) << "the same record again";
    row.SetNina(Nina());
    // Records are compared by identity, not content: two empty ones are still different objects.
    EXPECT_EQ(notices.Take().size(), 11u) << "an equal but different record is a change";
    // A null record is allowed and takes the NINA data away again.
    row.SetNina(nullptr);
    EXPECT_FALSE(row.HasNinaData());
    EXPECT_EQ(row.NinaMark(), QString());
    notices.Take();

    // One from the force flag, one from the sync note and three from SetNina: the first record,
    // the second one and null. Calls that changed nothing add none.
    EXPECT_EQ(statusSpy.count(), 5);
    // Only "M 31" and "m 31" count; the two repeats of "M 31" do not.
    EXPECT_EQ(targetSpy.count(), 2);
}

TEST(FrameRowNotifications, QmlReadsThePropertiesByName) {
    FrameRow row(LightFrame("/a/M31/f.fits", "M31"));
    EXPECT_EQ(row.property("targetName").toString(), QStringLiteral("M31"));
    // An unset measure arrives as an invalid QVariant, which QML sees as undefined, so it cannot
    // be taken for 0.
    EXPECT_FALSE(row.property("effectiveHfr").isValid()) << "none is an empty value";
    auto nina = Nina();
    nina->HFR = 2.5;
    row.SetNina(nina);
    EXPECT_EQ(row.property("effectiveHfr").toDouble(), 2.5);
    EXPECT_EQ(row.property("ninaMark").toString(), QStringLiteral("\u2713"));
    // setProperty returns true only for a property declared in the class and writable, so this
    // also guards the name and the setter behind it.
    EXPECT_TRUE(row.setProperty("forceInclude", true));
    EXPECT_TRUE(row.ForceInclude());
    EXPECT_EQ(row.property("statusBrush").value<QColor>(), FrameRow::NormalBrush);
}

} // namespace
} // namespace vantorel
