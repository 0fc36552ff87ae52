/*
 * Checks a single BatchGroupRow built directly over a hand-made session, without the batch view
 * model around it. Three tables pin which text wins when several could apply: the flag, the
 * display status and the project state. The remaining tests edit a row and check three things
 * together: what is written back to the shared group, which signals fire, and which of the plain
 * callbacks Changed, TargetCorrected and EquipmentPicked are called. Many of them count
 * announcements, since a repeated value must stay silent.
 */
#include "viewmodels/BatchGroupRow.h"

#include "BatchTestNight.h"
#include "ViewModelTestSupport.h"
#include "viewmodels/ProjectChoiceModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

using namespace vantorel::testing;

// Frames are added only when a night is given; without one the count is ignored. The group stores
// raw frame pointers, so the night must outlive the group and any row that reads its frames.
BatchGroupPtr MakeSession(const QString& target, int frames = 0, TestNight* night = nullptr) {
    auto group = std::make_shared<BatchGroup>();
    group->Key = QStringLiteral("site|") + target + QStringLiteral("|rig");
    group->Target = target;
    if (night)
        for (int i = 0; i < frames; ++i)
            group->Frames.append(night->Add("/n/f" + std::to_string(i) + ".fits", RigA).get());
    return group;
}

// Counts every change signal a row gives, by name.
class RowSignals {
public:
    // The connection captures this counter by pointer while its lifetime follows the row, so the
    // counter must not go away while the row can still signal.
    explicit RowSignals(BatchGroupRow* row) {
        QObject::connect(row, &ObservableObject::propertyChanged, row,
                         [this](const QString& name) { ++m_counts[name]; });
    }
    int Count(const QString& name) const { return m_counts.value(name); }
    int Total() const {
        int total = 0;
        for (int n : m_counts)
            total += n;
        return total;
    }

private:
    QHash<QString, int> m_counts;
};

class BatchGroupRowTest : public ViewModelTest {};

// The table fills these fields by position, so reordering or inserting one silently shifts the
// flags of every case below. HasEquipment and HasLocation say whether the session already carries
// a record.
struct FlagCase {
    std::string Name;
    bool Mixed = false;
    bool NeedsEquipmentCreate = false;
    bool HasEquipment = true;
    bool NeedsLocationCreate = false;
    bool HasLocation = true;
    bool NeedsConfirmation = false;
    bool ProjectNeedsConfirm = false;
    QString Flag;
};

class BatchGroupRowFlagTest : public BatchGroupRowTest, public ::testing::WithParamInterface<FlagCase> {};

// Switches on several reasons at once and expects only the strongest one to be shown.
TEST_P(BatchGroupRowFlagTest, FirstReasonWins) {
    const FlagCase& c = GetParam();
    auto group = MakeSession(QStringLiteral("M 31"));
    group->MixedGear = c.Mixed;
    group->NeedsEquipmentCreate = c.NeedsEquipmentCreate;
    group->NeedsLocationCreate = c.NeedsLocationCreate;
    group->NeedsConfirmation = c.NeedsConfirmation;
    if (c.HasEquipment)
        group->Equipment = MakeEquipment(7, QStringLiteral("Esprit"));
    if (c.HasLocation)
        group->Location = MakeLocation(3, QStringLiteral("Backyard"));
    // The pick lists are empty on purpose of the setup: the selected records come from the group,
    // so the flag must not depend on the lists.
    BatchGroupRow row(group, {}, {});
    // The note is set in every case but may appear only while the project needs confirming. The
    // row puts "project " in front and " with ✓" behind it, as the ProjectByPosition case spells
    // out.
    row.SetProjectMatchNote(QStringLiteral("matched by position (0.3° from where \"X\" points) - confirm"));
    row.SetProjectNeedsConfirm(c.ProjectNeedsConfirm);
    EXPECT_EQ(row.Flag(), c.Flag);
    // Ready means exactly that no flag is left, so the two can never disagree.
    EXPECT_EQ(row.IsReady(), c.Flag.isEmpty());
    if (!c.Flag.isEmpty())
        EXPECT_EQ(row.DisplayStatus(), c.Flag);
}

// The order is mixed gear, equipment, location, auto-match, project by position. LocationToCreate
// also has the last two switched on, yet the location text wins. In Ready both create flags are
// set but the records are present, so a need to create counts only while its record is missing.
INSTANTIATE_TEST_SUITE_P(
    Order, BatchGroupRowFlagTest,
    ::testing::Values(
        FlagCase{"MixedBeforeEverything", true, true, false, true, false, true, true,
                 QStringLiteral("mixed gear - pick one equipment record")},
        FlagCase{"MixedEvenWithChoices", true, false, true, false, true, false, false,
                 QStringLiteral("mixed gear - pick one equipment record")},
        FlagCase{"EquipmentToCreate", false, true, false, true, false, false, false,
                 QStringLiteral("no matching equipment - pick or create one")},
        FlagCase{"NoEquipment", false, false, false, true, false, false, false,
                 QStringLiteral("no equipment assigned")},
        FlagCase{"LocationToCreate", false, false, true, true, false, true, true,
                 QStringLiteral("no matching location - pick or create one")},
        FlagCase{"NoLocation", false, false, true, false, false, true, false, QStringLiteral("no location assigned")},
        FlagCase{"AutoMatched", false, false, true, false, true, true, true,
                 QStringLiteral("auto-matched - please confirm")},
        FlagCase{"ProjectByPosition", false, false, true, false, true, false, true,
                 QStringLiteral("project matched by position (0.3° from where \"X\" points) - confirm with ✓")},
        FlagCase{"Ready", false, true, true, true, true, false, false, QString()}),
    [](const auto& info) { return info.param.Name; });

struct DisplayCase {
    std::string Name;
    QString Status;
    bool Excluded = false;
    int Frames = 5;
    QList<Project> Projects;
    QString Target = QStringLiteral("M 31");
    QString Expected;
};

class BatchGroupRowDisplayTest : public BatchGroupRowTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(BatchGroupRowDisplayTest, ShowsTheFirstThatApplies) {
    const DisplayCase& c = GetParam();
    // Declared before the group and the row, so the frames they point to are still there when
    // those are destroyed.
    TestNight night;
    auto group = MakeSession(c.Target, c.Frames, &night);
    // The exclusion is set by hand here. The frame count only feeds the wording, so these cases
    // say nothing about where the limit for unticking lies.
    group->ExcludedByDefault = c.Excluded;
    group->Equipment = MakeEquipment(7, QStringLiteral("Esprit"));
    group->Location = MakeLocation(3, QStringLiteral("Backyard"));
    // The row is given a pointer to this model, so the model is declared first and outlives it.
    ProjectChoiceModel choices;
    choices.Refresh(c.Projects);
    BatchGroupRow row(group, {}, {});
    row.SetAvailableProjects(&choices);
    row.SetStatus(c.Status);
    EXPECT_EQ(row.DisplayStatus(), c.Expected);
    EXPECT_EQ(row.IsIncluded(), !c.Excluded);
}

// An upload status hides everything else, even the unticked hint. OnlyOne checks the singular
// "frame". With a project list that lacks M 31 the row promises a new project, but with no
// projects at all it just says "ready".
INSTANTIATE_TEST_SUITE_P(
    Texts, BatchGroupRowDisplayTest,
    ::testing::Values(
        DisplayCase{"StatusFirst", QStringLiteral("Uploaded 5 frames."), true, 5, {}, QStringLiteral("M 31"),
                    QStringLiteral("Uploaded 5 frames.")},
        DisplayCase{"OnlyThree", {}, true, 3, {}, QStringLiteral("M 31"),
                    QStringLiteral("ready - only 3 frames, so unticked by default")},
        DisplayCase{"OnlyOne", {}, true, 1, {}, QStringLiteral("M 31"),
                    QStringLiteral("ready - only 1 frame, so unticked by default")},
        DisplayCase{"NewProject", {}, false, 5, {MakeProject(1, QStringLiteral("NGC 7000"))}, QStringLiteral("M 31"),
                    QStringLiteral("ready - creates a new project \"M 31\"")},
        DisplayCase{"SharedProject", {}, false, 5, {MakeProject(1, QStringLiteral("M 31"), true)},
                    QStringLiteral("M 31"), QStringLiteral("ready - into shared project")},
        DisplayCase{"NoProjects", {}, false, 5, {}, QStringLiteral("M 31"), QStringLiteral("ready")}),
    [](const auto& info) { return info.param.Name; });

struct StateCase {
    std::string Name;
    QList<Project> Projects;
    QString Target;
    bool NeedsConfirm = false;
    QString Expected;
};

class BatchGroupRowStateTest : public BatchGroupRowTest, public ::testing::WithParamInterface<StateCase> {};

// The project is never chosen explicitly; the row finds it by comparing the session's target with
// the project names.
TEST_P(BatchGroupRowStateTest, DescribesTheSelectedProject) {
    const StateCase& c = GetParam();
    ProjectChoiceModel choices;
    choices.Refresh(c.Projects);
    BatchGroupRow row(MakeSession(c.Target), {}, {});
    row.SetAvailableProjects(&choices);
    row.SetProjectNeedsConfirm(c.NeedsConfirm);
    EXPECT_EQ(row.ProjectState(), c.Expected);
}

// The panel names two mosaics, 99 and 20. No project here has id 99, so the lookup must skip it
// and settle on 20, which gives "panel of Cygnus mosaic".
const QList<Project> Mosaic = {MakeProject(10, QStringLiteral("Cygnus Wall panel"), false, {99, 20}),
                               MakeProject(20, QStringLiteral("Cygnus mosaic")),
                               MakeProject(30, QStringLiteral("Veil"), true), MakeProject(40, QStringLiteral("M 31"))};

// An empty project list and a pending confirmation both leave the state blank, the second even
// though M 31 exists. Names are compared exactly, so "m 31" does not find "M 31" and counts as a
// new project.
INSTANTIATE_TEST_SUITE_P(
    States, BatchGroupRowStateTest,
    ::testing::Values(StateCase{"SignedOut", {}, QStringLiteral("M 31"), false, QString()},
                      StateCase{"WaitingForConfirm", Mosaic, QStringLiteral("M 31"), true, QString()},
                      StateCase{"NoSuchProject", Mosaic, QStringLiteral("M 33"), false, QStringLiteral("new project")},
                      StateCase{"NameDiffersInCase", Mosaic, QStringLiteral("m 31"), false,
                                QStringLiteral("new project")},
                      StateCase{"PanelOfFirstKnownMosaic", Mosaic, QStringLiteral("Cygnus Wall panel"), false,
                                QStringLiteral("panel of Cygnus mosaic")},
                      StateCase{"Shared", Mosaic, QStringLiteral("Veil"), false, QStringLiteral("shared project")},
                      StateCase{"Existing", Mosaic, QStringLiteral("M 31"), false,
                                QStringLiteral("existing project")}),
    [](const auto& info) { return info.param.Name; });

TEST_F(BatchGroupRowTest, ConstructionCopiesTheSessionAndAnnouncesNothing) {
    auto group = MakeSession(QStringLiteral("M 31"));
    group->ExcludedByDefault = true;
    group->Location = MakeLocation(3, QStringLiteral("Backyard"));
    // The list holds its own copy of the location, so index 0 shows the selection is found by the
    // record and not by object identity. The equipment list is empty, which gives -1.
    BatchGroupRow row(group, {MakeLocation(3, QStringLiteral("Backyard"))}, {});
    EXPECT_EQ(row.GroupedTarget(), QStringLiteral("M 31"));
    EXPECT_FALSE(row.IsIncluded());
    ASSERT_TRUE(row.SelectedLocation());
    EXPECT_EQ(row.LocationIndex(), 0);
    EXPECT_FALSE(row.SelectedEquipment());
    EXPECT_EQ(row.EquipmentIndex(), -1);
    EXPECT_FALSE(row.SelectedProject());
    EXPECT_EQ(row.Status(), QString());
    EXPECT_EQ(row.GearLabel(), QStringLiteral("unknown gear"));
}

TEST_F(BatchGroupRowTest, TargetEditsThatChangeNothingAnnounceNothing) {
    auto group = MakeSession(QStringLiteral("M 31"));
    BatchGroupRow row(group, {}, {});
    int corrections = 0, changed = 0;
    row.TargetCorrected = [&](const QString&, const QString&) { ++corrections; };
    row.Changed = [&] { ++changed; };
    // The trailing underscore is needed because Qt defines signals as a macro by default.
    RowSignals signals_(&row);
    // Edits are trimmed first. " M 31 " then equals the current target, and blank input is
    // dropped, so a target can't be erased by emptying the field.
    for (const QString& edit : {QStringLiteral(" M 31 "), QStringLiteral(""), QStringLiteral("   "),
                                QStringLiteral("M 31")})
        row.SetTargetLabel(edit);
    EXPECT_EQ(group->Target, QStringLiteral("M 31"));
    EXPECT_EQ(signals_.Total(), 0);
    EXPECT_EQ(corrections, 0);
    EXPECT_EQ(changed, 0);
}

TEST_F(BatchGroupRowTest, TargetCorrectionIsTrimmedRememberedAndAnnounced) {
    auto group = MakeSession(QStringLiteral("M 31"));
    BatchGroupRow row(group, {}, {});
    // Set before the spies exist, so that its own signals are not counted. It also gives the
    // correction something to clear: a target typed by hand replaces the guess made by position.
    row.SetProjectNeedsConfirm(true);
    QList<QPair<QString, QString>> corrections;
    int changed = 0;
    row.TargetCorrected = [&](const QString& from, const QString& to) { corrections.append({from, to}); };
    row.Changed = [&] { ++changed; };
    QSignalSpy target(&row, &BatchGroupRow::targetLabelChanged);
    QSignalSpy project(&row, &BatchGroupRow::selectedProjectChanged);
    QSignalSpy flag(&row, &BatchGroupRow::flagChanged);
    row.SetTargetLabel(QStringLiteral("  Andromeda Galaxy "));
    EXPECT_EQ(group->Target, QStringLiteral("Andromeda Galaxy"));
    EXPECT_EQ(row.TargetLabel(), QStringLiteral("Andromeda Galaxy"));
    EXPECT_FALSE(row.ProjectNeedsConfirm());
    ASSERT_EQ(corrections.size(), 1);
    EXPECT_EQ(corrections[0].first, QStringLiteral("M 31"));
    EXPECT_EQ(corrections[0].second, QStringLiteral("Andromeda Galaxy"));
    EXPECT_EQ(target.count(), 1);
    EXPECT_EQ(project.count(), 1);
    // The target changes and the pending confirmation is cleared in the same edit, yet the flag is
    // announced once.
    EXPECT_EQ(flag.count(), 1);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(row.GroupedTarget(), QStringLiteral("M 31")); // the key of corrections never moves
}

TEST_F(BatchGroupRowTest, NewProjectChoiceRestoresTheGroupedTarget) {
    ProjectChoiceModel choices;
    choices.Refresh({MakeProject(5, QStringLiteral("Andromeda")), MakeProject(6, QStringLiteral("Pleiades"))});
    auto group = MakeSession(QStringLiteral("M 31"));
    BatchGroupRow row(group, {}, {});
    row.SetAvailableProjects(&choices);
    QList<QPair<QString, QString>> corrections;
    row.TargetCorrected = [&](const QString& from, const QString& to) { corrections.append({from, to}); };

    // Neither project is called M 31, so the row stands on the new-project entry at index 0.
    EXPECT_TRUE(row.IsNewProject());
    EXPECT_EQ(row.ProjectIndex(), 0);
    // Choosing a project renames the session's target to the project's name, which is how the row
    // stays linked to it.
    row.chooseProject(choices.IndexOfId(5));
    EXPECT_EQ(group->Target, QStringLiteral("Andromeda"));
    EXPECT_EQ(row.ProjectState(), QStringLiteral("existing project"));
    EXPECT_EQ(row.ProjectIndex(), choices.IndexOfId(5));

    // Going back to a new project returns to the name the frames were grouped under. The
    // correction then maps M 31 to itself, which replaces the earlier one to Andromeda for a
    // listener that keeps one entry per grouped name.
    row.SetSelectedProject(Project::NewProject());
    EXPECT_EQ(group->Target, QStringLiteral("M 31"));
    EXPECT_TRUE(row.IsNewProject());
    ASSERT_EQ(corrections.size(), 2);
    EXPECT_EQ(corrections[1].first, QStringLiteral("M 31"));
    EXPECT_EQ(corrections[1].second, QStringLiteral("M 31"));

    // Typing the project's exact name is the same as choosing it.
    row.SetTargetLabel(QStringLiteral("Pleiades"));
    EXPECT_EQ(row.SelectedProject()->Id, 6);
}

TEST_F(BatchGroupRowTest, TheSameLocationAgainRaisesNothing) {
    const Location backyard = MakeLocation(3, QStringLiteral("Backyard"));
    auto group = MakeSession(QStringLiteral("M 31"));
    BatchGroupRow row(group, {backyard, MakeLocation(4, QStringLiteral("Dark site"))}, {});
    int changed = 0;
    row.Changed = [&] { ++changed; };
    QSignalSpy location(&row, &BatchGroupRow::selectedLocationChanged);
    QSignalSpy flag(&row, &BatchGroupRow::flagChanged);

    // A real change gives one signal each for the location and the flag, plus one Changed call.
    row.chooseLocation(0);
    EXPECT_EQ(location.count(), 1);
    EXPECT_EQ(flag.count(), 1);
    EXPECT_EQ(changed, 1);
    ASSERT_TRUE(group->Location);
    EXPECT_EQ(group->Location->Id, 3);

    // The same record must be silent whether it arrives as a value or by index. Index 7 is past
    // the two entries and must not clear the selection.
    row.SetSelectedLocation(backyard);
    row.chooseLocation(0);
    row.chooseLocation(7); // out of range: ignored
    EXPECT_EQ(location.count(), 1);
    EXPECT_EQ(flag.count(), 1);
    EXPECT_EQ(changed, 1);

    // Clearing is a real change: the group loses its location and the index falls back to -1.
    row.SetSelectedLocation(std::nullopt);
    EXPECT_FALSE(group->Location);
    EXPECT_EQ(location.count(), 2);
    EXPECT_EQ(row.LocationIndex(), -1);
}

TEST_F(BatchGroupRowTest, PickingEquipmentClearsTheAutoMatchAndSpreads) {
    const Equipment esprit = MakeEquipment(7, QStringLiteral("Esprit"));
    const Equipment redcat = MakeEquipment(8, QStringLiteral("RedCat"));
    auto group = MakeSession(QStringLiteral("M 31"));
    group->Equipment = esprit;
    group->Location = MakeLocation(3, QStringLiteral("Backyard"));
    group->NeedsConfirmation = true;
    BatchGroupRow row(group, {}, {esprit, redcat});
    QList<BatchGroupRow*> picked;
    row.EquipmentPicked = [&](BatchGroupRow* r) { picked.append(r); };

    // Setting the shown record again is no user decision, so it neither confirms the auto-match
    // nor tells the other rows.
    row.SetSelectedEquipment(esprit); // the record already shown
    EXPECT_EQ(row.Flag(), QStringLiteral("auto-matched - please confirm"));
    EXPECT_TRUE(picked.isEmpty());

    // Picking a different record counts as the confirmation, and the callback receives this row so
    // that its owner can pass the choice on.
    row.chooseEquipment(1);
    EXPECT_EQ(row.Flag(), QString());
    EXPECT_EQ(row.EquipmentIndex(), 1);
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked[0], &row);

    row.SetSelectedEquipment(std::nullopt); // clearing does not spread
    EXPECT_EQ(picked.size(), 1);
    EXPECT_EQ(row.Flag(), QStringLiteral("no equipment assigned"));
}

TEST_F(BatchGroupRowTest, TickAndStatusAnnounceOnlyChanges) {
    BatchGroupRow row(MakeSession(QStringLiteral("M 31")), {}, {});
    int changed = 0;
    row.Changed = [&] { ++changed; };
    QSignalSpy included(&row, &BatchGroupRow::isIncludedChanged);
    QSignalSpy status(&row, &BatchGroupRow::statusChanged);
    QSignalSpy display(&row, &BatchGroupRow::displayStatusChanged);
    // A row starts ticked, so of these three calls only the middle one changes anything.
    row.SetIsIncluded(true);
    row.SetIsIncluded(false);
    row.SetIsIncluded(false);
    row.SetStatus(QStringLiteral("Not assigned."));
    row.SetStatus(QStringLiteral("Not assigned."));
    EXPECT_EQ(included.count(), 1);
    // Still 1 after the status was set, so a status text does not go through Changed. The display
    // status likewise moved once, for the status and not for the tick.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(display.count(), 1);
    EXPECT_EQ(row.DisplayStatus(), QStringLiteral("Not assigned."));
}

TEST_F(BatchGroupRowTest, ConfirmingRemembersTheProjectName) {
    ProjectChoiceModel choices;
    choices.Refresh({MakeProject(5, QStringLiteral("Andromeda"))});
    auto group = MakeSession(QStringLiteral("M 31"));
    group->Equipment = MakeEquipment(7, QStringLiteral("Esprit"));
    group->Location = MakeLocation(3, QStringLiteral("Backyard"));
    BatchGroupRow row(group, {}, {});
    row.SetAvailableProjects(&choices);
    // Written straight into the group, past SetTargetLabel, so no correction is recorded. The row
    // now points at Andromeda while its grouped name is still M 31, as after a match by position.
    group->Target = QStringLiteral("Andromeda");
    row.SetProjectMatchNote(QStringLiteral("matched by position (0.3° from where \"M 31\" points) - confirm"));
    row.SetProjectNeedsConfirm(true);
    EXPECT_FALSE(row.IsReady());
    EXPECT_EQ(row.ProjectState(), QString());
    QList<QPair<QString, QString>> corrections;
    row.TargetCorrected = [&](const QString& from, const QString& to) { corrections.append({from, to}); };
    QSignalSpy confirm(&row, &BatchGroupRow::projectNeedsConfirmChanged);

    // Confirming keeps the target but reports it as a correction from M 31 to Andromeda, so the
    // accepted match can be remembered like a typed one.
    row.ConfirmProjectCommand()->execute();
    EXPECT_TRUE(row.IsReady());
    EXPECT_EQ(confirm.count(), 1);
    ASSERT_EQ(corrections.size(), 1);
    EXPECT_EQ(corrections[0].first, QStringLiteral("M 31"));
    EXPECT_EQ(corrections[0].second, QStringLiteral("Andromeda"));
    EXPECT_EQ(row.DisplayStatus(), QStringLiteral("ready - into existing project"));
}

TEST_F(BatchGroupRowTest, RejectedFramesCountBadVerdictsExactly) {
    TestNight night;
    auto group = MakeSession(QStringLiteral("M 31"));
    // Only the exact lower-case "bad" counts as rejected. "Bad" does not, so one of the three
    // frames is rejected.
    group->Frames.append(night.Add("/n/a.fits", RigA, "", "bad").get());
    group->Frames.append(night.Add("/n/b.fits", RigA, "", "Bad").get());
    group->Frames.append(night.Add("/n/c.fits", RigA, "", "good").get());
    BatchGroupRow row(group, {}, {});
    EXPECT_EQ(row.FrameCount(), 3);
    EXPECT_EQ(row.RejectedCount(), 1);
    QSignalSpy rejected(&row, &BatchGroupRow::rejectedCountChanged);
    int changed = 0;
    row.Changed = [&] { ++changed; };
    // The signal is sent even though the count is still 1, so listeners must accept a repeat.
    // Changed stays silent, because new verdicts are not an edit of the row.
    row.RefreshVerdicts();
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_EQ(changed, 0);
}

TEST_F(BatchGroupRowTest, ProposedEquipmentRoundsTheSensorWidthToEven) {
    auto group = MakeSession(QStringLiteral("M 31"));
    group->Signature.Telescope = QStringLiteral(" Esprit 100 ");
    group->Signature.Camera = QStringLiteral("ASI2600MM ");
    group->Signature.FocalLength = 550;
    group->Signature.PixelSize = 2.5;
    // 6050 pixels of 2.5 µm are 15.125 mm, a value a double holds exactly and so a true tie.
    // Rounding half to even gives 15.12, where rounding half up would give 15.13.
    group->Signature.Width = 6050; // 15.125 mm
    group->Signature.Binning = 1;
    BatchGroupRow row(group, {}, {});
    const CreateEquipmentRequest proposed = row.ProposedEquipment();
    EXPECT_EQ(proposed.Name, group->Signature.Describe());
    EXPECT_EQ(proposed.Telescope, QStringLiteral("Esprit 100"));
    EXPECT_EQ(proposed.Camera, QStringLiteral("ASI2600MM"));
    EXPECT_EQ(proposed.TelescopeFocalLength, 550);
    EXPECT_EQ(proposed.PixelSize, 2.5);
    ASSERT_TRUE(proposed.SensorWidth);
    EXPECT_EQ(*proposed.SensorWidth, 15.12);

    // Without a pixel width there is nothing to calculate, so the field stays unset instead of
    // proposing 0 mm.
    group->Signature.Width = 0;
    EXPECT_FALSE(row.ProposedEquipment().SensorWidth);
}

TEST_F(BatchGroupRowTest, ProposedLocationComesFromTheSession) {
    auto group = MakeSession(QStringLiteral("M 31"));
    group->LocationName = QStringLiteral("Backyard Obs");
    group->Latitude = 52.25;
    group->Longitude = -0.5;
    group->Elevation = 120;
    BatchGroupRow row(group, {}, {});
    const CreateLocationRequest proposed = row.ProposedLocation();
    // The name comes from the group's own helper, while the coordinates and the elevation are
    // passed on unrounded.
    EXPECT_EQ(proposed.Name, group->LocationNameOrCoords());
    EXPECT_EQ(proposed.Description, QStringLiteral("Created from FITS headers by the Vantorel app"));
    EXPECT_EQ(proposed.Latitude, 52.25);
    EXPECT_EQ(proposed.Longitude, -0.5);
    EXPECT_EQ(proposed.Altitude, 120);
}

} // namespace
} // namespace vantorel
