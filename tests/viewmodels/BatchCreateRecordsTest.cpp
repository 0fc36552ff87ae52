// Creating a row's missing location or equipment against the local stand-in, reading its request log.
#include "CreateRecordsFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// The fixture members night, questions, service, locations and equipments carry each test. A test
// fills the night, opens the view model, triggers a creation and then compares the row, the
// account lists and the logged requests.
class BatchCreateRecordsTest : public CreateRecordsTest {
protected:
    // M 31: at the backyard with a rig the account has no record of. NGC 253: far from every location, with
    // the Esprit rig. NGC 7000: far away with the unknown rig, so it lacks both.
    void AddNight(int m31Frames = 4) {
        night.AddMany(m31Frames, "m31", RigB + Backyard + Sky("M 31", "10.68", "41.27"));
        night.AddMany(3, "ngc253", RigA + FarmSite + Sky("NGC 253", "11.89", "-25.29"), 300);
        night.AddMany(3, "ngc7000", RigB + FarmSite + Sky("NGC 7000", "314.7", "44.3"), 360);
    }
    // Runs the command the way a bound button would, with the row as its parameter. A null pointer
    // passes through as a null parameter. The ASSERT leaves only this helper when the cast fails,
    // so the calling test carries on past it.
    void Press(const BatchGroupRowPtr& row) {
        auto* command = qobject_cast<ParameterCommand*>(vm->CreateRecordsCommand());
        ASSERT_NE(command, nullptr);
        command->execute(row.get());
    }
};

TEST_F(BatchCreateRecordsTest, EquipmentIsCreatedOnlyAfterTheUserConfirms) {
    AddNight(212);
    Open();
    BatchGroupRowPtr row = RowOf(QStringLiteral("M31"));
    ASSERT_TRUE(row->SelectedLocation());
    ASSERT_TRUE(row->NeedsEquipmentCreate());
    // Taken before the press because the creation changes the row. The proposed name is quoted in
    // the question, so it is needed for the comparison below.
    const CreateEquipmentRequest proposed = row->ProposedEquipment();

    Press(row);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].Title, QStringLiteral("Create this record in Vantorel?"));
    // One missing record gives three lines: the record, a blank line and the summary with the
    // target and its frame count, here 212.
    const QStringList lines = questions[0].Message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], QStringLiteral("Equipment \"") + proposed.Name.value_or(QString()) +
                            QStringLiteral("\": RedCat 51, ZWO ASI294MC, 250 mm, 4.63 µm pixels"));
    EXPECT_EQ(lines[1], QString());
    EXPECT_EQ(lines[2], QStringLiteral("For M31 (212 frames), from their FITS headers."));
    EXPECT_TRUE(Creations().empty()) << "nothing is sent before the user confirms";
    EXPECT_EQ(row->Status(), QString());

    // The spy starts after the press, so it counts only what the confirmed action causes.
    QSignalSpy statuses(row.get(), &BatchGroupRow::statusChanged);
    // Running the stored action stands for the user's confirmation. The status must already read
    // as busy when the call returns, while the request is finished later by the wait below.
    questions[0].Action();
    EXPECT_EQ(row->Status(), QStringLiteral("Creating…"));
    // An empty status marks success. A refusal leaves its text in the row, as the refusal table
    // further down shows, so this wait would not be met by one.
    WaitFor([&] { return row->Status().isEmpty(); });

    const auto sent = Creations();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["target"], "/api/v1/list/equipments");
    const nlohmann::json body = Body(sent[0]);
    EXPECT_EQ(body["telescope"], "RedCat 51");
    EXPECT_EQ(body["camera"], "ZWO ASI294MC");
    EXPECT_EQ(body["telescopeFocalLength"], 250);
    EXPECT_EQ(statuses.count(), 2); // "Creating…", then back to empty
    // The account starts with one equipment record, so the created one is at index 1.
    ASSERT_EQ(equipments.size(), 2);
    ASSERT_TRUE(row->SelectedEquipment());
    EXPECT_EQ(row->SelectedEquipment()->Id, equipments[1].Id);
    EXPECT_FALSE(row->NeedsEquipmentCreate());
    EXPECT_FALSE(row->CanCreate());
    EXPECT_TRUE(row->EquipmentNames().contains(equipments[1].ToString())) << "the picker lists the new record";
    // The rematch after the creation keeps the new record, now that the account lists it.
    EXPECT_EQ(row->Flag(), QString());
}

TEST_F(BatchCreateRecordsTest, TheEquipmentLineFollowsTheCulture) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 1212 frames rather than 212, because a thousands separator only appears from four digits on:
    // German writes 1.212 for the count and 4,63 for the pixel size.
    AddNight(1212);
    Open();
    Press(RowOf(QStringLiteral("M31")));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_TRUE(questions[0].Message.contains(QStringLiteral(": RedCat 51, ZWO ASI294MC, 250 mm, 4,63 µm pixels")))
        << questions[0].Message.toStdString();
    EXPECT_TRUE(questions[0].Message.endsWith(QStringLiteral("For M31 (1.212 frames), from their FITS headers.")))
        << questions[0].Message.toStdString();
}

TEST_F(BatchCreateRecordsTest, ACancelledQuestionChangesNothing) {
    AddNight();
    Open();
    BatchGroupRowPtr row = RowOf(QStringLiteral("M31"));
    QSignalSpy statuses(row.get(), &BatchGroupRow::statusChanged);
    Press(row);
    ASSERT_EQ(questions.size(), 1u);
    // The pending work lives only in the question's action, so dropping the question must leave no
    // trace. Processing events afterwards gives anything queued a chance to show up before the
    // checks.
    questions.clear(); // the user cancels: the action is dropped unrun
    QCoreApplication::processEvents();
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_TRUE(row->NeedsEquipmentCreate());
    EXPECT_TRUE(Creations().empty());
}

TEST_F(BatchCreateRecordsTest, WithoutTheConfirmationHookNothingIsAskedOrCreated) {
    AddNight();
    // False opens the view model without the hook that asks the user. The press must then end
    // quietly: no status text, no request, and the row still lacks its equipment. Creating without
    // consent would be the wrong fallback.
    Open(false);
    BatchGroupRowPtr row = RowOf(QStringLiteral("M31"));
    Press(row);
    EXPECT_EQ(row->Status(), QString());
    EXPECT_TRUE(row->NeedsEquipmentCreate());
    EXPECT_TRUE(Creations().empty());
}

TEST_F(BatchCreateRecordsTest, SignedOutTheRowAsksToSignIn) {
    AddNight();
    signedOut = true;
    Open();
    // The two rows cover both routes of the command. M31 lacks only equipment and would raise the
    // question, while NGC 253 lacks a location and would open the dialog. The sign-in check has to
    // come before either.
    for (const QString target : {QStringLiteral("M31"), QStringLiteral("NGC 253")}) {
        BatchGroupRowPtr row = RowOf(target);
        Press(row);
        EXPECT_EQ(row->Status(), QStringLiteral("Sign in to Vantorel first.")) << target.toStdString();
    }
    EXPECT_TRUE(questions.empty());
    EXPECT_FALSE(vm->IsNewLocationVisible());
    EXPECT_TRUE(Creations().empty());
}

TEST_F(BatchCreateRecordsTest, ARowWithItsLocationAndNoEquipmentNeedDoesNothing) {
    // Both the rig and the site are known to the account, so this single group has nothing to
    // create.
    night.AddMany(3, "m42", RigA + Backyard + Sky("M 42", "83.8", "-5.4"));
    Open();
    BatchGroupRowPtr row = Row(0);
    ASSERT_TRUE(row->SelectedLocation());
    ASSERT_FALSE(row->NeedsEquipmentCreate());
    QSignalSpy statuses(row.get(), &BatchGroupRow::statusChanged);
    Press(row);
    // A press without a row must be ignored just like a press on a complete row.
    Press(nullptr);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_FALSE(vm->IsNewLocationVisible());
}

TEST_F(BatchCreateRecordsTest, ARowWithoutLocationOpensTheDialogInsteadOfAsking) {
    AddNight();
    Open();
    // This row lacks both records. The missing location decides the route, so the dialog opens and
    // the equipment becomes an extra offer in it instead of a separate question.
    BatchGroupRowPtr row = RowOf(QStringLiteral("NGC 7000"));
    ASSERT_FALSE(row->SelectedLocation());
    QSignalSpy shown(vm.get(), &BatchViewModel::isNewLocationVisibleChanged);
    Press(row);
    EXPECT_TRUE(questions.empty());
    EXPECT_EQ(shown.count(), 1);
    EXPECT_TRUE(vm->IsNewLocationVisible());
    ASSERT_EQ(vm->NewLocationRows().size(), 1u);
    EXPECT_EQ(vm->NewLocationRows().front(), row);
    EXPECT_TRUE(vm->CanAlsoCreateEquipment()) << "the dialog offers the missing equipment too";
    EXPECT_TRUE(Creations().empty());
}

TEST_F(BatchCreateRecordsTest, AnEquipmentIdTheAccountAlreadyListsReusesItsEntry) {
    AddNight();
    Open();
    BatchGroupRowPtr row = RowOf(QStringLiteral("M31"));
    // The answer is replaced with a success that carries id 11, an id the account already lists.
    // The view model has to recognise it and select the existing entry, because appending would
    // show the same record twice.
    service->Fault({{"path", "/api/v1/list/equipments"},
                    {"method", "POST"},
                    {"status", 200},
                    {"body", R"({"success": true, "message": null, "equipment": {"id": 11, "name": "Esprit rig",
                        "telescope": "Esprit 100", "camera": "ZWO ASI2600MM Pro", "focalLength": 550,
                        "pixelSize": 3.76}})"}});
    // Calling the creation directly skips the question and the dialog, so the test covers only the
    // requests and what follows them.
    RunSync(vm->CreateRecordsAsync(row));
    EXPECT_EQ(row->Status(), QString());
    EXPECT_EQ(equipments.size(), 1) << "the list does not grow";
    ASSERT_TRUE(row->SelectedEquipment());
    EXPECT_TRUE(BatchGroupRow::SameRecord(row->SelectedEquipment(), equipments[0]));
}

TEST_F(BatchCreateRecordsTest, ARowLackingBothGetsBothRecords) {
    AddNight();
    Open();
    BatchGroupRowPtr row = RowOf(QStringLiteral("NGC 7000"));
    ASSERT_TRUE(row->NeedsLocationCreate());
    ASSERT_TRUE(row->NeedsEquipmentCreate());
    RunSync(vm->CreateRecordsAsync(row));
    EXPECT_EQ(row->Status(), QString());

    const auto sent = Creations();
    // The log keeps the order of sending: the location goes first, then the equipment.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["target"], "/api/v1/list/locations");
    const nlohmann::json location = Body(sent[0]);
    EXPECT_EQ(location["name"], "Hakos Farm");
    EXPECT_EQ(location["description"], "Created from FITS headers by the Vantorel app");
    EXPECT_DOUBLE_EQ(location["latitude"].get<double>(), -23.2376);
    EXPECT_DOUBLE_EQ(location["longitude"].get<double>(), 16.3614);
    EXPECT_DOUBLE_EQ(location["altitude"].get<double>(), 1843.4);
    EXPECT_EQ(sent[1]["target"], "/api/v1/list/equipments");

    // One location existed before, so two means the created one was added to the account's list.
    ASSERT_EQ(locations.size(), 2);
    ASSERT_TRUE(row->SelectedLocation());
    EXPECT_EQ(row->SelectedLocation()->Name, QStringLiteral("Hakos Farm"));
    EXPECT_FALSE(row->NeedsLocationCreate());
    EXPECT_FALSE(row->NeedsEquipmentCreate());
    // The rematch gives the other far-away row the new location too, and the pickers list it.
    BatchGroupRowPtr other = RowOf(QStringLiteral("NGC 253"));
    ASSERT_TRUE(other->SelectedLocation());
    EXPECT_EQ(other->SelectedLocation()->Name, QStringLiteral("Hakos Farm"));
    EXPECT_TRUE(other->LocationNames().contains(QStringLiteral("Hakos Farm")));
}

// How the service answers the two creations of a row lacking both, and the row's status afterwards.
struct Refusal {
    const char* Name;
    nlohmann::json LocationFault; // null: the stand-in creates it
    nlohmann::json EquipmentFault;
    QString Status;
    bool LocationCreated;
    bool EquipmentCreated;
};

// Adds a parameter to the fixture above. The TEST_F cases of the base class belong to that class
// and are not run again for each parameter.
class CreateRefusalTest : public BatchCreateRecordsTest, public ::testing::WithParamInterface<Refusal> {};

nlohmann::json Refuse(const char* path, int status, const char* body) {
    return {{"path", path}, {"method", "POST"}, {"status", status}, {"body", body}};
}

TEST_P(CreateRefusalTest, TheRowReportsEachRefusal) {
    const Refusal& refusal = GetParam();
    AddNight();
    Open();
    BatchGroupRowPtr row = RowOf(QStringLiteral("NGC 7000"));
    if (!refusal.LocationFault.is_null())
        service->Fault(refusal.LocationFault);
    if (!refusal.EquipmentFault.is_null())
        service->Fault(refusal.EquipmentFault);
    RunSync(vm->CreateRecordsAsync(row));
    EXPECT_EQ(row->Status(), refusal.Status);
    EXPECT_EQ(Creations().size(), 2u) << "a failed location does not stop the equipment attempt";
    // Each list starts with one record and grows only by its own success. With LocationRefused,
    // locations stays at 1 while equipments reaches 2.
    EXPECT_EQ(locations.size(), refusal.LocationCreated ? 2 : 1);
    EXPECT_EQ(equipments.size(), refusal.EquipmentCreated ? 2 : 1);
    EXPECT_EQ(row->NeedsLocationCreate(), !refusal.LocationCreated);
    EXPECT_EQ(row->NeedsEquipmentCreate(), !refusal.EquipmentCreated);
    // A row that still lacks something must remain creatable. When both records were created the
    // second half already satisfies the check.
    EXPECT_TRUE(row->CanCreate() || (refusal.LocationCreated && refusal.EquipmentCreated));
}

const char* const LocationPath = "/api/v1/list/locations";
const char* const EquipmentPath = "/api/v1/list/equipments";

// The refusals answer with HTTP 200, so failure has to be read from the success field in the body.
// Without a message the status falls back to "no details", and two failures are joined by a
// semicolon with the location first.
INSTANTIATE_TEST_SUITE_P(
    Answers, CreateRefusalTest,
    ::testing::Values(
        Refusal{"BothCreated", nullptr, nullptr, QString(), true, true},
        Refusal{"LocationRefused", Refuse(LocationPath, 200, R"({"success": false, "message": "Name taken"})"), nullptr,
                QStringLiteral("Could not create the location: Name taken"), false, true},
        Refusal{"EquipmentWithoutDetails", nullptr, Refuse(EquipmentPath, 200, R"({"success": false})"),
                QStringLiteral("Could not create the equipment: no details"), true, false},
        Refusal{"BothRefused", Refuse(LocationPath, 200, R"({"success": false, "message": "Name taken"})"),
                Refuse(EquipmentPath, 200, R"({"success": false, "message": "Rig limit reached"})"),
                QStringLiteral("Could not create the location: Name taken; Could not create the equipment: Rig "
                               "limit reached"),
                false, false}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace vantorel
