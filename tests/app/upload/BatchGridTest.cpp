/*
 * Drives the batch grid in an offscreen window with clicks and key presses, and checks the outcome
 * both in the drawn items and in the view model. A test first fills `night` with frames; Open then
 * builds the view model, loads the harness and takes the sort proxy and the selection model from
 * the grid. Rows have two numberings from then on: cells, clicks and selection use the proxy's
 * row, the group list its own position, and SourceRow leads from one to the other. Sign-in and
 * account lists are set before Open, or changed later and announced with OnListsChanged.
 */
#include "UploadWindowFixture.h"
#include "app/grid/GridSortProxy.h"
#include "tests/app/QuickWaits.h"

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>

#include <memory>
#include <string>

namespace vantorel {
namespace {

using namespace vantorel::test;

class BatchGridTest : public UploadWindowFixture {
protected:
    void SetUp() override { StartApp(GuiPlatform::Offscreen); }
    // The tester listens to the proxy's signals, so it goes before the base class takes the rest
    // down; no check then runs on a model that is being dismantled.
    void TearDown() override {
        proxyTester.reset();
        UploadWindowFixture::TearDown();
    }
    // `count` sessions of three frames, targets "Target 100", "Target 101", ...
    void AddSessions(int count) {
        // Numbers start at 100 to keep three digits: compared as text, "Target 102" comes after
        // "Target 101", whereas "Target 10" would come before "Target 2". The last argument moves
        // each session on by 4, giving 0, 4, 8 and so on.
        for (int i = 0; i < count; ++i)
            night.AddMany(3, "s" + std::to_string(i),
                          RigA + Backyard + Sky("Target " + std::to_string(100 + i), "10", "40"), i * 4);
    }
    // The grid alone over the night, its sort proxy checked as it changes.
    void Open() {
        // The view model has to exist before Load, which hands its pointer to the harness.
        // `signedIn` is handed over by value at the same moment, so a test that needs a signed-in
        // grid sets it before Open.
        MakeBatch(account.Services());
        Load("BatchGridHarness.qml", {{"batch", QVariant::fromValue<QObject*>(vm.get())}, {"signedIn", account.SignedIn}});
        grid = Item("BatchGrid");
        ASSERT_NE(grid, nullptr);
        proxy = grid->property("proxy").value<GridSortProxy*>();
        selection = grid->property("selection").value<QItemSelectionModel*>();
        ASSERT_TRUE(proxy && selection);
        // In Fatal mode the first inconsistent signal or index aborts the test program instead of
        // failing a single expectation, so a broken proxy cannot go unnoticed behind a correct end
        // result.
        proxyTester = std::make_unique<QAbstractItemModelTester>(
            proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The items named `name` in the cells of a shown row, found by their row in the proxy once the grid has laid
    // out (until then its cells still show the rows of before a sort).
    QQuickItem* CellItem(int proxyRow, const QString& name) const {
        Settle(window.get());
        QList<QQuickItem*> found;
        Collect(window->contentItem(), name, found);
        for (QQuickItem* item : found) {
            QQuickItem* cell = item;
            // The named item may be nested anywhere inside its cell. Climbing stops at the first
            // item that has a `row` property, which is the cell itself.
            while (cell && !cell->property("row").isValid())
                cell = cell->parentItem();
            // Visibility is asked of the cell, not of the item found. A hidden button in a shown
            // row is therefore still returned, which lets a test expect that it is invisible; a
            // row without a shown cell gives null.
            if (cell && cell->property("row").toInt() == proxyRow && cell->isVisible())
                return item;
        }
        return nullptr;
    }
    // Follows the visual tree through childItems, depth first, and appends every match. Cells made
    // by a view need not be QObject children of it, so a search by object parent could miss them.
    static void Collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& found) {
        if (!root)
            return;
        if (root->objectName() == name)
            found.append(root);
        for (QQuickItem* child : root->childItems())
            Collect(child, name, found);
    }
    // The pointer is borrowed from the group list. A regroup replaces the rows, so a test asks
    // again after Rebuild instead of keeping the old pointer. A row outside the list makes `at`
    // throw.
    BatchGroupRow* SourceRow(int proxyRow) const {
        return vm->Groups()->Rows().at(static_cast<std::size_t>(proxy->sourceRow(proxyRow))).get();
    }
    void ClickHeader(int column) {
        QQuickItem* head = Item(QStringLiteral("header%1").arg(column));
        ASSERT_NE(head, nullptr);
        ClickOn(head);
    }

    // None of these three raw pointers is owned here; Open sets them, and they are for use only
    // while the window is open.
    QQuickItem* grid = nullptr;
    GridSortProxy* proxy = nullptr;
    QItemSelectionModel* selection = nullptr;
    std::unique_ptr<QAbstractItemModelTester> proxyTester;
};

TEST_F(BatchGridTest, OnlyTargetFramesAndGearSort) {
    AddSessions(3);
    Open();
    // Nothing is sorted yet, so SortedColumn stays at -1 for as long as the clicked headers refuse
    // to sort.
    for (int column : {0, 2, 5, 6, 7}) {
        ClickHeader(column);
        EXPECT_EQ(proxy->SortedColumn(), -1) << "column " << column;
    }
    for (int column : {1, 3, 4}) {
        ClickHeader(column);
        EXPECT_EQ(proxy->SortedColumn(), column);
    }
    // The loop left column 4 sorted. The first click moves the sort to column 1, ascending, and
    // the second reverses it, which puts "Target 102" at the top.
    ClickHeader(1);
    ClickHeader(1);
    EXPECT_TRUE(proxy->Descending());
    EXPECT_EQ(SourceRow(0)->TargetLabel(), QStringLiteral("Target 102"));
    EXPECT_TRUE(Item("header1")->property("sortable").toBool());

    // A regroup replaces the rows under the sorted grid in one reset and keeps the order asked for.
    vm->Rebuild();
    EXPECT_EQ(proxy->SortedColumn(), 1);
    EXPECT_EQ(SourceRow(0)->TargetLabel(), QStringLiteral("Target 102"));
}

TEST_F(BatchGridTest, TypingIntoASortedGridArrivesWholeAndTheRowStays) {
    AddSessions(3);
    Open();
    ClickHeader(1); // by target, ascending
    // Row 2 is the last of the three, "Target 102". "M 31" sorts before "Target 100", so sorting
    // again during the typing would carry this row to the top and the check of SourceRow(2) would
    // fail.
    BatchGroupRow* row = SourceRow(2);
    QQuickItem* field = CellItem(2, "targetField");
    ASSERT_NE(field, nullptr);
    ClickOn(field);
    ASSERT_TRUE(field->hasActiveFocus());
    // Selects the old text so that the first key replaces it. Each further key must find the same
    // field still focused, or only part of "M 31" would arrive.
    Press(Qt::Key_A, Qt::ControlModifier);
    for (const char key : std::string("M 31"))
        Press(key);
    EXPECT_EQ(row->TargetLabel(), QStringLiteral("M 31"));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("M 31"));
    EXPECT_EQ(SourceRow(2), row); // not sorted again under the typing
    EXPECT_TRUE(field->hasActiveFocus());

    // An emptied cell leaves the target as it was and shows it again once left.
    Press(Qt::Key_A, Qt::ControlModifier);
    Press(Qt::Key_Backspace);
    EXPECT_EQ(row->TargetLabel(), QStringLiteral("M 31"));
    EXPECT_EQ(field->property("text").toString(), QString());
    QQuickItem* other = CellItem(0, "statusText");
    ASSERT_NE(other, nullptr);
    // Clicking another row's status text hands the focus to the grid. Leaving the field is what
    // brings "M 31" back into it; until then it stays empty.
    ClickOn(other, {}, QPointF(20, 4));
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_TRUE(grid->hasActiveFocus());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("M 31"));
}

TEST_F(BatchGridTest, SignedOutShowsNoProjectsNoCreateAndEmptyPickers) {
    AddSessions(1);
    Open();
    QQuickItem* project = CellItem(0, "projectPicker");
    QQuickItem* location = CellItem(0, "locationPicker");
    ASSERT_TRUE(project && location);
    EXPECT_EQ(project->property("displayText").toString(), QStringLiteral("sign in to see projects"));
    EXPECT_EQ(project->property("count").toInt(), 0);
    EXPECT_EQ(location->property("count").toInt(), 0);
    EXPECT_EQ(location->property("displayText").toString(), QStringLiteral("Choose…"));
    // CellItem finds the button although it is hidden, because it only asks for a visible cell.
    QQuickItem* create = CellItem(0, "createRecords");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->isVisible());
}

TEST_F(BatchGridTest, ListsArrivingLaterLeaveAnUnchosenPickerEmpty) {
    account.SignedIn = true;
    AddSessions(1);
    Open();
    QQuickItem* location = CellItem(0, "locationPicker");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->property("count").toInt(), 0);
    // The account's lists arrive (a sign-in, or a location created from the Upload tab); no location is near
    // the session, so the row still has none and its picker must say so.
    account.Locations = {MakeLocation(1, QStringLiteral("Far away"), 10, 10),
                         MakeLocation(2, QStringLiteral("Other"), -10, 10)};
    vm->OnListsChanged();
    // The picker takes up its row's choice a moment after the list changed. Index 0 at that point
    // would display "Far away" although the row holds no location, hence the check for -1.
    QTest::qWait(50);
    ASSERT_FALSE(SourceRow(0)->SelectedLocation());
    EXPECT_EQ(location->property("count").toInt(), 2);
    EXPECT_EQ(location->property("currentIndex").toInt(), -1);
    EXPECT_EQ(location->property("displayText").toString(), QStringLiteral("Choose…"));
}

// A picker follows its row again a moment after its list changed; the view closed meanwhile takes the picker
// away before that moment, which must pass without a script error.
TEST_F(BatchGridTest, PickersReplacedRightAfterTheirListsChangedLeaveNoScriptError) {
    account.SignedIn = true;
    account.Locations = {MakeLocation(1, QStringLiteral("Far away"), 10, 10)};
    AddSessions(2);
    Open();
    QStringList errors;
    // A script error does not fail a test by itself, it only reaches the engine's warnings signal;
    // the texts are gathered here and shown if the final check fails.
    QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [&](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            errors.append(warning.toString());
    });
    engine->setOutputWarningsToStandardError(false);
    // One entry now and none after the change below, so the picker's list really changes and its
    // delayed update is set going.
    ASSERT_EQ(CellItem(0, "locationPicker")->property("count").toInt(), 1);
    account.SignedIn = false;
    account.Locations.clear();
    vm->OnListsChanged();
    // The order matters: the lists change, the window goes with its pickers, and only then does
    // the wait let the delayed update come due.
    window.reset();
    QTest::qWait(50);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

TEST_F(BatchGridTest, PickingALocationSetsTheRow) {
    account.SignedIn = true;
    account.Locations = {MakeLocation(1, QStringLiteral("Far away"), 10, 10),
                         MakeLocation(2, QStringLiteral("Other"), -10, 10)};
    AddSessions(1);
    Open();
    QQuickItem* location = CellItem(0, "locationPicker");
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location->property("count").toInt(), 2);
    EXPECT_TRUE(CellItem(0, "createRecords")->isVisible());
    // Emits the picker's signal as a choice of the second entry would, without opening the popup.
    // The signal alone moves no index, so `currentIndex` 1 afterwards shows that the picker
    // followed the row.
    QMetaObject::invokeMethod(location, "activated", Q_ARG(int, 1));
    BatchGroupRow* row = SourceRow(0);
    ASSERT_TRUE(row->SelectedLocation());
    EXPECT_EQ(row->SelectedLocation()->Id, 2);
    EXPECT_EQ(location->property("currentIndex").toInt(), 1);
    EXPECT_EQ(location->property("displayText").toString(), QStringLiteral("Other"));
}

TEST_F(BatchGridTest, ConfirmButtonOnlyWhileAMatchWaits) {
    account.SignedIn = true;
    Project project = MakeProject(5, QStringLiteral("Andromeda"));
    // In degrees, the frames lie 0.399 from the project in right ascension, about 0.30 on the sky
    // (0.399 × cos 41.269°). That is near enough to propose the project, but it still waits for
    // the user to confirm it.
    project.Ra = 10.6847;
    project.Dec = 41.269;
    account.Projects = {project};
    night.AddMany(5, "a", RigA + Backyard + Sky("Target Alpha", "11.0837", "41.269"));
    Open();
    QQuickItem* confirm = CellItem(0, "confirmProject");
    ASSERT_NE(confirm, nullptr);
    EXPECT_TRUE(confirm->isVisible());
    EXPECT_TRUE(vm->HasProjectsToConfirm());
    ClickOn(confirm);
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(vm->HasProjectsToConfirm());
    EXPECT_EQ(CellItem(0, "projectPicker")->property("displayText").toString(), QStringLiteral("Andromeda"));
}

TEST_F(BatchGridTest, ControlAndShiftClicksSelectRows) {
    AddSessions(5);
    Open();
    auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        QQuickItem* text = CellItem(row, "statusText");
        ASSERT_NE(text, nullptr);
        // Three steps up from the text is the cell. The number follows the nesting of items in the
        // cell, so one more wrapper there needs one more step here and in the last-pixel test.
        QQuickItem* cell = text->parentItem()->parentItem()->parentItem();
        ClickOn(cell, modifiers, QPointF(cell->width() / 2, 4));
    };
    // The selection goes from {1} to {1, 2, 3} with Shift, to {0, 1, 2, 3} with Control on 0, and
    // to {0, 1, 3} when Control on 2 takes that row out again.
    clickRow(1, {});
    clickRow(3, Qt::ShiftModifier);
    EXPECT_EQ(selection->selectedRows().size(), 3); // 1 to 3 from the anchor
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(selection->selectedRows().size(), 4);
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(selection->selectedRows().size(), 3);
    EXPECT_FALSE(selection->isRowSelected(2));
    EXPECT_GE(window->property("selectionChanges").toInt(), 4);
}

// While the rows fit there is no scroll bar to drag, so the last pixel of a row belongs to the row.
TEST_F(BatchGridTest, TheLastPixelOfARowSelectsIt) {
    AddSessions(3);
    Open();
    for (int row : {1, 2}) {
        QQuickItem* text = CellItem(row, "statusText");
        ASSERT_NE(text, nullptr);
        QQuickItem* cell = text->parentItem()->parentItem()->parentItem();
        // A cell 120 wide covers x from 0 to 119, so width() - 1 is the last position inside it.
        ClickOn(cell, {}, QPointF(cell->width() - 1, cell->height() / 2));
        EXPECT_TRUE(selection->isRowSelected(row)) << row;
    }
}

// Columns right of the view are announced by a drawn scroll bar, without the pointer having to find it first.
TEST_F(BatchGridTest, ColumnsBeyondTheViewShowTheirScrollBar) {
    AddSessions(2);
    Open();
    QQuickItem* bar = Item("horizontalBar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->isVisible()); // every column fits the wide window
    window->setWidth(900);
    WAIT_UNTIL(bar->isVisible(), 5000);
    QQuickItem* handle = bar->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(handle, nullptr);
    // A visible bar may still have a transparent handle, so the opacity is waited for separately.
    // That the bar is not hovered then rules out the pointer as the reason it shows.
    WAIT_UNTIL(handle->opacity() > 0.5, 5000);
    EXPECT_FALSE(bar->property("hovered").toBool());
}

TEST_F(BatchGridTest, RevealTakesTheShownPositionToo) {
    AddSessions(60);
    Open();
    QVariant revealed;
    // With 60 sessions row 55 starts below the view, so the grid has to scroll. A plain number is
    // taken as a shown position; the text must then lie wholly between the grid's top and bottom
    // edges.
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "revealRow", Q_RETURN_ARG(QVariant, revealed), Q_ARG(QVariant, 55)));
    EXPECT_TRUE(revealed.toBool());
    QTest::qWait(20);
    EXPECT_TRUE(selection->isRowSelected(55));
    QQuickItem* text = CellItem(55, "statusText");
    ASSERT_NE(text, nullptr);
    const QPointF top = text->mapToItem(grid, QPointF(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + text->height(), grid->height());
    // The positions run from 0 to 59, so 60 is the first one that does not exist, and the answer
    // is false.
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "revealRow", Q_RETURN_ARG(QVariant, revealed), Q_ARG(QVariant, 60)));
    EXPECT_FALSE(revealed.toBool());
}

TEST_F(BatchGridTest, RevealShowsRowFiftyOfSixtyAndFocusesTheGrid) {
    AddSessions(60);
    Open();
    ASSERT_EQ(vm->Groups()->Count(), 60);
    // Position 49 in the group list is the fiftieth row. It is passed as an object, so the grid
    // must find where that row is shown; the checks below go through proxyRow for the same reason.
    BatchGroupRow* row = vm->Groups()->Rows().at(49).get();
    QVariant revealed;
    ASSERT_TRUE(QMetaObject::invokeMethod(grid, "revealRow", Q_RETURN_ARG(QVariant, revealed),
                                          Q_ARG(QVariant, QVariant::fromValue<QObject*>(row))));
    EXPECT_TRUE(revealed.toBool());
    QTest::qWait(20);
    EXPECT_TRUE(grid->hasActiveFocus());
    EXPECT_TRUE(selection->isRowSelected(proxy->proxyRow(49)));
    QQuickItem* text = CellItem(proxy->proxyRow(49), "statusText");
    ASSERT_NE(text, nullptr);
    const QPointF top = text->mapToItem(grid, QPointF(0, 0));
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + text->height(), grid->height());
}

} // namespace
} // namespace vantorel
