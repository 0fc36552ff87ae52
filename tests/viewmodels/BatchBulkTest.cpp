/*
 * Exercises the batch view model's commands that act on several selected groups at once: applying
 * a picked location or equipment, ticking and unticking, and the rule for when merging is
 * possible. Each test fills the account lists as needed, lets Build() create the groups, then
 * makes picks and a selection in either order and runs a command. Results are read from the rows,
 * from the summary texts and from signal spies, since the view has to be told of each change.
 * Picks and selection are separate state: one can change while the other stays.
 */
#include "viewmodels/BatchViewModel.h"

#include "BatchFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

using namespace vantorel::testing;

class BatchBulkTest : public BatchViewModelTest {
protected:
    // `count` sessions of 5 frames of the first rig (targets M 1, M 2, ...), then one of the second rig (NGC 7000):
    // the grid shows them in this order.
    void Build(int count) {
        // Sessions of the first rig take the positions 0 to count - 1, and the one of the second
        // rig takes position count. Tests that need locations or equipment fill the Account lists
        // before calling Build().
        for (int i = 0; i < count; ++i)
            Night.AddMany(5, "s" + std::to_string(i), RigA + Backyard + Sky("M " + std::to_string(i + 1), "10", "40"),
                          i * 10);
        Night.AddMany(5, "other", RigB + Backyard + Sky("NGC 7000", "314.7", "44.3"), count * 10);
        Make();
        Hand();
        Vm->OnListsChanged();
        Vm->Rebuild();
        // A failing ASSERT leaves only this function, not the test that called it.
        ASSERT_EQ(Vm->Groups()->Count(), count + 1);
    }
    void Select(const std::vector<int>& positions) {
        std::vector<BatchGroupRowPtr> rows;
        for (int position : positions)
            rows.push_back(Shared(position));
        Vm->SetSelection(rows);
    }
};

// Selected, Location and Equipment are the input: how many rows to select from the top and which
// picks to make. The other flags are the expected answers of the commands. Merging needs two rows,
// ticking one, and applying needs one row plus the pick of its own kind.
struct CanCase {
    std::string Name;
    int Selected = 0;
    bool Location = false;
    bool Equipment = false;
    bool Merge = false;
    bool ApplyLocation = false;
    bool ApplyEquipment = false;
    bool Tick = false;
};

// The parameter comes in through WithParamInterface because the fixture already brings the test
// base class; TestWithParam would add a second one.
class BatchBulkCanTest : public BatchBulkTest, public ::testing::WithParamInterface<CanCase> {};

TEST_P(BatchBulkCanTest, CommandsFollowSelectionAndPicks) {
    const CanCase& c = GetParam();
    Account.Locations = {Near, Far};
    Account.Equipments = {Spare};
    Build(3);
    // Commands made before the changes must hear of them.
    Command* merge = Vm->MergeSelectedCommand();
    Command* location = Vm->ApplyBulkLocationCommand();
    Command* equipment = Vm->ApplyBulkEquipmentCommand();
    Command* tick = Vm->TickSelectedCommand();
    Command* untick = Vm->UntickSelectedCommand();
    // The spies are set up before picks and selection, so the counts below cover both steps.
    QSignalSpy mergeSpy(merge, &Command::canExecuteChanged);
    QSignalSpy locationSpy(location, &Command::canExecuteChanged);
    QSignalSpy equipmentSpy(equipment, &Command::canExecuteChanged);
    QSignalSpy count(Vm.get(), &BatchViewModel::selectedGroupCountChanged);
    if (c.Location)
        Vm->pickBulkLocation(1);
    if (c.Equipment)
        Vm->pickBulkEquipment(0);
    std::vector<int> positions;
    for (int i = 0; i < c.Selected; ++i)
        positions.push_back(i);
    Select(positions);

    EXPECT_EQ(Vm->SelectedGroupCount(), c.Selected);
    EXPECT_EQ(Vm->HasSelection(), c.Selected > 0);
    // With nothing to select, Select() passes an empty list; the count stays 0 and no signal is
    // due.
    EXPECT_EQ(count.count(), c.Selected > 0 ? 1 : 0);
    EXPECT_EQ(merge->CanExecute(), c.Merge);
    EXPECT_EQ(location->CanExecute(), c.ApplyLocation);
    EXPECT_EQ(equipment->CanExecute(), c.ApplyEquipment);
    EXPECT_EQ(tick->CanExecute(), c.Tick);
    EXPECT_EQ(untick->CanExecute(), c.Tick);
    // These two act on all rows, so they stay available without a selection.
    EXPECT_TRUE(Vm->IncludeAllCommand()->CanExecute());
    EXPECT_TRUE(Vm->IncludeNoneCommand()->CanExecute());
    // Every change of what a rule reads was announced to its command.
    EXPECT_EQ(mergeSpy.count(), c.Selected > 0 ? 1 : 0);
    // One notice for the selection and one for the command's own pick: two rows with both picks
    // give 2 here and 2 for equipment, while picks without a selection give 1 each.
    EXPECT_EQ(locationSpy.count(), (c.Selected > 0 ? 1 : 0) + (c.Location ? 1 : 0));
    EXPECT_EQ(equipmentSpy.count(), (c.Selected > 0 ? 1 : 0) + (c.Equipment ? 1 : 0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BatchBulkCanTest,
    ::testing::Values(CanCase{"NothingSelectedNothingPicked", 0, false, false, false, false, false, false},
                      CanCase{"NothingSelectedBothPicked", 0, true, true, false, false, false, false},
                      CanCase{"OneSelectedNothingPicked", 1, false, false, false, false, false, true},
                      CanCase{"OneSelectedLocationPicked", 1, true, false, false, true, false, true},
                      CanCase{"OneSelectedEquipmentPicked", 1, false, true, false, false, true, true},
                      CanCase{"TwoSelectedNothingPicked", 2, false, false, true, false, false, true},
                      CanCase{"TwoSelectedBothPicked", 2, true, true, true, true, true, true}),
    [](const auto& info) { return info.param.Name; });

// The pick outlives changes of the selection: the command turns available with one row and
// unavailable again once the selection is emptied, without a second pick.
TEST_F(BatchBulkTest, PickingWithNothingSelectedWaitsForASelection) {
    Account.Locations = {Near, Far};
    Build(2);
    Vm->pickBulkLocation(0);
    EXPECT_FALSE(Vm->ApplyBulkLocationCommand()->CanExecute());
    Select({1});
    EXPECT_TRUE(Vm->ApplyBulkLocationCommand()->CanExecute());
    Vm->SetSelection({});
    EXPECT_FALSE(Vm->ApplyBulkLocationCommand()->CanExecute());
}

TEST_F(BatchBulkTest, BulkLocationGoesToTheSelectedRowsOnly) {
    Account.Locations = {Near, Far};
    Account.Equipments = {Spare};
    Build(3);
    // All rows must start at Near, or the rows that are left alone could not be told from those
    // that were changed.
    for (const auto& row : Vm->Groups()->Rows())
        ASSERT_EQ(row->SelectedLocation()->Id, Near.Id);
    Vm->pickBulkLocation(1);
    Select({0, 2});
    QSignalSpy summary(Vm.get(), &BatchViewModel::uploadButtonTextChanged);
    Vm->ApplyBulkLocationCommand()->execute();
    EXPECT_EQ(Row(0).SelectedLocation()->Id, Far.Id);
    // The group behind the row has to change along with the row that shows it.
    EXPECT_EQ(Row(0).Group()->Location->Id, Far.Id);
    // Row 1 has the same site as its neighbours and still keeps its location: unlike equipment, a
    // location does not spread beyond the selection.
    EXPECT_EQ(Row(1).SelectedLocation()->Id, Near.Id);
    EXPECT_EQ(Row(2).SelectedLocation()->Id, Far.Id);
    EXPECT_EQ(Row(3).SelectedLocation()->Id, Near.Id);
    EXPECT_GE(summary.count(), 1);
}

TEST_F(BatchBulkTest, BulkEquipmentSpreadsToUnassignedRowsOfTheRig) {
    Account.Locations = {Near};
    Account.Equipments = {Spare, MakeEquipment(13, QStringLiteral("Other"))};
    Build(3);
    // Row 1 is set before the others are cleared, because setting equipment can spread to
    // unassigned rows of the same rig. In the reverse order rows 0 and 2 could receive 13 and
    // would no longer be empty.
    Row(1).SetSelectedEquipment(Account.Equipments[1]);
    for (int i : {0, 2, 3})
        Row(i).SetSelectedEquipment(std::nullopt);
    Vm->pickBulkEquipment(0);
    Select({0});
    Vm->ApplyBulkEquipment();
    EXPECT_EQ(Row(0).SelectedEquipment()->Id, Spare.Id);
    EXPECT_EQ(Row(1).SelectedEquipment()->Id, 13);       // had one: keeps it
    EXPECT_EQ(Row(2).SelectedEquipment()->Id, Spare.Id); // same rig, none: takes it
    EXPECT_FALSE(Row(3).SelectedEquipment());            // the other rig
    // The bulk command must not leave spreading switched off for later edits of single rows.
    EXPECT_FALSE(Vm->SpreadSuppressed());
    // Rows 0, 1 and 2 have both location and equipment; row 3 has no equipment. The four groups of
    // 5 frames make the 20 in the summary.
    EXPECT_EQ(Vm->ReadyCount(), 3);
    EXPECT_EQ(Vm->Summary(), QStringLiteral("20 frames, 3 of 4 groups ready"));
}

struct TickCase {
    std::string Name;
    bool AllFirst = false; // IncludeAll (else IncludeNone) before acting on the selection
    std::vector<int> Selected;
    bool Tick = false;          // TickSelected (else UntickSelected)
    std::vector<bool> Included; // every row afterwards
    QString Button;
};

class BatchTickTest : public BatchBulkTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(BatchTickTest, TicksEndWithTheCountsRefreshed) {
    const TickCase& c = GetParam();
    Account.Locations = {Near};
    Account.Equipments = {Spare, MakeEquipment(13, QStringLiteral("Other"))};
    Build(2);
    // Row 2 belongs to the other rig, so the spread from row 0 does not reach it and it needs
    // equipment of its own. With all three rows ready, the number on the button depends on the
    // ticks alone.
    Row(2).SetSelectedEquipment(Account.Equipments[1]);
    Row(0).SetSelectedEquipment(Spare); // spreads to row 1
    ASSERT_EQ(Vm->ReadyCount(), 3);

    (c.AllFirst ? Vm->IncludeAllCommand() : Vm->IncludeNoneCommand())->execute();
    for (const auto& row : Vm->Groups()->Rows())
        ASSERT_EQ(row->IsIncluded(), c.AllFirst);
    EXPECT_EQ(Vm->UploadButtonText(),
              c.AllFirst ? QStringLiteral("Upload 3 groups") : QStringLiteral("Upload 0 groups"));

    Select(c.Selected);
    // The spy starts after the selection, so the notices counted come from this command.
    QSignalSpy button(Vm.get(), &BatchViewModel::uploadButtonTextChanged);
    (c.Tick ? Vm->TickSelectedCommand() : Vm->UntickSelectedCommand())->execute();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Row(i).IsIncluded(), c.Included[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(Vm->UploadButtonText(), c.Button);
    EXPECT_GE(button.count(), 1);
    // Uploading is possible as soon as one ready group is ticked, and not with zero.
    EXPECT_EQ(Vm->UploadReadyCommand()->CanExecute(), c.Button != QStringLiteral("Upload 0 groups"));
}

// Two cases start from no ticks and two from all three. The selection {2, 0} shows that its order
// does not matter, and a single group gives the singular "Upload 1 group".
INSTANTIATE_TEST_SUITE_P(
    Table, BatchTickTest,
    ::testing::Values(
        TickCase{"NoneThenTickOne", false, {1}, true, {false, true, false}, QStringLiteral("Upload 1 group")},
        TickCase{"NoneThenTickTwo", false, {2, 0}, true, {true, false, true}, QStringLiteral("Upload 2 groups")},
        TickCase{"AllThenUntickOne", true, {0}, false, {false, true, true}, QStringLiteral("Upload 2 groups")},
        TickCase{"AllThenUntickAll", true, {0, 1, 2}, false, {false, false, false}, QStringLiteral("Upload 0 groups")}),
    [](const auto& info) { return info.param.Name; });

TEST_F(BatchBulkTest, PicksFollowTheListsAndSurviveTheirReload) {
    Account.Locations = {Near, Far};
    Account.Equipments = {Spare};
    Build(1);
    QSignalSpy location(Vm.get(), &BatchViewModel::bulkLocationChanged);
    EXPECT_EQ(Vm->BulkLocationIndex(), -1);
    EXPECT_EQ(Vm->BulkLocationText(), QString());
    // The list has two entries, so 5 and -1 are both out of range: they are ignored, without a
    // pick and without a signal.
    Vm->pickBulkLocation(5); // outside the list
    Vm->pickBulkLocation(-1);
    EXPECT_FALSE(Vm->BulkLocation());
    EXPECT_EQ(location.count(), 0);
    Vm->pickBulkLocation(1);
    EXPECT_EQ(Vm->BulkLocation()->Id, Far.Id);
    EXPECT_EQ(Vm->BulkLocationIndex(), 1);
    EXPECT_EQ(Vm->BulkLocationText(), QStringLiteral("Dark site"));
    EXPECT_EQ(location.count(), 1);
    Vm->SetBulkLocation(Far); // the same record again: no notice
    EXPECT_EQ(location.count(), 1);

    // The lists reload in another order: the pick stays and its place follows.
    Account.Locations = {Far, Near};
    Vm->OnListsChanged();
    // The pick is held as a record and not as a position. Far moves from index 1 to 0, and the
    // index follows it.
    EXPECT_EQ(Vm->BulkLocation()->Id, Far.Id);
    EXPECT_EQ(Vm->BulkLocationIndex(), 0);
    // A rebuild keeps the pick.
    Vm->Rebuild();
    EXPECT_EQ(Vm->BulkLocation()->Id, Far.Id);
    // Signed out the lists are empty: no place, but the pick is still there.
    Account.SignedIn = false;
    Vm->OnListsChanged();
    EXPECT_EQ(Vm->BulkLocationIndex(), -1);
    // The text comes from the kept record, so it stays even while the list has no entry to point
    // at.
    EXPECT_EQ(Vm->BulkLocationText(), QStringLiteral("Dark site"));

    // Signing in again is not followed by OnListsChanged() here, and the equipment pick is still
    // expected to find its entry.
    Account.SignedIn = true;
    QSignalSpy equipment(Vm.get(), &BatchViewModel::bulkEquipmentChanged);
    Vm->pickBulkEquipment(0);
    EXPECT_EQ(Vm->BulkEquipment()->Id, Spare.Id);
    EXPECT_EQ(Vm->BulkEquipmentIndex(), 0);
    EXPECT_EQ(Vm->BulkEquipmentText(), Spare.ToString());
    EXPECT_EQ(equipment.count(), 1);
}

// The rows come back in the order they were passed, 2 before 0, not in grid order, and clearing
// the caller's list afterwards has no effect on them.
TEST_F(BatchBulkTest, SelectionIsACopyInTheGivenOrder) {
    Build(3);
    std::vector<BatchGroupRowPtr> rows{Shared(2), Shared(0)};
    Vm->SetSelection(rows);
    rows.clear();
    ASSERT_EQ(Vm->SelectedRows().size(), 2u);
    EXPECT_EQ(Vm->SelectedRows()[0].get(), &Row(2));
    EXPECT_EQ(Vm->SelectedRows()[1].get(), &Row(0));
    QSignalSpy count(Vm.get(), &BatchViewModel::selectedGroupCountChanged);
    Vm->SetSelection({Shared(1), Shared(3)}); // the same count: nothing announced
    EXPECT_EQ(count.count(), 0);
    // The rows are replaced even though the count stays at 2 and its signal stays silent, so that
    // signal alone does not reveal a changed selection.
    EXPECT_EQ(Vm->SelectedRows()[0].get(), &Row(1));
}

} // namespace
} // namespace vantorel
