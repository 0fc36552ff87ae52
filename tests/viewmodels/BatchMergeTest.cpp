/*
 * Exercises joining several grid rows into one, at two levels. The grid tests put frames into
 * Night, let Build turn them into rows, pick rows with Select and run the merge, then read the
 * result back from Groups, Merges and UploadStatus. The Combine tests skip the grid: they
 * hand-make groups with Session and pass them to the static Combine, so each rule for place, rig,
 * date, variants and flags can be checked by itself. Account settings and the default locale are
 * set before Build. Merged rows have to outlive a later Rebuild, which works through the stored
 * map from session key to merge key.
 */
#include "viewmodels/BatchViewModel.h"

#include "BatchFixture.h"
#include "sessions/FrameRow.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// One session of the night: frames, target and rig, each session in its own stretch of the night. The grid sorts
// sessions by target, then by time: the tables list them in that order.
struct SessionSpec {
    // Also spaces the sessions: Build moves the start minute on by this count plus 5.
    int Frames = 0;
    std::string Target;
    // False takes RigA and true takes RigB. Sessions with different values here are what makes a
    // merge report mixed gear.
    bool SecondRig = false;
};

// Inputs come first, expectations from RowsAfter on. Name becomes part of the generated test's
// name, so it has to be unique in the table and made of letters, digits or underscores.
struct MergeCase {
    std::string Name;
    std::vector<SessionSpec> Sessions;
    std::vector<int> Selected; // grid positions, in the order the user selected them
    // Sessions minus selected rows plus one: three sessions with two selected leave 3 - 2 + 1 = 2.
    int RowsAfter = 0;
    // The lowest selected position, whatever the order of selection: {2, 0} gives 0.
    int MergedAt = 0; // grid position of the merged row
    QString Target;   // the merged row's target
    int Frames = 0;
    bool Mixed = false;
    QString Status;
};

class BatchMergeTest : public BatchViewModelTest {
protected:
    // Site and sky coordinates are the same for all sessions, so target, rig and start minute are
    // what tell them apart. Sessions of 7, 6 and 5 frames start at minutes 0, 12 and 23. Account
    // must be set up before the call.
    void Build(const std::vector<SessionSpec>& sessions) {
        int minute = 0;
        for (const SessionSpec& spec : sessions) {
            // The start minute is part of the name prefix too, which keeps the sessions' frames
            // distinct (s0, s12, s23) even when two sessions share a target.
            Night.AddMany(spec.Frames, "s" + std::to_string(minute),
                          (spec.SecondRig ? RigB : RigA) + Backyard + Sky(spec.Target, "10", "40"), minute);
            minute += spec.Frames + 5;
        }
        Make();
        // Gives Night's frames to the view model. The rescan test repeats this call after clearing
        // the frames, again followed by Rebuild.
        Hand();
        Vm->OnListsChanged();
        Vm->Rebuild();
        // One row per spec is the ground for the positions that tests pass to Select and Row. A
        // fatal failure here leaves Build only, and the calling test still runs on.
        ASSERT_EQ(Vm->Groups()->Count(), static_cast<int>(sessions.size()));
    }
    // Positions are looked up at the time of the call, so after a merge they refer to the
    // shortened grid. The order of the list is passed on as the order of selection.
    void Select(const std::vector<int>& positions) {
        std::vector<BatchGroupRowPtr> rows;
        for (int position : positions)
            rows.push_back(Shared(position));
        Vm->SetSelection(rows);
    }
    void SelectAll() { Vm->SetSelection(std::vector<BatchGroupRowPtr>(Vm->Groups()->Rows())); }
};

// WithParamInterface adds the parameter without a second ::testing::Test base. TestWithParam would
// bring its own Test and clash with the one from BatchMergeTest.
class BatchMergeTableTest : public BatchMergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(BatchMergeTableTest, ReplacesTheSelectedRowsByOne) {
    const MergeCase& c = GetParam();
    // Set before Build so that the summary can expect a ready count of 0 for all cases.
    Account.SignedIn = false;
    Build(c.Sessions);
    Select(c.Selected);
    ASSERT_TRUE(Vm->MergeSelectedCommand()->CanExecute());
    // The spies start after Build and Select, so they count the signals of the merge alone and not
    // those of filling the grid.
    QSignalSpy removed(Vm->Groups(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(Vm->Groups(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(Vm->Groups(), &QAbstractItemModel::modelReset);
    QSignalSpy status(Vm.get(), &BatchViewModel::uploadStatusChanged);

    Vm->MergeSelectedCommand()->execute();

    ASSERT_EQ(Vm->Groups()->Count(), c.RowsAfter);
    // One rowsRemoved signal per merged row, not one per range: selecting {0, 1, 2} gives three
    // signals although the rows are adjacent.
    EXPECT_EQ(removed.count(), static_cast<int>(c.Selected.size()));
    EXPECT_EQ(inserted.count(), 1);
    // A reset would leave the right rows as well, but attached views lose their selection and
    // current item on it.
    EXPECT_EQ(reset.count(), 0);
    BatchGroupRow& merged = Row(c.MergedAt);
    EXPECT_TRUE(merged.Group()->Key.startsWith(QStringLiteral("merge:")));
    EXPECT_EQ(merged.TargetLabel(), c.Target);
    EXPECT_EQ(merged.FrameCount(), c.Frames);
    EXPECT_EQ(merged.Group()->MixedGear, c.Mixed);
    // Comparing two booleans tests both directions: the flag text must be there for mixed gear and
    // must be absent for a single rig.
    EXPECT_EQ(merged.Flag() == QStringLiteral("mixed gear - pick one equipment record"), c.Mixed);
    EXPECT_TRUE(merged.IsIncluded());
    EXPECT_EQ(Vm->UploadStatus(), c.Status);
    EXPECT_EQ(status.count(), 1);
    // The merged rows have left the grid, so the selection is emptied with them, and that in turn
    // disables the command.
    EXPECT_EQ(Vm->SelectedGroupCount(), 0);
    EXPECT_FALSE(Vm->MergeSelectedCommand()->CanExecute());
    // Signed out nothing is ready; the counts are refreshed for the new rows.
    int total = 0;
    for (const SessionSpec& spec : c.Sessions)
        total += spec.Frames;
    // A merge moves frames between rows and loses none, so the total comes from the input
    // sessions: 7 + 6 + 5 = 18 with two rows left reads "18 frames, 0 of 2 groups ready". The
    // summary writes 1300 without a separator, while the merge status groups the digits.
    EXPECT_EQ(Vm->Summary(), QString::number(total) + QStringLiteral(" frames, 0 of ") + QString::number(c.RowsAfter) +
                                 (c.RowsAfter == 1 ? QStringLiteral(" group") : QStringLiteral(" groups")) +
                                 QStringLiteral(" ready"));
}

// Andromeda, M 31 and M 42 stand at positions 0, 1 and 2. In the first case the user picks M 42
// and then M 31, yet the merged row takes place 1 and the label M31, because grid order decides
// and not the order of selection. Its count is 6 + 5 = 11. The label drops the blank of "M 31", so
// the expected texts are spelled "M31".
INSTANTIATE_TEST_SUITE_P(Table, BatchMergeTableTest,
                         ::testing::Values(MergeCase{"TwoOfThreeKeepTheFirstRowsPlace",
                                                     {{7, "Andromeda"}, {6, "M 31"}, {5, "M 42"}},
                                                     {2, 1},
                                                     2,
                                                     1,
                                                     QStringLiteral("M31"),
                                                     11,
                                                     false,
                                                     QStringLiteral("Merged 2 rows into \"M31\" (11 frames).")},
                                           MergeCase{"ThreeRows",
                                                     {{7, "Andromeda"}, {6, "M 31"}, {5, "M 42"}},
                                                     {0, 1, 2},
                                                     1,
                                                     0,
                                                     QStringLiteral("Andromeda"),
                                                     18,
                                                     false,
                                                     QStringLiteral("Merged 3 rows into \"Andromeda\" (18 frames).")},
                                           MergeCase{"FirstAndLastGoWhereTheFirstWas",
                                                     {{7, "Andromeda"}, {6, "M 31"}, {5, "M 42"}},
                                                     {2, 0},
                                                     2,
                                                     0,
                                                     QStringLiteral("Andromeda"),
                                                     12,
                                                     false,
                                                     QStringLiteral("Merged 2 rows into \"Andromeda\" (12 frames).")},
                                           MergeCase{"DifferentRigsGiveMixedGear",
                                                     {{6, "M 31"}, {8, "M 31", true}},
                                                     {0, 1},
                                                     1,
                                                     0,
                                                     QStringLiteral("M31"),
                                                     14,
                                                     true,
                                                     QStringLiteral("Merged 2 rows into \"M31\" (14 frames).")},
                                           MergeCase{
                                               "ThousandsInTheCulturesDigits",
                                               {{700, "Andromeda"}, {600, "M 31"}},
                                               {0, 1},
                                               1,
                                               0,
                                               QStringLiteral("Andromeda"),
                                               1300,
                                               false,
                                               QStringLiteral("Merged 2 rows into \"Andromeda\" (1,300 frames).")}),
                         [](const auto& info) { return info.param.Name; });

TEST_F(BatchMergeTest, CountsInTheStatusFollowTheCulture) {
    // The default locale is process-wide and is read when the status is put together, so it has to
    // be in place before the merge. German groups thousands with a point: 700 + 600 gives 1.300.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Account.SignedIn = false;
    Build({{700, "Andromeda"}, {600, "M 31"}});
    Select({0, 1});
    Vm->MergeSelected();
    EXPECT_EQ(Vm->UploadStatus(), QStringLiteral("Merged 2 rows into \"Andromeda\" (1.300 frames)."));
}

// Three ways to have fewer than two usable rows: one row selected, one row listed twice, and one
// of two rows no longer in the grid. None of them may change rows, merge map or status.
TEST_F(BatchMergeTest, BelowTwoSelectedRowsNothingHappens) {
    Build({{6, "M 31"}, {7, "M 42"}});
    // This spy also spans the Rebuild further down, so the final count of 0 requires that a
    // Rebuild with unchanged frames emits no rowsRemoved either.
    QSignalSpy removed(Vm->Groups(), &QAbstractItemModel::rowsRemoved);
    Select({1});
    EXPECT_FALSE(Vm->MergeSelectedCommand()->CanExecute());
    Vm->MergeSelected(); // the body itself refuses, too
    // The same row twice is still one row.
    Vm->SetSelection({Shared(0), Shared(0)});
    // The list has two entries here, so its bare length would pass a check for two. Distinct rows
    // are what counts.
    Vm->MergeSelected();
    // Rows that are no longer shown do not count.
    const BatchGroupRowPtr gone = Shared(0);
    // Rebuild replaces the row objects. The local pointer keeps the old object alive, but it is
    // not in the grid any more, which leaves Shared(1) as the one valid row of the pair.
    Vm->Rebuild();
    Vm->SetSelection({gone, Shared(1)});
    Vm->MergeSelected();
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(Vm->Groups()->Count(), 2);
    // An entry left here would not show at once: it would join the sessions at the next Rebuild.
    EXPECT_TRUE(Vm->Merges().isEmpty());
    EXPECT_EQ(Vm->UploadStatus(), QString());
}

TEST_F(BatchMergeTest, MergeKeysAreFreshAndRemembered) {
    // Anchored at both ends, so the key must be the prefix and exactly 32 lower-case hex digits
    // with nothing around them.
    const QRegularExpression form(QStringLiteral("^merge:[0-9a-f]{32}$"));
    const QString a = BatchViewModel::NewMergeKey();
    const QString b = BatchViewModel::NewMergeKey();
    EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
    EXPECT_NE(a, b);

    // The specs are in time order and the grid sorts by target, so Row(0) is Andromeda and Row(1)
    // is M 31.
    Build({{6, "M 31"}, {7, "Andromeda"}, {5, "M 42"}});
    // The session keys must be read before the merge. Afterwards Row(0) is the merged row and
    // carries the new key.
    const QString first = Row(0).Group()->Key;
    const QString second = Row(1).Group()->Key;
    Select({0, 1});
    Vm->MergeSelected();
    // The map goes from session key to merge key, one entry for each merged session. The untouched
    // M 42 has none.
    ASSERT_EQ(Vm->Merges().size(), 2);
    const QString key = Row(0).Group()->Key;
    EXPECT_TRUE(form.match(key).hasMatch());
    EXPECT_EQ(Vm->Merges().value(first), key);
    EXPECT_EQ(Vm->Merges().value(second), key);
}

TEST_F(BatchMergeTest, MergedRowMergedAgainStaysOneRowThroughRegroupAndRescan) {
    Build({{7, "Andromeda"}, {6, "M 31"}, {5, "M 42"}, {5, "M 45"}});
    // Kept from before both merges, since no row shows this key once M 42 has been merged.
    const QString m42 = Row(2).Group()->Key;
    Select({0, 1});
    Vm->MergeSelected();
    ASSERT_EQ(Vm->Groups()->Count(), 3);
    Select({0, 1}); // the merged row and M 42
    Vm->MergeSelected();
    ASSERT_EQ(Vm->Groups()->Count(), 2);
    const QString key = Row(0).Group()->Key;
    // Three original sessions give three entries, all pointing straight at the second merge key.
    // The two entries of the first merge are redirected instead of forming a chain, and an extra
    // entry for the first merge key would make four.
    ASSERT_EQ(Vm->Merges().size(), 3);
    for (const QString& value : Vm->Merges())
        EXPECT_EQ(value, key);
    EXPECT_EQ(Vm->Merges().value(m42), key);
    EXPECT_EQ(Row(0).FrameCount(), 18);
    EXPECT_EQ(Vm->UploadStatus(), QStringLiteral("Merged 2 rows into \"Andromeda\" (18 frames)."));

    // Rows are fetched again inside the lambda because a rebuild replaces them. The ASSERT on the
    // count protects the Row calls below it but leaves the lambda only, so the text in when tells
    // which stage failed.
    const auto check = [&](const char* when) {
        ASSERT_EQ(Vm->Groups()->Count(), 2) << when;
        EXPECT_EQ(Row(0).Group()->Key, key) << when;
        EXPECT_EQ(Row(0).FrameCount(), 18) << when;
        EXPECT_EQ(Row(0).TargetLabel(), QStringLiteral("Andromeda")) << when;
        EXPECT_EQ(Row(0).GroupedTarget(), QStringLiteral("Andromeda")) << when;
        EXPECT_EQ(Row(1).TargetLabel(), QStringLiteral("M45")) << when;
    };
    Vm->RescanCommand()->execute();
    check("after Regroup");
    // Without frames the grid is empty, but the merge map must stay. Handing over the same frames
    // again yields the same session keys, and the map joins them into one row with the same key.
    Vm->SetFrames({});
    Vm->Rebuild();
    EXPECT_EQ(Vm->Groups()->Count(), 0);
    Hand();
    Vm->Rebuild();
    check("after a clear and a new scan");
}

TEST_F(BatchMergeTest, MergeOfOneMissingMemberStillTakesTheMergeKey) {
    Build({{6, "M 31"}, {7, "Andromeda"}});
    Select({0, 1});
    Vm->MergeSelected();
    const QString key = Row(0).Group()->Key;
    // A new scan that holds only the first session's frames.
    std::vector<std::shared_ptr<FrameRow>> first(Night.Rows().begin(), Night.Rows().begin() + 6);
    // Night holds the frames in the order Build added them, so the first six belong to M 31,
    // although that row stood second in the grid.
    Vm->SetFrames(first);
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    // A group takes the merge key even with a single member left. Falling back to its session key
    // would give the row a new identity whenever a scan misses part of the night.
    EXPECT_EQ(Row(0).Group()->Key, key);
    EXPECT_EQ(Row(0).FrameCount(), 6);
}

TEST_F(BatchMergeTest, SmallMergedRowIsTickedAndStaysTickedAfterRegroup) {
    Build({{2, "M 31"}, {2, "Andromeda"}});
    // Groups of fewer than 5 frames start unticked, and both sessions have 2.
    EXPECT_FALSE(Row(0).IsIncluded());
    EXPECT_FALSE(Row(1).IsIncluded());
    Select({0, 1});
    Vm->MergeSelected();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    // The merged row has 2 + 2 = 4 frames and is still below the threshold, so the default says
    // excluded. It is ticked all the same, because the user asked for this merge.
    EXPECT_TRUE(Row(0).Group()->ExcludedByDefault);
    EXPECT_TRUE(Row(0).IsIncluded());
    // A rebuild works out the default again. The tick has to be carried over from the old row, or
    // the merged row would turn unticked here.
    Vm->Rebuild();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    EXPECT_TRUE(Row(0).Group()->ExcludedByDefault);
    EXPECT_TRUE(Row(0).IsIncluded());
}

TEST_F(BatchMergeTest, TakesTheFirstChosenLocationAndEquipmentInGridOrder) {
    Account.Locations = {Far, Near};
    Account.Equipments = {Spare, Esprit(), MakeEquipment(13, QStringLiteral("Other"))};
    Build({{6, "M 31"}, {7, "Andromeda"}, {5, "M 42"}});
    // Sorted by target the rows are Andromeda, M 31 and M 42. The picks are set or cleared
    // explicitly so that the result does not hang on whatever was preselected when the rows were
    // built.
    Row(0).SetSelectedLocation(std::nullopt);
    Row(0).SetSelectedEquipment(std::nullopt);
    Row(1).SetSelectedLocation(Far);
    Row(1).SetSelectedEquipment(std::nullopt);
    Row(2).SetSelectedLocation(Near);
    Row(2).SetSelectedEquipment(Account.Equipments[2]);
    // Selected bottom to top on purpose. By order of selection the location would be Near from
    // Row(2). By grid order it is Far from Row(1), the first row that has one.
    Select({2, 1, 0});
    Vm->MergeSelected();
    ASSERT_EQ(Vm->Groups()->Count(), 1);
    ASSERT_TRUE(Row(0).SelectedLocation());
    EXPECT_EQ(Row(0).SelectedLocation()->Id, Far.Id);
    ASSERT_TRUE(Row(0).SelectedEquipment());
    // Equipment 13 is the one picked in this test, on the last row of the grid. Rows without a
    // pick are passed over instead of making the merged row empty.
    EXPECT_EQ(Row(0).SelectedEquipment()->Id, 13);
    EXPECT_EQ(Row(0).AvailableLocations().size(), 2);
    // The merged row's picks survive a regroup like any row's.
    Vm->Rebuild();
    EXPECT_EQ(Row(0).SelectedLocation()->Id, Far.Id);
    EXPECT_EQ(Row(0).SelectedEquipment()->Id, 13);
}

TEST_F(BatchMergeTest, MergedRowIsWiredLikeARebuiltOne) {
    Account.Locations = {Near};
    Account.Equipments = {Spare};
    // The project carries the name of the first row's target, so the merged row must find and
    // select it by itself.
    Account.Projects = {MakeProject(5, QStringLiteral("Andromeda"))};
    Build({{6, "Andromeda"}, {7, "M 31"}, {3, "M 42"}});
    Select({0, 1});
    Vm->MergeSelected();
    BatchGroupRow& merged = Row(0);
    EXPECT_EQ(merged.AvailableProjects(), Vm->ProjectChoices());
    // One hold per frame of both members: 6 + 7 = 13.
    EXPECT_EQ(merged.FrameHolds().size(), 13u);
    EXPECT_EQ(merged.GroupedTarget(), QStringLiteral("Andromeda"));
    ASSERT_TRUE(merged.SelectedProject());
    EXPECT_EQ(merged.SelectedProject()->Id, 5);
    // Its counts hook: unticking refreshes the summary's ready count.
    QSignalSpy ready(Vm.get(), &BatchViewModel::readyCountChanged);
    merged.SetIsIncluded(false);
    // At least one signal is required. How often the count is announced for one change is left
    // open.
    EXPECT_GE(ready.count(), 1);
    // Its spreading hook: equipment picked on it spreads to the other row of the rig.
    Row(1).SetSelectedEquipment(std::nullopt);
    // The other row is cleared first, so equipment found on it later can come from spreading
    // alone. Clearing the merged row as well makes the next call a real change of its value.
    // Row(1) is M 42 by now.
    merged.SetSelectedEquipment(std::nullopt);
    merged.SetSelectedEquipment(Spare);
    ASSERT_TRUE(Row(1).SelectedEquipment());
    EXPECT_EQ(Row(1).SelectedEquipment()->Id, Spare.Id);
}

TEST_F(BatchMergeTest, RemovedRowsLiveOnWhileHeld) {
    Build({{6, "M 31"}, {7, "Andromeda"}, {5, "M 42"}});
    BatchGroupRowPtr held = Shared(0); // as an upload run holds its row
    const int frames = held->FrameCount();
    // A QPointer does not own its object and turns null when the object is destroyed, so it can
    // watch a row without keeping it alive.
    QPointer<BatchGroupRow> heldWatch(held.get());
    QPointer<BatchGroupRow> freeWatch(Shared(1).get());
    Select({0, 1});
    Vm->MergeSelected();
    // The selection stores shared pointers too. It is emptied so that held is the one reference
    // this test leaves.
    Vm->SetSelection({});
    // processEvents does not deliver DeferredDelete events, so they are sent explicitly. Without
    // that, a row released through deleteLater would still look alive below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(heldWatch);
    EXPECT_EQ(held->FrameCount(), frames);
    held->SetStatus(QStringLiteral("Uploaded 6 frames.")); // a late write goes to the held row only
    // Row(0) is the merged row now, and a message meant for one of its former members must not
    // show up on it.
    EXPECT_EQ(Row(0).Status(), QString());
    EXPECT_FALSE(freeWatch);
    held.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // With the last holder gone the row is destroyed, which shows that neither the model nor the
    // merge kept a hidden reference.
    EXPECT_FALSE(heldWatch);
}

// Sessions made by hand for Combine: frames, rig, first date and flags.
struct Member {
    // The flag table fills these members by position and ends in four booleans. Swapping two of
    // those here would still compile there and change what the cases mean. Designated initializers
    // also have to follow this order.
    int Frames = 0;
    GearSignature Rig{};
    // Session derives the coordinates from this as well, so they tell which member a merged value
    // came from.
    std::int64_t FirstMinute = 0;
    // May stay empty. Combine then treats the whole member as one variant of its own rig.
    QList<GearVariant> Variants{};
    std::optional<Location> Place{};
    std::optional<Equipment> Gear{};
    bool AutoMatched = false;
    bool Confirm = false;
    bool LocationCreate = false;
    bool EquipmentCreate = false;
};

// Pixel size, width and binning are fixed, so two signatures from here differ in telescope, camera
// and focal length alone.
GearSignature Rig(const QString& telescope, const QString& camera, double focal) {
    GearSignature signature;
    signature.Telescope = telescope;
    signature.Camera = camera;
    signature.FocalLength = focal;
    signature.PixelSize = 3.76;
    signature.Width = 6248;
    signature.Binning = 1;
    return signature;
}

// Minutes are counted from one fixed UTC instant, so At(50) is exactly 40 minutes after At(10).
// The LL suffix keeps the multiplication by ticks in 64 bits.
DateTime At(std::int64_t minute) {
    return DateTime(DateTime::UnixEpochTicks + 1'700'000'000LL * DateTime::TicksPerSecond +
                        minute * DateTime::TicksPerMinute,
                    DateTimeKind::Utc);
}

class CombineTest : public ViewModelTest {
protected:
    // Latitude, longitude and elevation come from FirstMinute: minute 50 gives 50, -50 and 150.
    // The frames have no headers, so what Combine can know about a member is what is set here.
    BatchGroupPtr Session(const Member& m, const QString& target) {
        auto session = std::make_shared<BatchGroup>();
        session->Key = target + QStringLiteral("|key");
        session->Target = target;
        session->LocationName = target + QStringLiteral(" site");
        session->Latitude = static_cast<double>(m.FirstMinute);
        session->Longitude = -static_cast<double>(m.FirstMinute);
        session->Elevation = 100.0 + static_cast<double>(m.FirstMinute);
        session->Signature = m.Rig;
        session->GearIdentity = m.Rig.GearIdentity();
        session->FirstDate = At(m.FirstMinute);
        session->Variants = m.Variants;
        session->Location = m.Place;
        session->Equipment = m.Gear;
        session->EquipmentAutoMatched = m.AutoMatched;
        session->NeedsConfirmation = m.Confirm;
        session->NeedsLocationCreate = m.LocationCreate;
        session->NeedsEquipmentCreate = m.EquipmentCreate;
        // The group receives plain pointers. Night owns the frames and must outlive the groups
        // built from them.
        for (int i = 0; i < m.Frames; ++i)
            session->Frames.append(
                Night.Add("/night/" + target.toStdString() + "_" + std::to_string(i) + ".fits", {}).get());
        return session;
    }

    TestNight Night;
};

TEST_F(CombineTest, TakesTheFirstMembersPlaceTheLargestRigAndTheEarliestDate) {
    const GearSignature esprit = Rig(QStringLiteral("Esprit 100"), QStringLiteral("ASI2600"), 550);
    const GearSignature redcat = Rig(QStringLiteral("RedCat 51"), QStringLiteral("ASI294"), 250);
    // Frame counts of 3, 5, 5 and minutes of 50, 10, 30 make the rules disagree: the first member
    // is neither the largest nor the earliest, so taking a value from the wrong member shows.
    const auto a = Session({.Frames = 3, .Rig = esprit, .FirstMinute = 50}, QStringLiteral("M 31"));
    const auto b = Session({.Frames = 5, .Rig = redcat, .FirstMinute = 10}, QStringLiteral("Andromeda"));
    const auto c = Session({.Frames = 5, .Rig = esprit, .FirstMinute = 30}, QStringLiteral("NGC 224"));
    const BatchGroupPtr merged = BatchViewModel::Combine({a, b, c}, QStringLiteral("merge:k"));
    EXPECT_EQ(merged->Key, QStringLiteral("merge:k"));
    EXPECT_EQ(merged->Target, QStringLiteral("M 31"));
    EXPECT_EQ(merged->LocationName, QStringLiteral("M 31 site"));
    EXPECT_EQ(merged->Latitude, 50);
    EXPECT_EQ(merged->Longitude, -50);
    EXPECT_EQ(merged->Elevation, 150);
    EXPECT_EQ(merged->FirstDate.Ticks(), At(10).Ticks());
    // b and c tie on frames: the earlier member, b, gives the rig.
    EXPECT_EQ(merged->Signature.Telescope, QStringLiteral("RedCat 51"));
    EXPECT_EQ(merged->GearIdentity, redcat.GearIdentity());
    ASSERT_EQ(merged->Frames.size(), 13);
    EXPECT_EQ(merged->Frames.first(), a->Frames.first());
    // Frames are joined in member order and not sorted by date: a fills indexes 0 to 2, so b
    // starts at 3 although b is earlier.
    EXPECT_EQ(merged->Frames[3], b->Frames.first());
    EXPECT_EQ(merged->Frames.last(), c->Frames.last());
    // Members without variants count as one variant each; the Esprit's two members become one variant.
    ASSERT_EQ(merged->Variants.size(), 2);
    // The Esprit adds up to 3 + 5 = 8 and leads the variants, while the group's own signature is
    // the RedCat's. The signature goes by the largest single member, the variant list by the sum
    // per rig.
    EXPECT_EQ(merged->Variants[0].Count, 8);
    EXPECT_EQ(merged->Variants[0].Signature.Telescope, QStringLiteral("Esprit 100"));
    // A member without variants counts from its first date: 30 from c and 50 from a become the
    // ends of the span.
    EXPECT_EQ(merged->Variants[0].First.Ticks(), At(30).Ticks());
    EXPECT_EQ(merged->Variants[0].Last.Ticks(), At(50).Ticks());
    EXPECT_EQ(merged->Variants[1].Count, 5);
    EXPECT_TRUE(merged->MixedGear);
    EXPECT_FALSE(merged->ExcludedByDefault);
}

TEST_F(CombineTest, GroupsVariantsByRigIdentityLargestFirst) {
    const GearSignature esprit = Rig(QStringLiteral("Esprit 100"), QStringLiteral("ASI2600"), 550);
    const GearSignature redcat = Rig(QStringLiteral("RedCat 51"), QStringLiteral("ASI294"), 250);
    Member first{.Frames = 4, .Rig = esprit, .FirstMinute = 0};
    // The RedCat is spread over both members: 2 frames at minutes 1 to 9 and 3 at 20 to 22 must
    // become one variant of 5 spanning 1 to 22. That puts it ahead of the Esprit's 2, although the
    // Esprit comes first in the input.
    first.Variants = {GearVariant{2, esprit, At(0), At(5)}, GearVariant{2, redcat, At(1), At(9)}};
    Member second{.Frames = 3, .Rig = redcat, .FirstMinute = 20};
    second.Variants = {GearVariant{3, redcat, At(20), At(22)}};
    const BatchGroupPtr merged = BatchViewModel::Combine(
        {Session(first, QStringLiteral("A")), Session(second, QStringLiteral("B"))}, QStringLiteral("merge:k"));
    ASSERT_EQ(merged->Variants.size(), 2);
    EXPECT_EQ(merged->Variants[0].Signature.Telescope, QStringLiteral("RedCat 51"));
    EXPECT_EQ(merged->Variants[0].Count, 5);
    EXPECT_EQ(merged->Variants[0].First.Ticks(), At(1).Ticks());
    EXPECT_EQ(merged->Variants[0].Last.Ticks(), At(22).Ticks());
    EXPECT_EQ(merged->Variants[1].Count, 2);
    EXPECT_TRUE(merged->MixedGear);
    EXPECT_FALSE(merged->ExcludedByDefault);

    // One rig across the members: one variant, no mixed gear; fewer than 5 frames start unticked.
    const BatchGroupPtr single =
        BatchViewModel::Combine({Session({.Frames = 2, .Rig = esprit, .FirstMinute = 0}, QStringLiteral("A")),
                                 Session({.Frames = 2, .Rig = esprit, .FirstMinute = 9}, QStringLiteral("B"))},
                                QStringLiteral("merge:k"));
    ASSERT_EQ(single->Variants.size(), 1);
    EXPECT_EQ(single->Variants[0].Count, 4);
    EXPECT_FALSE(single->MixedGear);
    // 2 + 2 = 4 stays below the limit of 5. The 7 frames above passed it.
    EXPECT_TRUE(single->ExcludedByDefault);
}

struct FlagCase {
    std::string Name;
    std::vector<Member> Members;
    // An empty optional expects that no record was chosen. The same holds for the equipment.
    std::optional<std::int64_t> LocationId;
    std::optional<std::int64_t> EquipmentId;
    bool AutoMatched = false;
    bool Confirm = false;
    bool LocationCreate = false;
    bool EquipmentCreate = false;
};

class CombineFlagTest : public CombineTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(CombineFlagTest, CarriesTheFlagsOfTheChosenRecords) {
    const FlagCase& c = GetParam();
    QList<BatchGroupPtr> members;
    // The running number is read before the append, so the members get the distinct targets T0, T1
    // and so on.
    for (const Member& m : c.Members)
        members.append(Session(m, QStringLiteral("T") + QString::number(members.size())));
    const BatchGroupPtr merged = BatchViewModel::Combine(members, QStringLiteral("merge:k"));
    // Turning the record into an optional id checks presence and identity in one comparison and
    // never reads an absent record.
    EXPECT_EQ(merged->Location ? std::optional<std::int64_t>(merged->Location->Id) : std::nullopt, c.LocationId);
    EXPECT_EQ(merged->Equipment ? std::optional<std::int64_t>(merged->Equipment->Id) : std::nullopt, c.EquipmentId);
    // True as soon as one member was matched automatically, even one whose equipment was not
    // taken, but dropped when the merged group has no equipment at all.
    EXPECT_EQ(merged->EquipmentAutoMatched, c.AutoMatched);
    // Stricter than the flag above: confirmation counts when it comes from the member whose
    // equipment was chosen.
    EXPECT_EQ(merged->NeedsConfirmation, c.Confirm);
    // A create flag on any member carries over while no member has the record. A chosen record
    // cancels it, as in the second case, where the first member asked for both.
    EXPECT_EQ(merged->NeedsLocationCreate, c.LocationCreate);
    EXPECT_EQ(merged->NeedsEquipmentCreate, c.EquipmentCreate);
}

const Equipment GearA = MakeEquipment(21, QStringLiteral("A"));
const Equipment GearB = MakeEquipment(22, QStringLiteral("B"));

INSTANTIATE_TEST_SUITE_P(Table, CombineFlagTest,
                         ::testing::Values(FlagCase{"NothingChosenAsksToCreateBoth",
                                                    {Member{3, {}, 0, {}, {}, {}, false, false, true, false},
                                                     Member{3, {}, 5, {}, {}, {}, false, false, false, true}},
                                                    std::nullopt,
                                                    std::nullopt,
                                                    false,
                                                    false,
                                                    true,
                                                    true},
                                           FlagCase{"FirstChosenWinsAndCreatesNothing",
                                                    {Member{3, {}, 0, {}, {}, {}, false, false, true, true},
                                                     Member{3, {}, 5, {}, Far, GearB, false, false, false, false},
                                                     Member{3, {}, 9, {}, Near, GearA, true, true, false, false}},
                                                    Far.Id,
                                                    GearB.Id,
                                                    true,
                                                    false,
                                                    false,
                                                    false},
                                           FlagCase{"ConfirmationFromTheMemberWithTheChosenEquipment",
                                                    {Member{3, {}, 0, {}, {}, GearA, true, true, false, false},
                                                     Member{3, {}, 5, {}, {}, GearB, false, false, false, false}},
                                                    std::nullopt,
                                                    GearA.Id,
                                                    true,
                                                    true,
                                                    false,
                                                    false},
                                           FlagCase{"NoConfirmationFromAMemberWithOtherEquipment",
                                                    {Member{3, {}, 0, {}, {}, GearA, false, false, false, false},
                                                     Member{3, {}, 5, {}, {}, GearB, true, true, false, false}},
                                                    std::nullopt,
                                                    GearA.Id,
                                                    true,
                                                    false,
                                                    false,
                                                    false},
                                           FlagCase{"AutoMatchWithoutAnyEquipmentIsDropped",
                                                    {Member{3, {}, 0, {}, {}, {}, true, true, false, false}},
                                                    std::nullopt,
                                                    std::nullopt,
                                                    false,
                                                    false,
                                                    false,
                                                    false}),
                         [](const auto& info) { return info.param.Name; });

} // namespace
} // namespace vantorel
