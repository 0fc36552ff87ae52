#include "viewmodels/BatchViewModel.h"

#include "BatchFixture.h"
#include "common/QtText.h"
#include "sessions/FrameRow.h"
#include "state/AppSettings.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vantorel {
namespace {

using namespace vantorel::testing;

const HeaderEntries Float = {{"BITPIX", "-32"}};

struct StatusCase {
    std::string Name;
    int Lights = 0;
    int Processed = 0;
    QString Expected;
};

class BatchViewModelStatusTest : public BatchViewModelTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BatchViewModelStatusTest, SaysWhatTheScanGave) {
    const StatusCase& c = GetParam();
    Account.SignedIn = false;
    Night.AddMany(c.Lights, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    for (int i = 0; i < c.Processed; ++i)
        Night.Add("/night/stack_" + std::to_string(i) + ".fits", RigA + Backyard + Sky("M 31", "10.68", "41.27") + Float,
                  "2024-01-15T23:00:00");
    Make();
    Hand();
    QSignalSpy status(Vm.get(), &BatchViewModel::statusChanged);
    Vm->Rebuild();
    EXPECT_EQ(Vm->Status(), c.Expected);
    EXPECT_EQ(status.count(), c.Expected == BatchViewModel::StartStatus ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchViewModelStatusTest,
    ::testing::Values(
        StatusCase{"Nothing", 0, 0, BatchViewModel::StartStatus},
        StatusCase{"SevenWithOneProcessed", 6, 1,
                   QStringLiteral("1 group from 6 light frames. 1 left out: it looks processed or stacked (float data, "
                                  "over 10 minutes, or a stacking tool's name).")},
        StatusCase{"OnlyProcessed", 0, 3,
                   QStringLiteral("No light frames to group. 3 left out: they look processed or stacked (float "
                                  "data, over 10 minutes, or a stacking tool's name).")},
        StatusCase{"ThousandInTheCulturesDigits", 1000, 0, QStringLiteral("1 group from 1,000 light frames.")},
        StatusCase{"One", 1, 0, QStringLiteral("1 group from 1 light frame.")}),
    [](const auto& info) { return info.param.Name; });

TEST_F(BatchViewModelTest, SignedOutGroupsButMatchesNothing) {
    Account.SignedIn = false;
    Account.Locations = {Near};
    Account.Equipments = {Esprit()};
    Account.Projects = {MakeProject(5, QStringLiteral("M 31"))};
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    EXPECT_EQ(Vm->ProjectChoices()->Count(), 0);
    EXPECT_FALSE(Row(0).SelectedLocation());
    EXPECT_FALSE(Row(0).SelectedEquipment());
    EXPECT_FALSE(Row(0).SelectedProject());
    EXPECT_EQ(Row(0).ProjectState(), QString());
    EXPECT_EQ(Row(0).DisplayStatus(), QStringLiteral("no equipment assigned"));
    EXPECT_EQ(Vm->UploadButtonText(), QStringLiteral("Assign location & equipment to upload"));
    EXPECT_EQ(Vm->Summary(), QStringLiteral("5 frames, 0 of 1 group ready"));
}

TEST_F(BatchViewModelTest, SignedInMatchesLocationEquipmentAndProjectByName) {
    Account.Locations = {Far, Near};
    Account.Equipments = {Spare, Esprit()};
    Account.Projects = {MakeProject(5, QStringLiteral("M 31")), MakeProject(6, QStringLiteral("Pleiades"))};
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Make();
    Hand();
    Vm->OnListsChanged();
    EXPECT_EQ(Vm->ProjectChoices()->Count(), 3);
    EXPECT_EQ(Vm->ProjectChoices()->Items().first().Name, QStringLiteral("+ New project"));
    QSignalSpy ready(Vm.get(), &BatchViewModel::readyCountChanged);
    Vm->Rebuild();
    EXPECT_GE(ready.count(), 1);
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    BatchGroupRow& row = Row(0);
    ASSERT_TRUE(row.SelectedLocation());
    EXPECT_EQ(row.SelectedLocation()->Id, 1);
    ASSERT_TRUE(row.SelectedEquipment());
    EXPECT_EQ(row.SelectedEquipment()->Id, 11);
    row.Group()->NeedsConfirmation = false; // however strong the match was
    row.NotifyFlagChanged();
    EXPECT_EQ(row.DisplayStatus(), QStringLiteral("ready - into existing project"));
    EXPECT_EQ(Vm->ReadyCount(), 1);
    EXPECT_EQ(Vm->UploadButtonText(), QStringLiteral("Upload 1 group"));
    EXPECT_TRUE(Vm->UploadReadyCommand()->CanExecute());

    row.SetIsIncluded(false);
    EXPECT_EQ(Vm->UploadButtonText(), QStringLiteral("Upload 0 groups"));
    EXPECT_FALSE(Vm->UploadReadyCommand()->CanExecute());
}

TEST_F(BatchViewModelTest, RebuildKeepsChoicesTickAndStatusOfTheSameSession) {
    Account.Locations = {Far, Near};
    Account.Equipments = {Spare, Esprit()};
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Night.AddMany(6, "m42", RigA + Backyard + Sky("M 42", "83.82", "-5.39"), 10);
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 2);
    BatchGroupRow* m31 = RowOf(QStringLiteral("M 31"));
    BatchGroupRow* m42 = RowOf(QStringLiteral("M 42"));
    ASSERT_TRUE(m31 && m42);
    m31->SetSelectedLocation(Far);
    m31->SetSelectedEquipment(Spare);
    m31->SetIsIncluded(false);
    m31->SetStatus(QStringLiteral("Uploaded 5 frames."));
    m42->SetStatus(QStringLiteral("Uploaded 6 frames."));

    // M 42 gains a frame: its status goes, its tick stays.
    Night.AddMany(1, "m42b", RigA + Backyard + Sky("M 42", "83.82", "-5.39"), 30);
    Hand();
    Vm->Rebuild();
    m31 = RowOf(QStringLiteral("M 31"));
    m42 = RowOf(QStringLiteral("M 42"));
    ASSERT_TRUE(m31 && m42);
    EXPECT_EQ(m31->SelectedLocation()->Id, Far.Id);
    EXPECT_EQ(m31->SelectedEquipment()->Id, Spare.Id);
    EXPECT_FALSE(m31->IsIncluded());
    EXPECT_EQ(m31->Status(), QStringLiteral("Uploaded 5 frames."));
    EXPECT_TRUE(m42->IsIncluded());
    EXPECT_EQ(m42->FrameCount(), 7);
    EXPECT_EQ(m42->Status(), QString());
}

TEST_F(BatchViewModelTest, VanishedLocationIsClearedOnRematchNotRebuild) {
    Account.Locations = {Far, Near};
    Account.Equipments = {Esprit()};
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    Row(0).SetSelectedLocation(Far);
    Account.Locations = {Near};
    Vm->Rebuild();
    ASSERT_TRUE(Row(0).SelectedLocation());
    EXPECT_EQ(Row(0).SelectedLocation()->Id, Far.Id);
    Vm->OnListsChanged();
    ASSERT_TRUE(Row(0).SelectedLocation());
    EXPECT_EQ(Row(0).SelectedLocation()->Id, Near.Id); // matched again within 50 km
}

TEST_F(BatchViewModelTest, SkyMatchAsksForConfirmationThenMatchesByName) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Project andromeda = MakeProject(5, QStringLiteral("Andromeda"));
    andromeda.Ra = 10.6847;
    andromeda.Dec = 41.269;
    Account.Locations = {Near};
    Account.Equipments = {Esprit()};
    Account.Projects = {andromeda};
    Night.AddMany(5, "alpha", RigA + Backyard + Sky("Target Alpha", "11.0837", "41.269"));
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    BatchGroupRow& row = Row(0);
    row.Group()->NeedsConfirmation = false;
    row.NotifyFlagChanged();
    EXPECT_EQ(row.TargetLabel(), QStringLiteral("Andromeda"));
    EXPECT_TRUE(row.ProjectNeedsConfirm());
    const QString grouped = row.GroupedTarget();
    EXPECT_EQ(row.Flag(), QStringLiteral("project matched by position (0,3° from where \"") + grouped +
                              QStringLiteral("\" points) - confirm with ✓"));
    EXPECT_EQ(Vm->UploadButtonText(), QStringLiteral("Confirm the project matches (✓) to upload"));
    EXPECT_TRUE(Vm->HasProjectsToConfirm());
    EXPECT_EQ(Vm->ConfirmProjectsText(), QStringLiteral("✓ Confirm 1 project match"));
    EXPECT_FALSE(AppSettings::Current().TargetOverrides.Contains(ToUtf8(grouped)));

    QSignalSpy toConfirm(Vm.get(), &BatchViewModel::hasProjectsToConfirmChanged);
    Vm->ConfirmAllProjectsCommand()->execute();
    EXPECT_GE(toConfirm.count(), 1);
    EXPECT_FALSE(Vm->HasProjectsToConfirm());
    EXPECT_EQ(Vm->UploadButtonText(), QStringLiteral("Upload 1 group"));
    // Saved in the settings file, not only in memory.
    const AppSettings saved = AppSettings::Load();
    ASSERT_TRUE(saved.TargetOverrides.Find(ToUtf8(grouped)));
    EXPECT_EQ(*saved.TargetOverrides.Find(ToUtf8(grouped)), "Andromeda");

    Vm->RescanCommand()->execute();
    EXPECT_EQ(Row(0).TargetLabel(), QStringLiteral("Andromeda"));
    EXPECT_FALSE(Row(0).ProjectNeedsConfirm());
    EXPECT_EQ(Row(0).GroupedTarget(), grouped);
}

TEST_F(BatchViewModelTest, PickedEquipmentSpreadsToRowsOfTheSameRigWithout) {
    Account.Locations = {Near};
    Account.Equipments = {Spare, MakeEquipment(13, QStringLiteral("Other"))};
    const char* targets[] = {"M 31", "M 42", "M 45", "M 81"};
    int minute = 0;
    for (const char* target : targets) {
        Night.AddMany(3, std::string("t") + std::to_string(minute), RigA + Backyard + Sky(target, "10", "40"), minute);
        minute += 5;
    }
    Night.AddMany(3, "rigb", RigB + Backyard + Sky("M 101", "210.8", "54.35"), 40);
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 5);
    for (const auto& row : Vm->Groups()->Rows())
        ASSERT_FALSE(row->SelectedEquipment()) << row->TargetLabel().toStdString();
    BatchGroupRow* fourth = RowOf(QStringLiteral("M 81"));
    fourth->SetSelectedEquipment(Account.Equipments[1]); // spreads to the other three of its rig
    for (const char* target : {"M 31", "M 42", "M 45"})
        RowOf(QString::fromLatin1(target))->SetSelectedEquipment(std::nullopt);

    RowOf(QStringLiteral("M 31"))->SetSelectedEquipment(Spare);
    EXPECT_EQ(RowOf(QStringLiteral("M 42"))->SelectedEquipment()->Id, Spare.Id);
    EXPECT_EQ(RowOf(QStringLiteral("M 45"))->SelectedEquipment()->Id, Spare.Id);
    EXPECT_EQ(fourth->SelectedEquipment()->Id, 13);
    EXPECT_FALSE(RowOf(QStringLiteral("M 101"))->SelectedEquipment());
    EXPECT_FALSE(Vm->SpreadSuppressed());
    // Spreading is not remembered.
    EXPECT_TRUE(AppSettings::Current().GearEquipment.Empty());
}

TEST_F(BatchViewModelTest, RememberedGearOverridesTheAutomaticMatch) {
    Account.Locations = {Near};
    Account.Equipments = {Esprit(), Spare};
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Make();
    Hand();
    Vm->OnListsChanged();
    Vm->Rebuild();
    const QString identity = Row(0).Group()->GearIdentity;
    ASSERT_FALSE(identity.isEmpty());
    AppSettings::Current().GearEquipment.Set(ToUtf8(identity), Spare.Id);
    Night.AddMany(5, "m33", RigA + Backyard + Sky("M 33", "23.46", "30.66"), 20);
    Hand();
    Vm->Rebuild();
    BatchGroupRow* m33 = RowOf(QStringLiteral("M 33"));
    ASSERT_TRUE(m33);
    EXPECT_EQ(m33->SelectedEquipment()->Id, Spare.Id);
    EXPECT_FALSE(m33->Group()->NeedsConfirmation);
}

TEST_F(BatchViewModelTest, SummaryCountsRejectsAndReadyRowsPlainly) {
    Account.SignedIn = false;
    Night.AddMany(1200, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"), 0, "bad");
    Night.AddMany(5, "m42", RigA + Backyard + Sky("M 42", "83.82", "-5.39"), 1300);
    Make();
    Hand();
    Vm->Rebuild();
    EXPECT_EQ(Vm->Summary(), QStringLiteral("1205 frames (1200 rejected on Review), 0 of 2 groups ready"));
}

TEST_F(BatchViewModelTest, ClearedScanEmptiesTheTableWithOneReset) {
    Account.SignedIn = false;
    Night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Make();
    Hand();
    Vm->Rebuild();
    QSignalSpy reset(Vm->Groups(), &QAbstractItemModel::modelReset);
    Vm->SetFrames({});
    Vm->Rebuild();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(Vm->Groups()->Count(), 0);
    EXPECT_EQ(Vm->Status(), BatchViewModel::StartStatus);
    EXPECT_EQ(Vm->Summary(), QString());
}

} // namespace
} // namespace vantorel
