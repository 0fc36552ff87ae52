// The grids in a window on a real X display: the scroll bars are there only while the rows or columns do not
// fit, so the last pixel of a row belongs to the row.
#include "app/grid/GridSelection.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/grid/FakeRows.h"

#include <QItemSelectionModel>
#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>
#include <string>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)

using namespace vantorel;
using namespace vantorel::test;

namespace {

// Like the rows of a frames list, but all with status "ok". Row i gets the name frame-00i.fits for
// a single digit and 300 - i seconds, so the rows can be told apart by either.
std::vector<QVariantMap> Rows(int count)
{
    std::vector<QVariantMap> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({{"name", QStringLiteral("frame-%1.fits").arg(i, 3, 10, QChar('0'))},
                        {"status", "ok"},
                        {"statusBrush", QColor("#FF8B949E")},
                        {"exposure", double(300 - i)},
                        {"exposureText", QStringLiteral("%1 s").arg(300 - i)},
                        {"stars", i % 7}});
    }
    return rows;
}

// The frames grid (frozen first column) and the plain grid (the session table).
class DataGridWindowTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        // Checked before the application is made, because Qt's X11 platform ends the process when
        // it cannot connect to a display. The skip leaves SetUp at once and googletest does not
        // run the test body.
        if (!HasX11Display()) {
            GTEST_SKIP() << "no X display: run under xvfb-run";
        }
        EnsureGuiApp(GuiPlatform::X11);
        // Three rows fit into the window, so the tests start without vertical overflow.
        source.Reset(Rows(3));
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(),
                                QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/grid/GridHarness.qml")));
        QObject* object = component.createWithInitialProperties(
            {{"source", QVariant::fromValue<QObject*>(&source)}, {"framesVisible", GetParam() == "framesGrid"}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        grid = FindItem(window->contentItem(), QString::fromStdString(GetParam()));
        ASSERT_NE(grid, nullptr);
        // Confirms that framesVisible brought up the grid named by the parameter, as clicks at a
        // hidden grid would test nothing.
        ASSERT_TRUE(grid->isVisible());
        // Searched from the grid, not the window, because both grids have a part with this name.
        body = FindItem(grid, "bodyView");
        selection = grid->property("selection").value<QItemSelectionModel*>();
        ASSERT_TRUE(body && selection);
    }

    FakeRows source;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* grid = nullptr;
    QQuickItem* body = nullptr;
    QItemSelectionModel* selection = nullptr;
};

TEST_P(DataGridWindowTest, TheLastPixelOfARowSelectsIt)
{
    QQuickItem* bar = FindItem(grid, "verticalBar");
    ASSERT_NE(bar, nullptr);
    // The bar's size settles with the layout, so it is polled until the whole content fits; only
    // then does its visibility mean anything.
    WAIT_UNTIL(bar->property("size").toDouble() >= 1.0, 15000);
    EXPECT_FALSE(bar->isVisible());
    const double rowHeight = grid->property("rowHeight").toDouble();
    ASSERT_GT(rowHeight, 0);
    for (int row : {0, 1, 2}) {
        // The row's bottom-right pixel, where a see-through bar would sit.
        ClickItem(window.get(), body, {}, QPointF(body->width() - 1, rowHeight * (row + 1) - 1));
        EXPECT_EQ(GridSelection::selectedRows(selection), QList<int>{row}) << row;
    }
}

TEST_P(DataGridWindowTest, TheBarComesBackWhenTheRowsOverflow)
{
    QQuickItem* bar = FindItem(grid, "verticalBar");
    ASSERT_NE(bar, nullptr);
    // The rows change while the window is already shown, so the bar has to react to the model's
    // reset and not just to its first layout.
    source.Reset(Rows(100));
    WAIT_UNTIL(bar->isVisible(), 15000) << bar->property("size").toDouble();
    EXPECT_LT(bar->property("size").toDouble(), 1.0);
}

// The grid's object name doubles as the test's name suffix, which has to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Grids, DataGridWindowTest, ::testing::Values("framesGrid", "plainGrid"),
                         [](const auto& info) { return info.param; });

} // namespace
