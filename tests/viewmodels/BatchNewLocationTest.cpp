// The new-location dialog: reading angles, the prefill from the sessions, the place look-up and the creation,
// against the local stand-in.
#include "CreateRecordsFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// ---- ParseAngle ----

struct AngleCase {
    const char* Name;
    QString Text;
    // Largest absolute value allowed, the limit itself included: 90 for latitudes and 180 for
    // longitudes.
    double Limit;
    // Empty means that the text must be refused.
    std::optional<double> Expected;
};

class ParseAngleTest : public ::testing::TestWithParam<AngleCase> {};

TEST_P(ParseAngleTest, ReadsTheAngleOrRefusesIt) {
    const AngleCase& c = GetParam();
    const std::optional<double> value = BatchViewModel::ParseAngle(c.Text, c.Limit);
    // Fatal on a mismatch, because the comparison below reads both optionals.
    ASSERT_EQ(value.has_value(), c.Expected.has_value()) << c.Text.toStdString();
    if (value) {
        // Allows for the last bits of rounding: sums of sixtieths such as 15 / 60.0 + 36 / 3600.0
        // are not exact in binary.
        EXPECT_DOUBLE_EQ(*value, *c.Expected);
    }
}

// One to three pieces stand for degrees, minutes and seconds: "16 21 36 E" is 16 + 21/60 + 36/3600
// = 16.36. S and W make the value negative whichever axis is asked for. A comma counts as the
// decimal point. Minutes of 60, a negative later piece and values over the limit are refused. NaN
// needs its own refusal, since every ordered comparison with it is false and a plain "greater than
// limit" test would let it pass.
INSTANTIATE_TEST_SUITE_P(
    Angles, ParseAngleTest,
    ::testing::Values(AngleCase{"DmsSouth", QStringLiteral("23 15 00 S"), 90, -23.25},
                      AngleCase{"DecimalNegative", QStringLiteral("-23.25"), 90, -23.25},
                      AngleCase{"DmsEast", QStringLiteral("16 21 36 E"), 180, 16.36},
                      AngleCase{"DecimalComma", QStringLiteral("23,5"), 90, 23.5},
                      AngleCase{"DegreeAndMinuteSigns", QStringLiteral("23°15'"), 90, 23.25},
                      AngleCase{"PrimesAndBlanks", QStringLiteral("  23° 15′ 36″ s "), 90,
                                -(23 + 15 / 60.0 + 36 / 3600.0)},
                      AngleCase{"Colons", QStringLiteral("23:15:00"), 90, 23.25},
                      AngleCase{"DmSouth", QStringLiteral("12 30 S"), 90, -12.5},
                      AngleCase{"CommaWest", QStringLiteral("12,5 W"), 180, -12.5},
                      AngleCase{"LeadingPlusAndNorth", QStringLiteral("+45 N"), 90, 45.0},
                      AngleCase{"LetterNotTiedToAxis", QStringLiteral("10 W"), 90, -10.0},
                      AngleCase{"Exponent", QStringLiteral("1.5e1"), 90, 15.0},
                      AngleCase{"MinusLimitAccepted", QStringLiteral("-180.0"), 180, -180.0},
                      AngleCase{"LimitItself", QStringLiteral("90"), 90, 90.0},
                      AngleCase{"MinutesOfSixty", QStringLiteral("23 60"), 90, std::nullopt},
                      AngleCase{"FourPieces", QStringLiteral("1 2 3 4"), 90, std::nullopt},
                      AngleCase{"OverLimit", QStringLiteral("90.5"), 90, std::nullopt},
                      AngleCase{"Ninety1", QStringLiteral("91"), 90, std::nullopt},
                      AngleCase{"NegativePiece", QStringLiteral("5 -3"), 90, std::nullopt},
                      AngleCase{"Empty", QStringLiteral("   "), 90, std::nullopt},
                      AngleCase{"OnlyASign", QStringLiteral("-"), 90, std::nullopt},
                      AngleCase{"OnlyALetter", QStringLiteral("S"), 90, std::nullopt},
                      AngleCase{"Words", QStringLiteral("twelve"), 90, std::nullopt},
                      AngleCase{"NotANumber", QStringLiteral("NaN"), 90, std::nullopt},
                      AngleCase{"NotANumberMinutes", QStringLiteral("10 NaN"), 90, std::nullopt},
                      AngleCase{"Infinity", QStringLiteral("Infinity"), 180, std::nullopt},
                      AngleCase{"NegativeInfinity", QStringLiteral("-Infinity"), 180, std::nullopt},
                      AngleCase{"BeyondDoubleRange", QStringLiteral("1e999"), 180, std::nullopt},
                      AngleCase{"BeyondDoubleRangeSouth", QStringLiteral("-1e999 S"), 180, std::nullopt}),
    [](const ::testing::TestParamInfo<AngleCase>& info) { return std::string(info.param.Name); });

// ---- the dialog ----

class BatchNewLocationTest : public CreateRecordsTest {
protected:
    // Three sessions at a farm far from the backyard (NGC 253 with the known rig, NGC 300 and NGC 7000 with a rig
    // the account lacks), one with coordinates only, one without any site, and one at the backyard.
    void AddNight() {
        // The frame counts matter to the tests: the sums in the dialog's texts come from them,
        // such as 6 + 2 + 4 = 12 for M8, NGC 300 and NGC 7000. The last argument sets the sessions
        // apart in time.
        night.AddMany(3, "ngc253", RigA + FarmSite + Sky("NGC 253", "11.89", "-25.29"));
        night.AddMany(2, "ngc300", RigB + FarmSite + Sky("NGC 300", "13.72", "-37.68"), 60);
        night.AddMany(4, "ngc7000", RigB + FarmSite + Sky("NGC 7000", "314.7", "44.3"), 120);
        night.AddMany(5, "eta", RigA + UnnamedSite + Sky("Eta Car", "161.26", "-59.68"), 180);
        // No site entries at all, which makes M8 the row for an empty form.
        night.AddMany(6, "m8", RigA + Sky("M8", "270.9", "-24.38"), 240);
        night.AddMany(2, "m42", RigA + Backyard + Sky("M42", "83.8", "-5.4"), 300);
    }
    // Rows are found by target, so a test does not depend on their place in the grid. They are
    // passed on in the order given here.
    void OpenFor(std::initializer_list<const char*> targets) {
        std::vector<BatchGroupRowPtr> rows;
        for (const char* target : targets)
            rows.push_back(RowOf(QString::fromUtf8(target)));
        vm->OpenNewLocation(rows);
    }
    // Runs the creation to its end before returning. Tests that need to act while the request is
    // under way execute the command instead.
    void Create() { RunSync(vm->CreateNewLocationAsync()); }
    // Overwrites whatever the opening prefilled, all four fields at once.
    void Fill(const QString& name, const QString& latitude, const QString& longitude, const QString& elevation) {
        vm->SetNewLocationName(name);
        vm->SetNewLocationLatitude(latitude);
        vm->SetNewLocationLongitude(longitude);
        vm->SetNewLocationElevation(elevation);
    }
    // A creation can send an equipment request as well, so the recorded requests are filtered by
    // path. Their order is kept.
    std::vector<nlohmann::json> LocationPosts() const {
        std::vector<nlohmann::json> found;
        for (auto& request : Creations())
            if (request["target"] == "/api/v1/list/locations")
                found.push_back(request);
        return found;
    }
};

TEST_F(BatchNewLocationTest, PrefilledFromANamedSiteWithADecimalPointInEveryCulture) {
    // German writes a decimal comma, so a coordinate formatted with the default locale would read
    // -23,2376. The form has to show a point regardless.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    AddNight();
    Open();
    // Attached after Open, so that the count covers the opening of the dialog and nothing before
    // it.
    QSignalSpy shown(vm.get(), &BatchViewModel::isNewLocationVisibleChanged);
    OpenFor({"NGC 253"});
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(vm->IsNewLocationVisible());
    EXPECT_EQ(vm->NewLocationName(), QStringLiteral("Hakos Farm"));
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-23.2376"));
    EXPECT_EQ(vm->NewLocationLongitude(), QStringLiteral("16.3614"));
    EXPECT_EQ(vm->NewLocationElevation(), QStringLiteral("1843"));
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For NGC 253 (3 frames). Coordinates from the frames' headers."));
    EXPECT_EQ(vm->NewLocationFound(), QString());
    EXPECT_EQ(vm->NewLocationError(), QString());
    EXPECT_FALSE(vm->CanAlsoCreateEquipment()) << "the Esprit rig has its record";
    EXPECT_EQ(vm->NewLocationEquipmentText(), QString());
    // What the form shows reads back as the same angles.
    EXPECT_DOUBLE_EQ(*BatchViewModel::ParseAngle(vm->NewLocationLatitude(), 90), -23.2376);
    EXPECT_DOUBLE_EQ(*BatchViewModel::ParseAngle(vm->NewLocationLongitude(), 180), 16.3614);
}

TEST_F(BatchNewLocationTest, CoordinatesAreWrittenWithFiveDecimalsAtMost) {
    night.AddMany(2, "x",
                  RigA + HeaderEntries{{"SITELAT", "-23.4567891"}, {"SITELONG", "18.0000004"}} + Sky("X", "1", "1"));
    Open();
    vm->OpenNewLocation({Row(0)});
    EXPECT_EQ(vm->NewLocationName(), QString()) << "an Auto: site gives no name";
    // Rounded and not cut: -23.4567891 becomes -23.45679. Trailing zeros go too, so 18.0000004
    // rounds to 18.00000 and is shown as 18.
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-23.45679"));
    EXPECT_EQ(vm->NewLocationLongitude(), QStringLiteral("18"));
    EXPECT_EQ(vm->NewLocationElevation(), QString()) << "no elevation in the headers";
}

// The openings follow one another without a cancel, so each one also checks that nothing of the
// form before it is left.
TEST_F(BatchNewLocationTest, PrefillForEachKindOfSelection) {
    AddNight();
    Open();
    const QString noCoordinates =
        QStringLiteral(" The frames carry no site coordinates: type a place name and Find, or enter them.");

    OpenFor({"Eta Car"});
    EXPECT_EQ(vm->NewLocationName(), QString());
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-31.2734"));
    EXPECT_EQ(vm->NewLocationLongitude(), QStringLiteral("149.0612"));
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For Eta Car (5 frames). Coordinates from the frames' headers."));

    OpenFor({"M8"});
    EXPECT_EQ(vm->NewLocationName(), QString());
    // Must be cleared, since the opening just before left Eta Car's coordinates in these fields.
    EXPECT_EQ(vm->NewLocationLatitude(), QString());
    EXPECT_EQ(vm->NewLocationLongitude(), QString());
    EXPECT_EQ(vm->NewLocationElevation(), QString());
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For M8 (6 frames).") + noCoordinates);

    // M8 comes first but has no site, so name and coordinates come from the next row that has
    // them. NGC 300 and NGC 7000 share a rig without a record, which is why one piece of equipment
    // is offered for both.
    OpenFor({"M8", "NGC 300", "NGC 7000"});
    EXPECT_EQ(vm->NewLocationName(), QStringLiteral("Hakos Farm"));
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-23.2376"));
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For the 3 selected rows (12 frames)."));
    EXPECT_TRUE(vm->CanAlsoCreateEquipment());
    EXPECT_TRUE(vm->NewLocationAlsoEquipment()) << "ticked by default when offered";
    EXPECT_EQ(vm->NewLocationEquipmentText(), QStringLiteral("Also create equipment \"") +
                                                  RowOf(QStringLiteral("NGC 300"))->ProposedEquipment().Name.value() +
                                                  QStringLiteral("\""));

    vm->OpenNewLocation({});
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("It will be added to your account; pick it on any row afterwards."));
    EXPECT_FALSE(vm->CanAlsoCreateEquipment());
    // The tick set by the previous opening has to go along with the offer. Otherwise a creation
    // for no row would start out asking for equipment.
    EXPECT_FALSE(vm->NewLocationAlsoEquipment());
}

TEST_F(BatchNewLocationTest, NewForTheSelectionOpensForTheSelectedRows) {
    AddNight();
    Open();
    vm->SetSelection({RowOf(QStringLiteral("NGC 300")), RowOf(QStringLiteral("M8"))});
    vm->NewLocationForSelectionCommand()->execute();
    EXPECT_TRUE(vm->IsNewLocationVisible());
    // Fatal, because the next line reads the first element. That one is NGC 300, so the order of
    // selection is kept.
    ASSERT_EQ(vm->NewLocationRows().size(), 2u);
    EXPECT_EQ(vm->NewLocationRows()[0], RowOf(QStringLiteral("NGC 300")));
    // 2 frames of NGC 300 and 6 of M8.
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For the 2 selected rows (8 frames)."));

    vm->SetSelection({});
    vm->NewLocationForSelectionCommand()->execute();
    EXPECT_TRUE(vm->NewLocationRows().empty());
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("It will be added to your account; pick it on any row afterwards."));
}

TEST_F(BatchNewLocationTest, SignedOutTheDialogStaysShut) {
    AddNight();
    // Set before Open so that the view model starts in the signed-out state.
    signedOut = true;
    Open();
    OpenFor({"NGC 253"});
    EXPECT_FALSE(vm->IsNewLocationVisible());
    // The dialog's own error line would not be visible, so the reason goes to the upload status.
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Sign in to Vantorel first."));
}

TEST_F(BatchNewLocationTest, CancelHidesAndKeepsTheFields) {
    AddNight();
    Open();
    OpenFor({"NGC 253"});
    vm->SetNewLocationName(QStringLiteral("Farm"));
    vm->CancelNewLocationCommand()->execute();
    EXPECT_FALSE(vm->IsNewLocationVisible());
    // Cancelling only hides the form. The fields are replaced by the next opening, not here.
    EXPECT_EQ(vm->NewLocationName(), QStringLiteral("Farm"));
    EXPECT_TRUE(LocationPosts().empty());
}

// ---- look-up ----

TEST_F(BatchNewLocationTest, ALookUpFillsTheCoordinatesOnly) {
    AddNight();
    Open();
    OpenFor({"M8"});
    // The blanks are left out of the query, while the field keeps the text exactly as typed.
    vm->SetNewLocationName(QStringLiteral(" hakos "));
    // A look-up gives a position and no height, so a typed elevation has to survive it.
    vm->SetNewLocationElevation(QStringLiteral("1800"));
    QSignalSpy busy(vm.get(), &BatchViewModel::isCreatingLocationChanged);
    EXPECT_TRUE(RunSync(vm->LookUpAsync()));
    // One change to busy and one back.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(vm->IsCreatingLocation());
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-23.2376"));
    EXPECT_EQ(vm->NewLocationLongitude(), QStringLiteral("16.3614"));
    EXPECT_EQ(vm->NewLocationFound(),
              QStringLiteral("Found: Hakos, Khomas, Namibia. Check it is the right place before you Create."));
    EXPECT_EQ(vm->NewLocationName(), QStringLiteral(" hakos "));
    EXPECT_EQ(vm->NewLocationElevation(), QStringLiteral("1800"));
    ASSERT_EQ(Searches().size(), 1u);
    // A query that still had the leading blank would not contain this text, as something would
    // stand between "q=" and the name.
    EXPECT_NE(Searches()[0]["target"].get<std::string>().find("q=hakos"), std::string::npos);
}

TEST_F(BatchNewLocationTest, ALookUpThatFindsNothingOrFailsSaysSo) {
    AddNight();
    Open();
    OpenFor({"M8"});
    const QString notFound = QStringLiteral("No town or village called \"Atlantis\" found. Enter coordinates, or "
                                            "Create to save it without them (0, 0) and set them on the website "
                                            "later.");
    vm->SetNewLocationName(QStringLiteral("Atlantis"));
    EXPECT_FALSE(RunSync(vm->LookUpAsync()));
    EXPECT_EQ(vm->NewLocationFound(), notFound);
    EXPECT_EQ(vm->NewLocationLatitude(), QString());

    // A failing service is reported in the same words as an unknown place, so the user gets the
    // same ways on: enter coordinates or save without them.
    service->Fault({{"path", "/search"}, {"status", 503}, {"body", "busy"}});
    vm->SetNewLocationName(QStringLiteral("Hakos"));
    EXPECT_FALSE(RunSync(vm->LookUpAsync()));
    EXPECT_TRUE(vm->NewLocationFound().startsWith(QStringLiteral("No town or village called \"Hakos\" found.")));
    EXPECT_FALSE(vm->IsCreatingLocation());

    vm->SetNewLocationName(QStringLiteral("   "));
    // Taken beforehand so that the comparison shows that a blank name sends no search.
    const auto searches = Searches().size();
    EXPECT_FALSE(RunSync(vm->LookUpAsync()));
    // A blank name is a mistake in the form, so it goes to the error line and not to the line for
    // look-up results.
    EXPECT_EQ(vm->NewLocationError(), QStringLiteral("Type a place name to look up."));
    EXPECT_EQ(Searches().size(), searches);
}

TEST_F(BatchNewLocationTest, ALookUpEndingAfterTheDialogWasReopenedWritesNothing) {
    AddNight();
    Open();
    OpenFor({"M8"});
    vm->SetNewLocationName(QStringLiteral("Warsaw"));
    // The delay keeps the look-up running while the dialog is cancelled and opened again. Without
    // it the answer could arrive before the second opening.
    service->Fault({{"path", "/search"}, {"delayMs", 700}});
    // The command returns at once, unlike RunSync, which would wait for the answer.
    vm->FindNewLocationCommand()->execute();
    // Waits for the look-up to have begun. The later wait for CanExecute would otherwise be met
    // before anything had started.
    WaitFor([&] { return vm->FindNewLocationCommand()->CanExecute() == false; });
    vm->CancelNewLocationCommand()->execute();
    OpenFor({"Eta Car"});
    WaitFor([&] { return vm->FindNewLocationCommand()->CanExecute(); });
    EXPECT_FALSE(vm->IsCreatingLocation());
    // The answer belongs to an opening that is gone. Writing it would put Warsaw's position into
    // the form for Eta Car.
    EXPECT_EQ(vm->NewLocationLatitude(), QStringLiteral("-31.2734")) << "the new form keeps its own place";
    EXPECT_EQ(vm->NewLocationLongitude(), QStringLiteral("149.0612"));
    EXPECT_EQ(vm->NewLocationFound(), QString());
    // Shows that the search really went out, so the untouched fields come from dropping its
    // answer.
    EXPECT_EQ(Searches().size(), 1u);
}

// ---- creating ----

// Form inputs that never reach the service, and the error each gives.
struct FormCase {
    const char* Name;
    QString Latitude;
    QString Longitude;
    QString Elevation;
    QString Error;
};

const QString LatitudeError =
    QStringLiteral("Latitude: decimal degrees (\u221290 to 90) or D M S, e.g. -23.25 or 23 15 00 S.");
const QString LongitudeError =
    QStringLiteral("Longitude: decimal degrees (\u2212180 to 180) or D M S, e.g. 16.36 or 16 21 36 E.");
const QString ElevationError = QStringLiteral("Elevation: metres, e.g. 1350 - or leave it empty.");

// Takes the dialog fixture and adds the table's parameter, so that each input runs against a
// freshly opened form.
class RefusedFormTest : public BatchNewLocationTest, public ::testing::WithParamInterface<FormCase> {};

TEST_P(RefusedFormTest, TheFormSaysWhatIsWrong) {
    const FormCase& c = GetParam();
    AddNight();
    Open();
    // M8 prefills nothing, so the case's fields are all that the form holds.
    OpenFor({"M8"});
    Fill(QStringLiteral("Farm"), c.Latitude, c.Longitude, c.Elevation);
    Create();
    EXPECT_EQ(vm->NewLocationError(), c.Error);
    // The dialog stays open so that the user can correct the input, and the busy state must not be
    // left on.
    EXPECT_TRUE(vm->IsNewLocationVisible());
    EXPECT_FALSE(vm->IsCreatingLocation());
    EXPECT_TRUE(LocationPosts().empty());
}

// One coordinate without the other is an error for the missing field and does not lead to the 0, 0
// placeholder, which is for both being empty. Elevation is read more strictly than the angles:
// "1350,5" is refused although ParseAngle takes "23,5".
INSTANTIATE_TEST_SUITE_P(Inputs, RefusedFormTest,
                         ::testing::Values(FormCase{"Latitude91", "91", "16", "", LatitudeError},
                                           FormCase{"LatitudeWords", "south", "16", "", LatitudeError},
                                           FormCase{"LatitudeNaN", "NaN", "16", "", LatitudeError},
                                           FormCase{"LatitudeWithoutLongitude", "-23.5", "", "", LongitudeError},
                                           FormCase{"LongitudeOverLimit", "-23.5", "180.5", "", LongitudeError},
                                           FormCase{"LongitudeInfinity", "-23.5", "Infinity", "", LongitudeError},
                                           FormCase{"LongitudeBeyondRange", "-23.5", "1e999", "", LongitudeError},
                                           FormCase{"ElevationWords", "-23.5", "16", "high", ElevationError},
                                           FormCase{"ElevationDecimalComma", "-23.5", "16", "1350,5", ElevationError},
                                           FormCase{"ElevationNaN", "-23.5", "16", "NaN", ElevationError},
                                           FormCase{"ElevationInfinity", "-23.5", "16", "-Infinity", ElevationError},
                                           FormCase{"ElevationBeyondRange", "-23.5", "16", "1e999", ElevationError}),
                         [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.Name); });

TEST_F(BatchNewLocationTest, AnEmptyNameIsRefused) {
    AddNight();
    Open();
    OpenFor({"M8"});
    // The coordinates are valid, so the blank name is the one thing left to refuse.
    Fill(QStringLiteral("  "), QStringLiteral("1"), QStringLiteral("2"), QString());
    Create();
    EXPECT_EQ(vm->NewLocationError(), QStringLiteral("Give the location a name."));
    EXPECT_TRUE(LocationPosts().empty());
}

TEST_F(BatchNewLocationTest, ALocationForThreeRowsIsAssignedToEach) {
    AddNight();
    Open();
    OpenFor({"NGC 253", "NGC 300", "NGC 7000"});
    // Two of the three rows lack equipment, so the offer is ticked by default. Unticking it leaves
    // the location as the single request.
    vm->SetNewLocationAlsoEquipment(false);
    // The typed angles differ slightly from the prefilled ones: 23 14 15 S is -23.2375, while the
    // headers give -23.2376. The request therefore shows that the fields are what gets sent. The
    // blanks around name and elevation must be gone.
    Fill(QStringLiteral(" Hakos Farm "), QStringLiteral("23 14 15 S"), QStringLiteral("16 21 41 E"),
         QStringLiteral(" 1843.4 "));
    QSignalSpy busy(vm.get(), &BatchViewModel::isCreatingLocationChanged);
    Create();
    EXPECT_EQ(busy.count(), 2);
    EXPECT_FALSE(vm->IsNewLocationVisible());
    ASSERT_EQ(LocationPosts().size(), 1u);
    EXPECT_EQ(Creations().size(), 1u) << "the equipment was not asked for";
    const nlohmann::json body = Body(LocationPosts()[0]);
    EXPECT_EQ(body["name"], "Hakos Farm");
    EXPECT_EQ(body["description"], "Created in the Vantorel app");
    EXPECT_DOUBLE_EQ(body["latitude"].get<double>(), -(23 + 14 / 60.0 + 15 / 3600.0));
    EXPECT_DOUBLE_EQ(body["longitude"].get<double>(), 16 + 21 / 60.0 + 41 / 3600.0);
    EXPECT_DOUBLE_EQ(body["altitude"].get<double>(), 1843.4);
    // The account starts with one location, so the new one stands at index 1.
    ASSERT_EQ(locations.size(), 2);
    for (const char* target : {"NGC 253", "NGC 300", "NGC 7000"}) {
        BatchGroupRowPtr row = RowOf(QString::fromUtf8(target));
        ASSERT_TRUE(row->SelectedLocation()) << target;
        EXPECT_EQ(row->SelectedLocation()->Id, locations[1].Id) << target;
        EXPECT_FALSE(row->NeedsLocationCreate()) << target;
    }
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"Hakos Farm\" and assigned it to 3 rows."));
}

TEST_F(BatchNewLocationTest, TheEquipmentIsCreatedTooWhenTicked) {
    AddNight();
    Open();
    // The farm supplies name and coordinates and the rig has no record, so the form can be sent as
    // it opens, with the equipment ticked.
    OpenFor({"NGC 7000"});
    ASSERT_TRUE(vm->NewLocationAlsoEquipment());
    Create();
    const auto sent = Creations();
    ASSERT_EQ(sent.size(), 2u);
    // The location goes first, and the equipment request follows it.
    EXPECT_EQ(sent[0]["target"], "/api/v1/list/locations");
    EXPECT_EQ(sent[1]["target"], "/api/v1/list/equipments");
    BatchGroupRowPtr row = RowOf(QStringLiteral("NGC 7000"));
    ASSERT_TRUE(row->SelectedLocation());
    ASSERT_TRUE(row->SelectedEquipment());
    // Both requests succeeded, so no message may be left on the row.
    EXPECT_EQ(row->Status(), QString());
    // Picking the new equipment spread it to the other row of the same rig.
    EXPECT_TRUE(RowOf(QStringLiteral("NGC 300"))->SelectedEquipment());
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"Hakos Farm\" and assigned it to 1 row."));
}

TEST_F(BatchNewLocationTest, WithoutCoordinatesTheFirstPressWarnsAndTheSecondSavesAPlaceholder) {
    AddNight();
    Open();
    OpenFor({"M8"});
    const QString warning = QStringLiteral("No coordinates yet. Press Find to look the place name up, enter them, or "
                                           "press Create again to save it at 0, 0 and set the real position on the "
                                           "website later.");
    vm->SetNewLocationName(QStringLiteral("Back field"));
    // Nothing is sent on this press. The view model shows the warning and remembers the name it
    // was given for.
    Create();
    EXPECT_EQ(vm->NewLocationFound(), warning);
    EXPECT_TRUE(LocationPosts().empty());
    EXPECT_EQ(vm->PendingPlaceholderName(), QStringLiteral("Back field"));

    // A rename arms the warning again.
    vm->SetNewLocationName(QStringLiteral("Far field"));
    // The remembered name is still "Back field", so this press counts as a first one again and
    // stores the new name.
    Create();
    EXPECT_EQ(vm->NewLocationFound(), warning);
    EXPECT_EQ(vm->PendingPlaceholderName(), QStringLiteral("Far field"));
    EXPECT_TRUE(LocationPosts().empty());

    // Name and pending name agree now, which is taken as consent to save at 0, 0.
    Create();
    ASSERT_EQ(LocationPosts().size(), 1u);
    const nlohmann::json body = Body(LocationPosts()[0]);
    EXPECT_EQ(body["name"], "Far field");
    EXPECT_EQ(body["description"], "Coordinates unknown (placeholder 0, 0) - set the real position on the website");
    EXPECT_EQ(body["latitude"], 0);
    EXPECT_EQ(body["longitude"], 0);
    EXPECT_FALSE(vm->IsNewLocationVisible());
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"Far field\" and assigned it to 1 row. Its "
                                                 "coordinates are a 0, 0 placeholder - set the real ones on the "
                                                 "website."));
    // Opening again disarms the placeholder.
    OpenFor({"M8"});
    // Without this reset the first press in a new opening with the same name would save the
    // placeholder with no warning.
    EXPECT_FALSE(vm->PendingPlaceholderName());
}

TEST_F(BatchNewLocationTest, ALocationForNoRowIsOnlyAdded) {
    AddNight();
    Open();
    vm->OpenNewLocation({});
    // The elevation may stay empty, while the coordinates have to be a full pair.
    Fill(QStringLiteral("Observatory"), QStringLiteral("-30"), QStringLiteral("-70.5"), QString());
    Create();
    ASSERT_EQ(locations.size(), 2);
    // With no row to serve, the text leaves out the part about assigning.
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"Observatory\"."));
}

TEST_F(BatchNewLocationTest, ARefusalKeepsTheDialogOpenWithTheServiceText) {
    AddNight();
    Open();
    OpenFor({"NGC 253"});
    // The service answers with HTTP status 200 and reports the refusal in the body, so success has
    // to be read from the body and not from the status.
    service->Fault({{"path", "/api/v1/list/locations"},
                    {"method", "POST"},
                    {"status", 200},
                    {"body", R"({"success": false, "message": "Name taken"})"}});
    Create();
    EXPECT_EQ(vm->NewLocationError(), QStringLiteral("Could not create the location: Name taken"));
    EXPECT_TRUE(vm->IsNewLocationVisible());
    EXPECT_FALSE(vm->IsCreatingLocation());
    // Nothing may be assigned or added to the account's list after a refusal, although the dialog
    // was opened for this row.
    EXPECT_FALSE(RowOf(QStringLiteral("NGC 253"))->SelectedLocation());
    EXPECT_EQ(locations.size(), 1);
}

TEST_F(BatchNewLocationTest, ACreationEndingAfterTheDialogWasReopenedServesItsOwnRows) {
    AddNight();
    Open();
    OpenFor({"NGC 300"});
    vm->SetNewLocationName(QStringLiteral("First farm"));
    // Holds the answer back long enough for the dialog to be cancelled and opened again in the
    // meantime.
    service->Fault({{"path", "/api/v1/list/locations"}, {"method", "POST"}, {"delayMs", 700}});
    vm->CreateNewLocationCommand()->execute();
    WaitFor([&] { return !LocationPosts().empty() || vm->IsCreatingLocation(); });
    // The rest makes sense only while the creation is still running, so the test stops here if it
    // has already ended.
    ASSERT_TRUE(vm->IsCreatingLocation());
    // The user cancels and opens the dialog for two other rows while the service works.
    vm->CancelNewLocationCommand()->execute();
    OpenFor({"Eta Car", "M8"});
    // The command can run again once the first creation has finished, which is when its effects
    // can be checked.
    WaitFor([&] { return vm->CreateNewLocationCommand()->CanExecute(); });

    BatchGroupRowPtr first = RowOf(QStringLiteral("NGC 300"));
    ASSERT_TRUE(first->SelectedLocation());
    // The rows and the name were fixed when the creation started. Reading them from the form at
    // the end would assign the location to Eta Car and M8.
    EXPECT_EQ(first->SelectedLocation()->Name, QStringLiteral("First farm"));
    EXPECT_TRUE(first->SelectedEquipment()) << "the also-equipment choice of the first opening was used";
    EXPECT_FALSE(RowOf(QStringLiteral("M8"))->SelectedLocation());
    EXPECT_TRUE(vm->IsNewLocationVisible()) << "the new opening stays on screen";
    // 5 + 6 = 11 frames: the text still describes the second opening and was not touched by the
    // end of the first.
    EXPECT_EQ(vm->NewLocationFor(), QStringLiteral("For the 2 selected rows (11 frames)."));
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Created location \"First farm\" and assigned it to 1 row."));
}

} // namespace
} // namespace vantorel
