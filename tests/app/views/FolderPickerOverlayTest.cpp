/*
 * Drives the folder picker overlay with simulated clicks and key presses, and checks both what the
 * QML items show and what the FolderPickerViewModel holds. SetUp writes a small tree of frame
 * files, Show builds the picker over it and hands it to the harness's view model, and Open clicks
 * the toolbar button and waits for the listing and the focus. Tests need Show before they read
 * picker, list, filter or selection, and Open before they work with rows. Ticks and selection are
 * separate states: Checked reads the first from the picker, SelectedRows the second from the
 * list's selection model.
 */
#include "app/grid/GridSelection.h"
#include "app/views/MainViewController.h"
#include "state/AppSettings.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/views/ControllerHarness.h"
#include "tests/state/TempHome.h"
#include "viewmodels/FolderPickerViewModel.h"

#include <QItemSelectionModel>
#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

#include <filesystem>
#include <fstream>

// Static QML plugins need this reference, or the linker may drop them and the QML imports fail.
// The macro has to stand at global scope, outside any namespace.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

using namespace vantorel;
using namespace vantorel::test;
namespace fs = std::filesystem;

namespace {

#ifdef VANTOREL_LAYOUT_X11
constexpr GuiPlatform kPlatform = GuiPlatform::X11;
#else
constexpr GuiPlatform kPlatform = GuiPlatform::Offscreen;
#endif

// The main view with a stand-in main view model that holds a real folder picker over a generated tree of nights.
class FolderPickerOverlayTest : public ControllerHarness {
protected:
    void SetUp() override
    {
        // Has to come before EnsureGuiApp, since a Qt application on the X11 platform aborts
        // without a display. A skip in SetUp also keeps the test body from running.
        if (kPlatform == GuiPlatform::X11 && !HasX11Display()) {
            GTEST_SKIP() << "no X display";
        }
        EnsureGuiApp(kPlatform);
        home = std::make_unique<vantorel::testing::TempHome>();
        root = home->Root() / "nights";
        // Four folders with 3, 2, 1 and 5 frames. Listed, they are row 0 "2026-09-02/M31 Ha", row
        // 1 "M31/2026-09-14", row 2 "M33/2026-09-14" and row 3 "NGC 7000"; the row numbers and
        // frame sums in the tests rest on this.
        Frames("M31/2026-09-14", 3);
        Frames("M33/2026-09-14", 2);
        Frames("2026-09-02/M31 Ha", 1);
        Frames("NGC 7000", 5);
    }
    void Frames(const std::string& folder, int count)
    {
        // Creates missing parents too, so "M31/2026-09-14" needs no earlier call for "M31". The
        // files hold a single byte; a second call for the same folder overwrites light_0 onwards
        // instead of adding frames.
        fs::create_directories(root / folder);
        for (int i = 0; i < count; ++i) {
            std::ofstream(root / folder / ("light_" + std::to_string(i) + ".fits")) << "x";
        }
    }
    QString Root() const { return QString::fromStdString(root.string()); }
    void Show(bool rememberRoot)
    {
        // Set before the picker is built. Left unset, the first opening has to ask for a root
        // through the dialog.
        if (rememberRoot) {
            settings.MultiFolderRoot = root.string();
        }
        // The callback captures the fixture, which owns the picker and so outlives it. Counting
        // calls beside the paths tells one accept of two folders from two accepts of one.
        picker = std::make_unique<FolderPickerViewModel>(settings, [this](const QStringList& folders) {
            accepted.append(folders);
            ++accepts;
        });
        ShowHarness();
        // A failed ASSERT inside ShowHarness returns from that function alone, so its failure has
        // to be checked here before vm is used.
        if (HasFatalFailure()) {
            return;
        }
        // QML gets a plain QObject pointer; the unique_ptr keeps the ownership.
        vm->setProperty("folderPicker", QVariant::fromValue<QObject*>(picker.get()));
        list = Item("FolderPickerList");
        filter = Item("FolderPickerFilter");
        ASSERT_TRUE(list && filter);
        selection = list->property("selection").value<QItemSelectionModel*>();
        ASSERT_NE(selection, nullptr);
    }
    // Opens the overlay as the toolbar's button does and waits until the listing has ended.
    void Open()
    {
        Click(Item("AddMultipleButton"));
        WAIT_UNTIL(picker->IsVisible(), 15000);
        // A message that starts with "Looking" marks a listing still under way. Any other text, or
        // none, counts as ended.
        WAIT_UNTIL(picker->Message().isEmpty() || !picker->Message().startsWith("Looking"), 15000);
        // The focus moves once the listing has ended.
        WAIT_UNTIL(ListHasFocus() || filter->hasActiveFocus(), 15000);
    }
    // The list's row at index once the list has laid out (it makes its rows anew after the filter changed).
    QQuickItem* Row(int index) const
    {
        Settle(window.get());
        QQuickItem* row = nullptr;
        // Called by name because the list view's C++ class is not public Qt API. The row stays
        // null when the view has no item for that index, for instance one far out of sight.
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
        return row;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = {}) { Press(Qt::Key(key), modifiers); }
    void Type(const char* text)
    {
        // One press per character, so the filter changes step by step as under a user's hands:
        // "m31 09" is six presses, the fourth a blank.
        for (const char* c = text; *c; ++c) {
            Press(*c);
        }
    }
    bool ListHasFocus() const
    {
        // The focus sits on a row or on a check box inside it, so the walk goes up through the
        // parents until it meets the list. With no focused item the loop does not run and the
        // answer is false.
        for (QQuickItem* item = window->activeFocusItem(); item; item = item->parentItem()) {
            if (item == list) {
                return true;
            }
        }
        return false;
    }
    // Follows the order of the listing, not the order of ticking, so expected values are written
    // in row order.
    QStringList Checked() const
    {
        QStringList paths;
        for (FolderChoice* choice : picker->Listing()) {
            if (choice->IsChecked()) {
                paths << choice->RelativePath();
            }
        }
        return paths;
    }
    QList<int> SelectedRows() const { return GridSelection::selectedRows(selection); }
    // The row must be below the number of items; a negative one would turn into a huge index in
    // the cast.
    QString Shown(int row) const { return picker->Folders()->Items()[std::size_t(row)]->RelativePath(); }
    void Dump(const QString& name)
    {
        if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
            Grab(window.get()).save(qEnvironmentVariable("VANTOREL_GALLERY_DUMP") + "/" + name + ".png");
        }
    }

    // Members are destroyed in reverse order, so the picker goes before the settings it was built
    // with, and both before the home.
    std::unique_ptr<vantorel::testing::TempHome> home;
    fs::path root;
    AppSettings settings;
    std::unique_ptr<FolderPickerViewModel> picker;
    QStringList accepted;
    int accepts = 0;
    // These three are borrowed from the QML scene and stay null until Show has run.
    QQuickItem* list = nullptr;
    QQuickItem* filter = nullptr;
    QItemSelectionModel* selection = nullptr;
};

TEST_F(FolderPickerOverlayTest, OpeningOverARememberedRootListsItsFoldersAndFocusesTheFirst)
{
    Show(true);
    Open();
    EXPECT_EQ(dialogs->Calls, 0) << "the remembered root is used";
    EXPECT_TRUE(Item("FolderPickerOverlaySlot")->isVisible());
    // The tree has seven folders below the root, but "M31", "M33" and "2026-09-02" hold no frames
    // themselves, which leaves four rows.
    ASSERT_EQ(list->property("count").toInt(), 4);
    EXPECT_EQ(Shown(0), "2026-09-02/M31 Ha");
    WAIT_UNTIL(ListHasFocus(), 15000);
    EXPECT_EQ(SelectedRows(), QList<int>{0});
    EXPECT_EQ(window->activeFocusItem(), Row(0)) << "the entry itself, so the focus cue shows";
    EXPECT_EQ(Item("FolderPickerSummary")->property("text").toString(), "Nothing selected");
    EXPECT_FALSE(Item("FolderPickerAccept")->isEnabled()) << "a selection is no tick";
    EXPECT_FALSE(Item("FolderPickerMessage")->isVisible());
    Dump("picker");
}

TEST_F(FolderPickerOverlayTest, WithoutARootTheDialogAsksAndACancelKeepsTheOverlay)
{
    Show(false);
    // An empty answer stands for a cancelled dialog.
    dialogs->Answer = {};
    Click(Item("AddMultipleButton"));
    WAIT_UNTIL(dialogs->Calls == 1, 15000);
    EXPECT_EQ(dialogs->Title, "Choose the folder that holds your sessions");
    EXPECT_FALSE(dialogs->Multiple);
    EXPECT_TRUE(picker->IsVisible());
    EXPECT_TRUE(picker->RootPath().isEmpty());
    EXPECT_EQ(list->property("count").toInt(), 0);
    EXPECT_FALSE(Item("FolderPickerMessage")->isVisible()) << "no message until a root is chosen";
    EXPECT_EQ(Item("FolderPickerRoot")->property("text").toString(), "");

    // "Choose root…" asks again; the chosen folder is listed at once and kept in the settings.
    dialogs->Answer = {Root()};
    Click(Item("FolderPickerChooseRoot"));
    WAIT_UNTIL(list->property("count").toInt() == 4, 15000);
    EXPECT_EQ(dialogs->Calls, 2);
    EXPECT_EQ(picker->RootPath(), Root());
    // Loads the settings afresh rather than reading the fixture's object, which proves that the
    // root was saved.
    EXPECT_EQ(AppSettings::Load().MultiFolderRoot.value_or(""), root.string());
    WAIT_UNTIL(ListHasFocus(), 15000);
}

TEST_F(FolderPickerOverlayTest, ArrowsMoveAndShiftExtendsTheSelection)
{
    Show(true);
    Open();
    WAIT_UNTIL(ListHasFocus(), 15000);
    // Down moves from row 0 to 1, which becomes the anchor. Two Shift+Down stretch the range to
    // 1-3, and Shift+Up draws its moving end back to 2. The plain Ups below then go 2, 1, 0 and
    // stay at 0.
    Key(Qt::Key_Down);
    EXPECT_EQ(SelectedRows(), QList<int>{1});
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(SelectedRows(), (QList<int>{1, 2, 3}));
    Key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(SelectedRows(), (QList<int>{1, 2}));
    EXPECT_EQ(window->activeFocusItem(), Row(2)) << "the focus follows the current row";
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    EXPECT_EQ(SelectedRows(), QList<int>{0}) << "stops at the first row";
}

TEST_F(FolderPickerOverlayTest, ClicksSelectLikeTheGrids)
{
    Show(true);
    Open();
    // Aims at the path text, because a click on the row's check box would tick it.
    Click(Row(1)->findChild<QQuickItem*>("FolderPickerPath"));
    EXPECT_EQ(SelectedRows(), QList<int>{1});
    Click(Row(3)->findChild<QQuickItem*>("FolderPickerPath"), Qt::ShiftModifier);
    EXPECT_EQ(SelectedRows(), (QList<int>{1, 2, 3}));
    Click(Row(2)->findChild<QQuickItem*>("FolderPickerPath"), Qt::ControlModifier);
    EXPECT_EQ(SelectedRows(), (QList<int>{1, 3}));
    EXPECT_TRUE(Checked().isEmpty()) << "selecting ticks nothing";
}

TEST_F(FolderPickerOverlayTest, SpaceTicksTheSelectedRowsAndIsLeftToACheckBox)
{
    Show(true);
    Open();
    WAIT_UNTIL(ListHasFocus(), 15000);
    // Row 0 is selected after Open, so this selects rows 0 and 1, with 1 + 3 = 4 frames.
    Key(Qt::Key_Down, Qt::ShiftModifier);
    Key(Qt::Key_Space);
    EXPECT_EQ(Checked(), (QStringList{"2026-09-02/M31 Ha", "M31/2026-09-14"}));
    EXPECT_EQ(Item("FolderPickerSummary")->property("text").toString(), "2 folders \u00B7 4 frames");
    EXPECT_TRUE(Item("FolderPickerAccept")->isEnabled());
    Key(Qt::Key_Space);
    EXPECT_TRUE(Checked().isEmpty()) << "all ticked: Space unticks them all";

    // A check box with the focus toggles itself, and only itself.
    QQuickItem* tick = Row(3)->findChild<QQuickItem*>("FolderPickerTick");
    ASSERT_NE(tick, nullptr);
    Click(tick);
    EXPECT_EQ(Checked(), QStringList{"NGC 7000"}) << "a pointer tick";
    EXPECT_EQ(Item("FolderPickerSummary")->property("text").toString(), "1 folder \u00B7 5 frames");
    // Without the focus on the box, the Space below would not show who handles the key.
    ASSERT_TRUE(tick->hasActiveFocus());
    Key(Qt::Key_Space);
    EXPECT_TRUE(Checked().isEmpty()) << "Space reached the check box, not the selected rows";
}

TEST_F(FolderPickerOverlayTest, FilterKeysAndEnter)
{
    Show(true);
    Open();
    filter->forceActiveFocus(Qt::TabFocusReason);
    // The words match on their own, in either order and whatever their case: "2026-09-02/M31 Ha"
    // has the date before the name, "M31/2026-09-14" after it. "M33/2026-09-14" lacks "m31" and
    // drops out.
    Type("m31 09");
    EXPECT_EQ(picker->Filter(), "m31 09") << "Space in the filter types a blank";
    ASSERT_EQ(list->property("count").toInt(), 2);
    Key(Qt::Key_Return);
    EXPECT_EQ(accepts, 0) << "Enter with nothing ticked does nothing";
    EXPECT_TRUE(picker->IsVisible());

    Click(Item("FolderPickerTickShown"));
    EXPECT_EQ(Checked(), (QStringList{"2026-09-02/M31 Ha", "M31/2026-09-14"})) << "only the shown rows";
    filter->forceActiveFocus(Qt::TabFocusReason);
    Key(Qt::Key_Down);
    WAIT_UNTIL(ListHasFocus(), 15000) << "Down in the filter moves into the list";
    EXPECT_EQ(SelectedRows(), QList<int>{0});

    // Enter on a focused button is the button's own.
    Item("FolderPickerCancel")->forceActiveFocus(Qt::TabFocusReason);
    Key(Qt::Key_Return);
    EXPECT_EQ(accepts, 0);
    filter->forceActiveFocus(Qt::TabFocusReason);
    // Key_Enter is the keypad's key, Key_Return the main one.
    Key(Qt::Key_Enter);
    ASSERT_EQ(accepts, 1);
    EXPECT_EQ(accepted, (QStringList{Root() + "/2026-09-02/M31 Ha", Root() + "/M31/2026-09-14"}));
    EXPECT_FALSE(picker->IsVisible());
    EXPECT_FALSE(Item("FolderPickerOverlaySlot")->isVisible());
}

TEST_F(FolderPickerOverlayTest, DownInAnEmptyListKeepsTheFilterAndEscapeCloses)
{
    Show(true);
    Open();
    filter->forceActiveFocus(Qt::TabFocusReason);
    Type("nothing-like-this");
    ASSERT_EQ(list->property("count").toInt(), 0);
    // There is no row to take the focus, so it must not leave the filter.
    Key(Qt::Key_Down);
    EXPECT_TRUE(filter->hasActiveFocus());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(picker->IsVisible());
    EXPECT_EQ(picker->Filter(), "nothing-like-this") << "the filter stays for the next opening";
}

TEST_F(FolderPickerOverlayTest, ALongRootLosesWholeFoldersAndShowsItselfInItsToolTip)
{
    const std::string deep = "an/archive/of/many/years/of/imaging/nights/under/dark/skies/far/from/town";
    // Changed before Frames and Show, so that the new frames, the remembered root and Root() all
    // use the long path. The folders made in SetUp lie outside it.
    root = root / deep;
    Frames("M42", 2);
    Show(true);
    Open();
    const QString shown = Item("FolderPickerRoot")->property("text").toString();
    EXPECT_NE(shown, Root());
    // An ellipsis between two slashes shows that whole folder names were left out, not that one
    // was cut in the middle.
    EXPECT_TRUE(shown.contains(QStringLiteral("/\u2026/"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/town")) << shown.toStdString();
    // Looked up as a QObject, since a Qt Quick Controls tool tip is a popup and not an item.
    QObject* tip = Item("FolderPickerRoot")->findChild<QObject*>("FolderPickerRootTip");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->property("text").toString(), Root());
}

} // namespace
