// The Upload tab's bulk card in the main view model: the selection handed over by the grid, the rows a bulk pick
// goes to, the card's texts, and the one coalesced refresh behind a burst of the upload view model's notices.
#include "viewmodels/MainViewModel.h"

#include "tests/viewmodels/BatchFixture.h"
#include "tests/viewmodels/MainViewModelFixture.h"
#include "viewmodels/BatchViewModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel::testing {
namespace {

// Checks which rows the bulk card's Apply would reach, and that its texts and commands keep up as
// rows, picks and selection change. Rows() or a scan fills the upload view model, Select() hands
// rows over as the grid would, and the tests read the card back from Vm(). A change made on the
// upload view model reaches the card's commands through a queued refresh, so Settle() comes before
// such a read. A selection handed over is expected to show at once.
const QString NoSelectionHint =
    QStringLiteral("Apply fills in the rows that have none · Ctrl/Shift-click rows to set them instead");

// Works on the upload view model directly and signed out. Rows come from m_night, except in the
// last test, which needs a real pass through ScanAsync() and fills m_fake instead.
class MainViewModelBulkTest : public MainViewModelFixture {
protected:
    BatchViewModel& Batch() { return *Vm().Batch(); }
    // Looks the row up anew on each call. After a rebuild or a merge the same position can hold a
    // different object, so a test that needs the old one must keep its own pointer.
    BatchGroupRowPtr Row(int i) { return Batch().Groups()->Rows().at(static_cast<std::size_t>(i)); }

    // `count` sessions of 5 frames each, handed to the Upload tab as the main view model does after a scan
    // (signed out: no row has a location or equipment); the queued refresh has run.
    void Rows(int count) {
        // Every session gets its own target, NGC 7000, 7001 and so on, which keeps the groups
        // apart. Rig and place are the same for all, which the test of equipment spreading by rig
        // relies on.
        for (int i = 0; i < count; ++i)
            m_night.AddMany(5, "s" + std::to_string(i),
                            RigA + Backyard + Sky("NGC " + std::to_string(7000 + i), "10", "40"), i * 10);
        Batch().SetFrames(m_night.Rows());
        Batch().Rebuild();
        ASSERT_EQ(Batch().Groups()->Count(), count);
        Settle();
    }
    // Passes plain QObject pointers, so the rows must still be held by the group list during the
    // call. An empty list of positions clears the selection.
    void Select(const std::vector<int>& positions) {
        QVariantList rows;
        for (int position : positions)
            rows.append(QVariant::fromValue<QObject*>(Row(position).get()));
        Vm().setBatchSelection(rows);
    }
    // Runs everything posted so far, the low-priority refresh included.
    static void Settle() {
        // The second pass runs what handlers of the first may have posted in turn.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    TestNight m_night;
};

// One line of the table: how many rows to make, how many of them get a location, which are
// selected, and the three texts expected. Name becomes part of the test's name, so it must be
// unique and made of letters and digits only.
struct TextCase {
    std::string Name;
    int Rows = 0;
    int WithLocation = 0; // the first rows get a location
    std::vector<int> Selected;
    QString Hint;
    QString Location;
    QString Equipment;
};

// The fixture is not a parameterised one, so the parameter interface is added as a second base to
// give TEST_P its GetParam().
class MainViewModelBulkTextTest : public MainViewModelBulkTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MainViewModelBulkTextTest, TheCardSaysWhereApplyGoes) {
    const TextCase& c = GetParam();
    Rows(c.Rows);
    for (int i = 0; i < c.WithLocation; ++i)
        Row(i)->SetSelectedLocation(Near);
    // Called for an empty selection too. The texts are read without a Settle(), so they must be
    // right when this returns.
    Select(c.Selected);
    EXPECT_EQ(Vm().BulkHint(), c.Hint);
    EXPECT_EQ(Vm().ApplyLocationText(), c.Location);
    EXPECT_EQ(Vm().ApplyEquipmentText(), c.Equipment);
    EXPECT_EQ(Batch().SelectedGroupCount(), static_cast<int>(c.Selected.size()));
}

// With no selection the number counts the rows still lacking a value: 10 rows with 6 locations
// leave 4 for the location and 10 for the equipment, and when none is left the text is a bare
// "Apply". With a selection it counts the selected rows whatever they hold, so two rows that
// already have locations still read "Apply to 2 rows".
INSTANTIATE_TEST_SUITE_P(
    Table, MainViewModelBulkTextTest,
    ::testing::Values(TextCase{"FourOfTenWithoutLocation",
                               10,
                               6,
                               {},
                               NoSelectionHint,
                               QStringLiteral("Apply to 4 rows with no location"),
                               QStringLiteral("Apply to 10 rows with no equipment")},
                      TextCase{"OneWithoutLocation",
                               3,
                               2,
                               {},
                               NoSelectionHint,
                               QStringLiteral("Apply to 1 row with no location"),
                               QStringLiteral("Apply to 3 rows with no equipment")},
                      TextCase{"EveryRowHasALocation",
                               2,
                               2,
                               {},
                               NoSelectionHint,
                               QStringLiteral("Apply"),
                               QStringLiteral("Apply to 2 rows with no equipment")},
                      TextCase{"OneSelected",
                               3,
                               0,
                               {1},
                               QStringLiteral("1 row selected - Apply sets just these"),
                               QStringLiteral("Apply to 1 row"),
                               QStringLiteral("Apply to 1 row")},
                      TextCase{"TwoSelectedWithLocations",
                               3,
                               3,
                               {2, 0},
                               QStringLiteral("2 rows selected - Apply sets just these"),
                               QStringLiteral("Apply to 2 rows"),
                               QStringLiteral("Apply to 2 rows")},
                      TextCase{"NoRows", 0, 0, {}, NoSelectionHint, QStringLiteral("Apply"), QStringLiteral("Apply")}),
    [](const auto& info) { return info.param.Name; });

TEST_F(MainViewModelBulkTest, WithNothingSelectedApplyFillsExactlyTheRowsWithout) {
    Rows(10);
    // Rows 0 to 5 get Far, which leaves 6 to 9 as the only targets. Far must survive the apply on
    // the first six.
    for (int i = 0; i < 6; ++i)
        Row(i)->SetSelectedLocation(Far);
    Settle();
    Command* apply = Vm().ApplyLocationCommand();
    EXPECT_FALSE(apply->CanExecute()); // nothing picked yet
    QSignalSpy can(apply, &Command::canExecuteChanged);
    Batch().SetBulkLocation(Near);
    Settle(); // the pick reaches the command through the queued refresh
    EXPECT_GE(can.count(), 1);
    ASSERT_TRUE(apply->CanExecute());
    apply->execute();
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Row(i)->SelectedLocation()->Id, i < 6 ? Far.Id : Near.Id) << i;
    EXPECT_EQ(Vm().ApplyLocationText(), QStringLiteral("Apply"));
    // Near is still picked, but no row lacks a location any more, so the command has nothing to do
    // and switches off.
    EXPECT_FALSE(apply->CanExecute());
}

TEST_F(MainViewModelBulkTest, WithRowsSelectedApplyOverwritesJustThose) {
    Rows(3);
    // With every row filled, Apply would have no target without a selection. It is the selection
    // that makes the command available and lets it overwrite.
    for (int i = 0; i < 3; ++i)
        Row(i)->SetSelectedLocation(Far);
    Batch().SetBulkLocation(Near);
    Select({0, 2});
    EXPECT_EQ(Vm().ApplyLocationText(), QStringLiteral("Apply to 2 rows"));
    ASSERT_TRUE(Vm().ApplyLocationCommand()->CanExecute());
    Vm().ApplyLocationCommand()->execute();
    EXPECT_EQ(Row(0)->SelectedLocation()->Id, Near.Id);
    EXPECT_EQ(Row(1)->SelectedLocation()->Id, Far.Id);
    EXPECT_EQ(Row(2)->SelectedLocation()->Id, Near.Id);
}

TEST_F(MainViewModelBulkTest, EquipmentNeedsABulkPickAndSpreadsByRig) {
    Rows(3);
    EXPECT_EQ(Vm().EquipmentTargets().size(), 3u);
    // Having targets is not enough: all three rows lack equipment, yet the command stays off until
    // a bulk pick is made.
    EXPECT_FALSE(Vm().ApplyEquipmentCommand()->CanExecute());
    Batch().SetBulkEquipment(Spare);
    Settle();
    Select({1});
    ASSERT_TRUE(Vm().ApplyEquipmentCommand()->CanExecute());
    Vm().ApplyEquipmentCommand()->execute();
    // The selected row takes it and spreads it to the other rows of its rig that had none.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Row(i)->SelectedEquipment()->Id, Spare.Id) << i;
}

TEST_F(MainViewModelBulkTest, ABurstOfNoticesCostsOneRefreshAfterNormalWork) {
    Rows(2);
    QSignalSpy hint(&Vm(), &MainViewModel::bulkHintChanged);
    QStringList order;
    QObject::connect(&Vm(), &MainViewModel::bulkHintChanged, [&] { order << QStringLiteral("refresh"); });
    for (int i = 0; i < 50; ++i)
        Batch().SetUploadStatus(QStringLiteral("status %1").arg(i));
    // The flag marks a refresh already posted, so the other 49 notices add none of their own.
    // Nothing has run yet, hence the count of 0.
    EXPECT_TRUE(Vm().BulkRefreshQueued());
    EXPECT_EQ(hint.count(), 0);
    // Work posted after the burst at normal priority still runs first.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { order << QStringLiteral("normal"); }, Qt::QueuedConnection);
    Settle();
    EXPECT_EQ(hint.count(), 1);
    // Qt delivers posted events by priority, and in posting order within one priority. The refresh
    // was posted first and still comes second, so it must have been posted below normal priority.
    EXPECT_EQ(order, QStringList({QStringLiteral("normal"), QStringLiteral("refresh")}));
    // The flag has to fall once the refresh has run, or the next notice would find one seemingly
    // pending and queue nothing.
    EXPECT_FALSE(Vm().BulkRefreshQueued());
    // A later notice queues the next one.
    Batch().SetUploadStatus(QStringLiteral("again"));
    Settle();
    EXPECT_EQ(hint.count(), 2);
}

TEST_F(MainViewModelBulkTest, ARebuildThatDropsTheSelectedRowsRestoresTheNoSelectionTexts) {
    Rows(3);
    Batch().SetBulkLocation(Near);
    Select({0, 1});
    ASSERT_EQ(Vm().BulkHint(), QStringLiteral("2 rows selected - Apply sets just these"));
    ASSERT_TRUE(Batch().MergeSelectedCommand()->CanExecute());
    Batch().Rebuild(); // new rows; the grid has not reported its new selection yet
    Settle();
    // The selection is tied to row objects, not positions, so it does not pass over to the new
    // rows at 0 and 1.
    EXPECT_TRUE(Vm().SelectedBatchRows().empty());
    EXPECT_EQ(Vm().BulkHint(), NoSelectionHint);
    EXPECT_EQ(Vm().ApplyLocationText(), QStringLiteral("Apply to 3 rows with no location"));
    // The upload view model no longer counts the gone rows either.
    EXPECT_EQ(Batch().SelectedGroupCount(), 0);
    EXPECT_FALSE(Batch().MergeSelectedCommand()->CanExecute());
    // The bulk pick outlives the rebuild. Near is still chosen and the three new rows have no
    // location, so Apply is available.
    EXPECT_TRUE(Vm().ApplyLocationCommand()->CanExecute());
}

TEST_F(MainViewModelBulkTest, MergingTheSelectionEndsItAndTheCardFollows) {
    Rows(3);
    Select({1, 2});
    // Two of the three rows become one, leaving 2. Neither has a location, which gives the count
    // in the text below.
    Batch().MergeSelectedCommand()->execute();
    Settle();
    EXPECT_EQ(Batch().Groups()->Count(), 2);
    EXPECT_TRUE(Vm().SelectedBatchRows().empty());
    EXPECT_EQ(Vm().BulkHint(), NoSelectionHint);
    EXPECT_EQ(Vm().ApplyLocationText(), QStringLiteral("Apply to 2 rows with no location"));
}

TEST_F(MainViewModelBulkTest, OnlyShownRowsAreTakenFromTheGrid) {
    Rows(2);
    QObject stranger;
    // Keeps the old row alive past the rebuild, so the pointer handed over below is valid and is
    // turned down only because the row is no longer shown.
    const BatchGroupRowPtr gone = Row(0);
    Batch().Rebuild();
    Settle();
    // Five entries go in: an empty value, a foreign object, a row that is gone, a shown row and a
    // number. Just the shown row may be kept, and the others must not disturb it.
    Vm().setBatchSelection({QVariant(), QVariant::fromValue<QObject*>(&stranger),
                            QVariant::fromValue<QObject*>(gone.get()), QVariant::fromValue<QObject*>(Row(1).get()),
                            QVariant(42)});
    ASSERT_EQ(Vm().SelectedBatchRows().size(), 1u);
    EXPECT_EQ(Vm().SelectedBatchRows().front(), Row(1));
    EXPECT_EQ(Vm().BulkHint(), QStringLiteral("1 row selected - Apply sets just these"));
    Vm().setBatchSelection({});
    EXPECT_EQ(Vm().BulkHint(), NoSelectionHint);
    EXPECT_EQ(Batch().SelectedGroupCount(), 0);
}

TEST_F(MainViewModelBulkTest, AMergeMadeInTheGridHoldsThroughAClearAndANewScan) {
    // Two spellings of a night's target become two rows; the user merges them.
    int minute = 0;
    // The minute runs on across both names, so the first takes 22:00 to 22:02 and the second 22:03
    // to 22:05. The position is the same for both, so only the spelling sets them apart.
    for (const char* object : {"NGC 7000", "North America"})
        for (int i = 0; i < 3; ++i, ++minute) {
            const std::string path = Frame("light_" + std::to_string(minute) + ".fits");
            FrameResult result = FakeScan::Light(path, object);
            result.FileSize = 1000 + minute;
            for (const auto& [key, value] : RigA + Backyard + Sky(object, "314.7", "44.3"))
                result.Header->Set(key, value);
            result.DateObs = "2024-01-15T22:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00";
            result.Header->Set("DATE-OBS", *result.DateObs);
            m_fake.Results[path] = result;
            m_fake.Files.push_back(path);
        }
    // This fixture does not override Built(), so the folder has to be set before the scan.
    Vm().SetFolderPath(Folder());
    RunTask(Vm().ScanAsync());
    ASSERT_EQ(Batch().Groups()->Count(), 2);
    Select({0, 1});
    Batch().MergeSelectedCommand()->execute();
    ASSERT_EQ(Batch().Groups()->Count(), 1);
    // The merged row's key is kept to recognise the same group after the next scan, when the row
    // object is a new one.
    const QString key = Row(0)->Group()->Key;
    EXPECT_EQ(Batch().UploadStatus(), QStringLiteral("Merged 2 rows into \"NGC 7000\" (6 frames)."));

    Vm().ClearScan();
    EXPECT_EQ(Batch().Groups()->Count(), 0);
    // Scans the same six files again. Without the remembered merge they would come back as two
    // rows of 3; with it they give one row of 6 under the old key.
    RunTask(Vm().ScanAsync());
    ASSERT_EQ(Batch().Groups()->Count(), 1);
    EXPECT_EQ(Row(0)->Group()->Key, key);
    EXPECT_EQ(Row(0)->FrameCount(), 6);
    EXPECT_TRUE(Row(0)->IsIncluded());
}

} // namespace
} // namespace vantorel::testing
