/*
 * Checks the bulk card, which gives one location or equipment to many rows and merges selected
 * rows. SetUp stages three sessions of five frames and two-entry account lists, then a test opens
 * the card in one of two ways. Open puts it over `vm` and two separate list models; OpenMain puts
 * it over a main view model built from `fake`, whose own batch is used instead of `vm`. After Open
 * the lists live twice, in `account` for the view model and in the list models for the pickers, so
 * a test changes both.
 */
#include "UploadWindowFixture.h"
#include "tests/viewmodels/FakeScan.h"
#include "viewmodels/AccountListModel.h"
#include "viewmodels/MainViewModel.h"

#include <memory>
#include <string>
#include <vector>

namespace vantorel {
namespace {

using namespace vantorel::test;

// The bulk card drawn offscreen over a real upload view model and the account's list models.
class BulkCardTest : public UploadWindowFixture {
protected:
    void SetUp() override {
        StartApp(GuiPlatform::Offscreen);
        account.SignedIn = true;
        // The entry that the picker test ends on, Far or Esprit(), is second in its list.
        // Reversing the lists moves it from index 1 to index 0.
        account.Locations = {Near, Far};
        account.Equipments = {Spare, Esprit()};
        for (int i = 0; i < 3; ++i)
            night.AddMany(5, "s" + std::to_string(i), RigA + Backyard + Sky("M " + std::to_string(i + 1), "10", "40"),
                          i * 10);
    }
    void TearDown() override {
        // The main view model goes before the home folder it writes to.
        window.reset();
        // The QML items are bound to `main`, so window and engine go before it, and its scan
        // workers are stopped before it is destroyed. After Open `main` is null and both steps do
        // nothing.
        engine.reset();
        if (main)
            main->StopScanWorkers();
        main.reset();
        UploadWindowFixture::TearDown();
    }
    void Open() {
        // Filled before Load, so that the pickers have their entries from the moment they are
        // created.
        locations.Reset(account.Locations);
        equipments.Reset(account.Equipments);
        MakeBatch(account.Services());
        // The card takes its two lists from `publish` by name, so a map holding both models is
        // enough here; OpenMain passes the main view model's own object.
        const QVariantMap publish{{"locations", QVariant::fromValue<QObject*>(&locations)},
                                  {"equipments", QVariant::fromValue<QObject*>(&equipments)}};
        Load("BulkCardHarness.qml", {{"batch", QVariant::fromValue<QObject*>(vm.get())}, {"publish", publish}});
    }
    // The card over the main view model (signed out), its upload tab fed with the night.
    void OpenMain() {
        main = std::make_unique<MainViewModel>(fake.Services(), nullptr);
        main->Batch()->SetFrames(night.Rows());
        main->Batch()->Rebuild();
        Load("BulkCardHarness.qml", {{"batch", QVariant::fromValue<QObject*>(main->Batch())},
                                     {"viewModel", QVariant::fromValue<QObject*>(main.get())},
                                     {"publish", QVariant::fromValue<QObject*>(main->Publish())}});
        Settle();
    }
    // Lets queued changes arrive and the window lay them out.
    void Settle() {
        // An event handled in the first round may queue another, which the second round delivers.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        // This method hides the free function of the same name, hence the full qualification.
        ASSERT_TRUE(vantorel::test::Settle(window.get()));
    }
    // Positions count in the view model's group list. The selection is set there directly and on
    // `vm`, so this works only after Open.
    void Select(const std::vector<int>& positions) {
        std::vector<BatchGroupRowPtr> rows;
        for (int position : positions)
            rows.push_back(vm->Groups()->Rows().at(static_cast<std::size_t>(position)));
        vm->SetSelection(rows);
    }
    // Chooses the next entry of a picker as the user does with the keyboard.
    void PickNext(QQuickItem* picker) {
        // With the popup closed, Down moves to the next entry and counts as the user's choice;
        // from no choice at all it lands on the first entry.
        picker->forceActiveFocus();
        Press(Qt::Key_Down);
    }

    LocationListModel locations;
    EquipmentListModel equipments;
    FakeScan fake;
    // Built on the services of `fake`, so it is declared after it and would be destroyed first.
    std::unique_ptr<MainViewModel> main;
};

TEST_F(BulkCardTest, MergeFollowsTheSelectionAndMerges) {
    Open();
    QQuickItem* merge = Item("mergeButton");
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->property("text").toString(), QStringLiteral("Merge"));
    EXPECT_FALSE(merge->isEnabled());
    Select({1});
    EXPECT_FALSE(merge->isEnabled());
    // Merging needs two rows or more, which need not be neighbours. Rows 0 and 2 bring 5 frames
    // each, hence 10 in the status and 2 rows left of 3; afterwards the button is off again.
    Select({0, 2});
    EXPECT_TRUE(merge->isEnabled());
    ClickOn(merge);
    EXPECT_EQ(vm->Groups()->Count(), 2);
    EXPECT_EQ(vm->UploadStatus(), QStringLiteral("Merged 2 rows into \"M1\" (10 frames)."));
    EXPECT_FALSE(merge->isEnabled());
}

TEST_F(BulkCardTest, OverTheMainViewModelTheApplyButtonsSayWhereTheyGoAndApply) {
    OpenMain();
    QQuickItem* hint = Item("bulkHint");
    QQuickItem* location = Item("applyLocation");
    QQuickItem* equipment = Item("applyEquipment");
    ASSERT_TRUE(hint && location && equipment);
    EXPECT_EQ(hint->property("text").toString(),
              QStringLiteral("Apply fills in the rows that have none · Ctrl/Shift-click rows to set them instead"));
    EXPECT_EQ(location->property("text").toString(), QStringLiteral("Apply to 3 rows with no location"));
    EXPECT_FALSE(location->isEnabled()); // nothing picked
    EXPECT_FALSE(equipment->isEnabled());

    BatchViewModel& batch = *main->Batch();
    // Set on the view model, because a signed-out main view model has no locations to pick from. A
    // pick alone enables the button; the selection only decides which rows it reaches.
    batch.SetBulkLocation(Far);
    Settle();
    ASSERT_TRUE(location->isEnabled());
    main->setBatchSelection({QVariant::fromValue<QObject*>(batch.Groups()->rowAt(1))});
    EXPECT_EQ(hint->property("text").toString(), QStringLiteral("1 row selected - Apply sets just these"));
    EXPECT_EQ(location->property("text").toString(), QStringLiteral("Apply to 1 row"));
    EXPECT_EQ(equipment->property("text").toString(), QStringLiteral("Apply to 1 row"));
    ClickOn(location);
    EXPECT_FALSE(batch.Groups()->Rows()[0]->SelectedLocation());
    ASSERT_TRUE(batch.Groups()->Rows()[1]->SelectedLocation());
    EXPECT_EQ(batch.Groups()->Rows()[1]->SelectedLocation()->Id, Far.Id);

    // Nothing selected again: the rest of the rows without a location.
    main->setBatchSelection({});
    // One of the three rows got its location above, which leaves 2. Once those are filled nothing
    // remains to apply to, so the text falls back to "Apply" and the button is off although Far is
    // still picked.
    EXPECT_EQ(location->property("text").toString(), QStringLiteral("Apply to 2 rows with no location"));
    ClickOn(location);
    Settle();
    EXPECT_EQ(location->property("text").toString(), QStringLiteral("Apply"));
    EXPECT_FALSE(location->isEnabled());
}

// `Name` becomes the end of the test's name, so it may hold only letters, digits and underscores.
// `Picker` is the object name looked up in the window.
struct PickerCase {
    std::string Name;
    const char* Picker;
    QString Placeholder;
};

class BulkCardPickerTest : public BulkCardTest, public ::testing::WithParamInterface<PickerCase> {
protected:
    bool IsLocation() const { return QString::fromLatin1(GetParam().Picker) == QStringLiteral("bulkLocation"); }
    // Reads the pick from the view model, not from the picker, so that a stray write shows even if
    // the displayed text looks right.
    std::optional<std::int64_t> PickId() const {
        if (IsLocation())
            return vm->BulkLocation() ? std::optional<std::int64_t>(vm->BulkLocation()->Id) : std::nullopt;
        return vm->BulkEquipment() ? std::optional<std::int64_t>(vm->BulkEquipment()->Id) : std::nullopt;
    }
    // Changes the account's lists and the pickers' models together but does not tell the view
    // model. The test calls OnListsChanged itself and so checks the pick after either step.
    void Reload(bool reversed) {
        QList<Location> l = account.Locations;
        QList<Equipment> e = account.Equipments;
        if (reversed) {
            std::reverse(l.begin(), l.end());
            std::reverse(e.begin(), e.end());
        }
        account.Locations = l;
        account.Equipments = e;
        locations.Reset(l);
        equipments.Reset(e);
    }
};

TEST_P(BulkCardPickerTest, WritesOnlyWhenTheUserChoosesAndKeepsThePickThroughReloads) {
    const PickerCase& c = GetParam();
    Open();
    QQuickItem* picker = Item(QString::fromLatin1(c.Picker));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->property("count").toInt(), 2);
    EXPECT_EQ(picker->property("displayText").toString(), c.Placeholder);
    EXPECT_FALSE(PickId());

    // From no choice, the first Down gives index 0 (Near or Spare) and the second index 1 (Far or
    // Esprit()).
    PickNext(picker); // the first entry
    PickNext(picker); // the second
    const std::optional<std::int64_t> picked = PickId();
    ASSERT_TRUE(picked);
    EXPECT_EQ(*picked, IsLocation() ? Far.Id : Esprit().Id);
    const QString name = IsLocation() ? Far.ToString() : Esprit().ToString();
    EXPECT_EQ(picker->property("displayText").toString(), name);

    // The list reloads in another order: nothing is written, and the picker finds the pick again.
    Reload(true);
    EXPECT_EQ(PickId(), picked);
    vm->OnListsChanged();
    EXPECT_EQ(PickId(), picked);
    EXPECT_EQ(picker->property("currentIndex").toInt(), 0);
    EXPECT_EQ(picker->property("displayText").toString(), name);

    // Emptied (signed out), the picker still shows the pick it holds.
    locations.Clear();
    equipments.Clear();
    account.SignedIn = false;
    vm->OnListsChanged();
    EXPECT_EQ(PickId(), picked);
    // With no entry left the index is -1, so the text can no longer come from the list and must
    // come from the pick that the view model holds.
    EXPECT_EQ(picker->property("currentIndex").toInt(), -1);
    EXPECT_EQ(picker->property("displayText").toString(), name);
}

INSTANTIATE_TEST_SUITE_P(Table, BulkCardPickerTest,
                         ::testing::Values(PickerCase{"Location", "bulkLocation", QStringLiteral("Location…")},
                                           PickerCase{"Equipment", "bulkEquipment", QStringLiteral("Equipment…")}),
                         [](const auto& info) { return info.param.Name; });

} // namespace
} // namespace vantorel
