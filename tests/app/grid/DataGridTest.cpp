/*
 * Sends input to data grids in a QML window on the offscreen platform and checks how they scroll,
 * resize, reorder, sort, select and draw. SetUp fills a list model with a hundred rows, loads the
 * harness window on it and takes the adapter, the sort proxy and the selection model from the
 * frames grid's properties. A test then sends mouse or key events, or calls the grid and its
 * models directly, and reads the outcome from those objects, from QML items or from a grabbed
 * image. Layout follows the input later, so values that depend on it are polled with a timeout.
 */
#include "app/grid/GridSelection.h"
#include "app/grid/GridSortProxy.h"
#include "app/grid/GridTableModel.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/grid/FakeRows.h"

#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

// A statically linked QML module has to be referenced like this, or the linker may drop it and its
// import fails at run time.
Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)

using namespace vantorel;
using namespace vantorel::test;

namespace {

class DataGridTest : public ::testing::Test {
protected:
    // A failed ASSERT in here makes googletest skip the test body, so the tests use grid, adapter,
    // proxy and selection without checking them for null.
    void SetUp() override
    {
        EnsureGuiApp(GuiPlatform::Offscreen);
        // Collation and number text depend on the default locale; fixing it keeps the results the
        // same on every machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Row i has an exposure of 300 - i seconds, so sorting by exposure ascending reverses the
        // source order: row 99, with 201 s, comes first. Row 3 is the one row with a red status.
        std::vector<QVariantMap> rows;
        for (int i = 0; i < 100; ++i) {
            rows.push_back({{"name", QStringLiteral("frame-%1.fits").arg(i, 3, 10, QChar('0'))},
                            {"status", i == 3 ? "Unreadable: the file ends early" : "ok"},
                            {"statusBrush", i == 3 ? QColor("#FFF85149") : QColor("#FF8B949E")},
                            {"exposure", double(300 - i)},
                            {"exposureText", QStringLiteral("%1 s").arg(300 - i)},
                            {"stars", i % 7}});
        }
        source.Reset(rows);
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(),
                                QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/grid/GridHarness.qml")));
        // As an initial property the source is set before the component completes, so the grids do
        // not start out on a null model.
        QObject* object = component.createWithInitialProperties({{"source", QVariant::fromValue<QObject*>(&source)}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        // The created root object belongs to the caller, so the unique_ptr takes it over.
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        grid = FindItem(window->contentItem(), "framesGrid");
        ASSERT_NE(grid, nullptr);
        adapter = grid->property("adapter").value<GridTableModel*>();
        proxy = grid->property("proxy").value<GridSortProxy*>();
        selection = grid->property("selection").value<QItemSelectionModel*>();
        ASSERT_TRUE(adapter && proxy && selection);
    }

    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    // Takes window coordinates and moves in five equal steps, the last one landing on the target:
    // a 60 pixel drag goes 12 pixels at a time, so a handler sees motion build up instead of one
    // jump. The modifiers go with the press and the release; the moves carry none.
    void Drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = {})
    {
        QTest::mousePress(window.get(), Qt::LeftButton, modifiers, from.toPoint());
        for (int i = 1; i <= 5; ++i) {
            QTest::mouseMove(window.get(), (from + (to - from) * i / 5.0).toPoint());
        }
        QTest::mouseRelease(window.get(), Qt::LeftButton, modifiers, to.toPoint());
    }
    // The item's middle where the window shows it, once laid out.
    QPointF Centre(QQuickItem* item) const { return ShownAt(window.get(), item); }
    // The point of a body cell (row, column shown) in window coordinates, once laid out.
    QPointF CellPoint(int row, double x) const
    {
        // A row is 28 pixels high and 14 is its middle, so row 1 is hit at y = 42 of the body. The
        // row counts from the top of the view, which matches the proxy's row only while the body
        // is not scrolled down.
        return ShownAt(window.get(), Item("bodyView"), QPointF(x, 28 * row + 14));
    }

    // Members are destroyed from the bottom up: the window goes first, then its engine, then the
    // rows they show. Moving source below them would leave live views on a dead model.
    FakeRows source;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* grid = nullptr;
    GridTableModel* adapter = nullptr;
    GridSortProxy* proxy = nullptr;
    QItemSelectionModel* selection = nullptr;
};

TEST_F(DataGridTest, SidewaysScrollKeepsTheFrameColumn)
{
    QQuickItem* frozen = Item("frozenView");
    QQuickItem* body = Item("bodyView");
    ASSERT_TRUE(frozen && body);
    EXPECT_DOUBLE_EQ(frozen->width(), 260);
    EXPECT_DOUBLE_EQ(body->x(), 260);
    // The first body column starts at x = 260, right of the frozen one, so after this scroll its
    // header belongs at 260 - 600 = -340.
    body->setProperty("contentX", 600);
    // The header follows the body when the views next lay out.
    WAIT_UNTIL(Item("header1") && Item("header1")->mapToScene(QPointF(0, 0)).x() == 260 - 600, 15000);
    EXPECT_DOUBLE_EQ(frozen->mapToScene(QPointF(0, 0)).x(), 0);
    EXPECT_DOUBLE_EQ(Item("headerFrozen")->mapToScene(QPointF(0, 0)).x(), 0);
    const QImage image = Grab(window.get());
    EXPECT_FALSE(image.isNull());
}

TEST_F(DataGridTest, GripWidensAColumn)
{
    QQuickItem* grip = Item("grip2");
    ASSERT_NE(grip, nullptr);
    const double before = adapter->columnWidth(2);
    Drag(Centre(grip), Centre(grip) + QPointF(60, 0));
    // Drag rounds its points to whole pixels, so the new width is compared with a margin of 2.
    EXPECT_NEAR(adapter->columnWidth(2), before + 60, 2);
    // The header cell and the body follow.
    WAIT_UNTIL(Prop(Item("header2"), "width").toDouble() == adapter->columnWidth(2), 15000)
        << Prop(Item("header2"), "width").toDouble() << " against " << adapter->columnWidth(2);
}

TEST_F(DataGridTest, HeaderDragReordersAndClickSorts)
{
    QQuickItem* header = Item("header4"); // Exposure
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(adapter->headerText(4), "Exposure");
    // A short press and release sorts.
    ClickItem(window.get(), header);
    // The first click sorts ascending, which puts the shortest exposure, 201 s in frame 99, on
    // top.
    EXPECT_EQ(proxy->SortedColumn(), 4);
    EXPECT_EQ(proxy->index(0, 0).data().toString(), "frame-099.fits");
    // A drag past the threshold moves the column instead of sorting again.
    Drag(Centre(header), Centre(Item("header2")));
    // A release that also counted as a click would have toggled the same column a second time and
    // turned the order to descending, which the next check would catch.
    EXPECT_EQ(adapter->headerText(2), "Exposure");
    EXPECT_FALSE(proxy->Descending());
    // The frozen "Frame" column neither moves nor is displaced.
    Drag(Centre(Item("headerFrozen")), Centre(Item("header3")));
    EXPECT_EQ(adapter->headerText(0), "Frame");
}

TEST_F(DataGridTest, PlainGridDoesNotReorder)
{
    window->setProperty("framesVisible", false);
    QQuickItem* plain = Item("plainGrid");
    auto* plainAdapter = plain->property("adapter").value<GridTableModel*>();
    auto* plainProxy = plain->property("proxy").value<GridSortProxy*>();
    // Both grids use the same object names for their parts, so the search starts at the plain grid
    // and not at the window.
    QQuickItem* header = FindItem(plain, "header4");
    ASSERT_NE(header, nullptr);
    Drag(Centre(header), Centre(FindItem(plain, "header2")));
    EXPECT_EQ(plainAdapter->headerText(4), "Exposure");
    // Here the same gesture ends as a click on the pressed header: the column stays at 4 and
    // becomes the sorted one.
    EXPECT_EQ(plainProxy->SortedColumn(), 4);
}

TEST_F(DataGridTest, ClicksWithModifiersSelectAndSurviveHiding)
{
    const int before = window->property("selectionChanges").toInt();
    ClickAt(window.get(), CellPoint(1, 100).toPoint());
    ClickAt(window.get(), CellPoint(4, 100).toPoint(), Qt::ControlModifier);
    ClickAt(window.get(), CellPoint(6, 100).toPoint(), Qt::ShiftModifier);
    // The Control click made row 4 the anchor, and Shift without Control replaces the selection by
    // the range from there, so row 1 drops out.
    EXPECT_EQ(GridSelection::selectedRows(selection), (QList<int>{4, 5, 6}));
    EXPECT_GT(window->property("selectionChanges").toInt(), before);
    // Clicking the frozen column selects the same rows.
    ClickItem(window.get(), Item("frozenView"), Qt::ControlModifier, QPointF(50, 28 * 1 + 14));
    EXPECT_EQ(GridSelection::selectedRows(selection), (QList<int>{1, 4, 5, 6}));
    proxy->toggleSort(4);
    // Taken after the sort, so that both lists of objects come in the same row order. Objects are
    // compared and not row numbers, as the sort moves the chosen rows: row 1 of 100 ends up at 98.
    const QVariantList chosen = GridSelection::selectedRowObjects(selection);
    // Hidden and shown again, each drawn once (a grab lays the window out and renders it).
    window->setProperty("framesVisible", false);
    EXPECT_FALSE(window->grabWindow().isNull());
    window->setProperty("framesVisible", true);
    EXPECT_FALSE(window->grabWindow().isNull());
    EXPECT_EQ(proxy->SortedColumn(), 4);
    EXPECT_EQ(GridSelection::selectedRowObjects(selection), chosen);
    // Keys: Control+A selects every row.
    grid->forceActiveFocus();
    PressKey(window.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(GridSelection::selectedRows(selection).size(), 100);
    // Down without a modifier replaces the full selection by the one row it moves to.
    PressKey(window.get(), Qt::Key_Down);
    EXPECT_EQ(GridSelection::selectedRows(selection).size(), 1);
}

TEST_F(DataGridTest, StatusCellsTakeTheirColour)
{
    proxy->toggleSort(0);
    // Selecting row 5 leaves rows 2 and 3, the ones examined below, without a selection highlight.
    GridSelection::clickRow(selection, 5, Qt::NoModifier);
    const QImage image = Grab(window.get());
    // With the variable set to a directory, the grabbed image is also written there for viewing.
    if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP")) {
        image.save(qEnvironmentVariable("VANTOREL_GALLERY_DUMP") + "/grid.png");
    }
    // Row 3's status is red, row 2's grey: look for the colour in the status cell's text pixels.
    auto hasColour = [&](int row, QColor colour) {
        // Status is the first body column, so its cells begin at the body's left edge. The scan
        // keeps 4 pixels off the row's top and bottom, and takes scene coordinates as image
        // pixels, which needs one image pixel per scene unit.
        const QPointF origin = Item("bodyView")->mapToScene(QPointF(adapter->columnWidth(1) * 0, 28 * row));
        for (int y = 4; y < 24; ++y) {
            for (int x = 8; x < 200; ++x) {
                if (CloseColour(image.pixelColor(int(origin.x()) + x, int(origin.y()) + y), colour, 40)) {
                    return true;
                }
            }
        }
        return false;
    };
    // The image was grabbed after the sort, so the source row has to be translated to the row
    // where it is shown.
    const int red = proxy->proxyRow(3);
    EXPECT_TRUE(hasColour(red, QColor("#FFF85149")));
    EXPECT_FALSE(hasColour(red - 1, QColor("#FFF85149")));
}

// The columns are wider than the window and the hundred rows taller: both bars stay drawn without the pointer
// on them, so the columns right of the view can be seen to be there, in the theme's thumb colour.
TEST_F(DataGridTest, OverflowingGridShowsItsBarsWithoutHover)
{
    // Puts the pointer in the window's top left corner, away from both bars.
    QTest::mouseMove(window.get(), QPoint(5, 5));
    for (const char* name : {"horizontalBar", "verticalBar"}) {
        QQuickItem* bar = Item(name);
        ASSERT_NE(bar, nullptr) << name;
        // A bar's size is the visible fraction of the content: 1.0 means that everything fits,
        // less means there is something to scroll to.
        WAIT_UNTIL(bar->property("size").toDouble() < 1.0, 15000) << name;
        EXPECT_TRUE(bar->isVisible()) << name;
        EXPECT_FALSE(bar->property("hovered").toBool()) << name;
        auto* thumb = bar->property("contentItem").value<QQuickItem*>();
        ASSERT_NE(thumb, nullptr) << name;
        WAIT_UNTIL(thumb->opacity() > 0.5, 15000) << name << " thumb opacity " << thumb->opacity();
        // Drawn: the thumb's middle pixel changes when the thumb is hidden.
        const QPointF middle(thumb->width() / 2, thumb->height() / 2);
        const QColor shown = PixelAt(Grab(window.get()), thumb, middle.x(), middle.y());
        // A hidden item keeps its geometry, so the second grab is sampled at the same spot. The
        // thumb is shown again before the checks.
        thumb->setVisible(false);
        const QColor hidden = PixelAt(Grab(window.get()), thumb, middle.x(), middle.y());
        thumb->setVisible(true);
        EXPECT_FALSE(CloseColour(shown, hidden, 8))
            << name << " " << shown.name().toStdString() << " over " << hidden.name().toStdString();
        // In the theme's idle grey-blue, not the stock light grey.
        EXPECT_TRUE(CloseColour(shown, QColor("#FF3B4656"))) << name << " " << shown.name().toStdString();
    }
}

TEST_F(DataGridTest, RevealScrollsTheMasterAndTheBodyFollows)
{
    // A function declared in QML takes its untyped arguments as QVariant, so the row number has to
    // be passed as one to match.
    grid->metaObject()->invokeMethod(grid, "revealRow", Q_ARG(QVariant, 90));
    QQuickItem* frozen = Item("frozenView");
    QQuickItem* body = Item("bodyView");
    ASSERT_TRUE(frozen && body);
    // Row 90 starts at 90 * 28 = 2520, so bringing it into view takes the frozen view far past
    // 1000. The body is compared with it only after that, since at the start both could agree at
    // 0.
    WAIT_UNTIL(frozen->property("contentY").toDouble() > 1000, 15000) << frozen->property("contentY").toDouble();
    WAIT_UNTIL(body->property("contentY").toDouble() == frozen->property("contentY").toDouble(), 15000)
        << body->property("contentY").toDouble() << " against " << frozen->property("contentY").toDouble();
}

} // namespace
