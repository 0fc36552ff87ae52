#include "app/grid/GridSelection.h"
#include "app/grid/GridSortProxy.h"
#include "app/grid/GridTableModel.h"
#include "sessions/FrameRow.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/views/EndToEndWindow.h"
#include "tests/viewmodels/FakeScan.h"
#include "tests/viewmodels/ViewModelTestSupport.h"
#include "tools/nightwriter/NightWriter.h"
#include "viewmodels/FrameRowListModel.h"
#include "viewmodels/MainViewModel.h"

#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)

namespace vantorel::testing {
namespace {

using vantorel::test::FindItem;
using vantorel::test::Prop;

// The real view over the real view model: typing, keys, a scan of a generated night and what the grids show.
class MainViewEndToEndTest : public EndToEndWindowTest {
protected:
    void SetUp() override
    {
        vantorel::test::EnsureGuiApp(vantorel::test::GuiPlatform::Offscreen);
        ViewModelTest::SetUp();
        m_night = Home().Root() / "nights" / "2024-10-05";
    }
    void Show(std::unique_ptr<MainViewModel> vm)
    {
        ShowWindow(std::move(vm));
        if (HasFatalFailure())
            return;
        // A new home starts with the welcome card over the window: Escape puts it away, as a user would.
        if (m_vm->WelcomeVisible()) {
            QTest::keyClick(m_window.get(), Qt::Key_Escape);
            WAIT_UNTIL(!m_vm->WelcomeVisible() && !Prop(Item("WelcomeOverlaySlot"), "visible").toBool(), 15000);
        }
    }
    void TypeFolderAndScan(const QString& folder)
    {
        QQuickItem* box = Item("FolderBox");
        ASSERT_NE(box, nullptr);
        box->forceActiveFocus();
        for (const QChar c : folder) {
            QTest::keyClick(m_window.get(), c.toLatin1());
        }
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ControlModifier);
    }
    // The text of one cell of a grid, by header.
    QString Cell(const QString& grid, int row, const QString& header) const
    {
        auto* adapter = Item(grid)->property("adapter").value<GridTableModel*>();
        for (int c = 0; c < adapter->columnCount(); ++c) {
            if (adapter->headerText(c) == header) {
                return adapter->index(row, c).data().toString();
            }
        }
        return QStringLiteral("<no column>");
    }
    QColor StatusColour(int row) const
    {
        auto* adapter = Item("FramesGrid")->property("adapter").value<GridTableModel*>();
        for (int c = 0; c < adapter->columnCount(); ++c) {
            if (adapter->headerText(c) == "Status") {
                return adapter->index(row, c).data(GridTableModel::TextColourRole).value<QColor>();
            }
        }
        return {};
    }

    std::filesystem::path m_night;
};

TEST_F(MainViewEndToEndTest, TypingAFolderAndControlEnterScansTheNight)
{
    // Eleven lights with stars and one without make the session's twelve frames.
    for (int i = 0; i < 11; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "M31_L_300s_%04d.fits", i + 1);
        char date[32];
        std::snprintf(date, sizeof date, "2024-10-05T21:%02d:00", i * 5 % 60);
        NightWriter::Write((m_night / name).string(), NightWriter::Light("M31", "L", 300, date, 100u + i));
    }
    NightWriter::WriteTruncated((m_night / "M31_L_300s_9999.fits").string(),
                                NightWriter::Light("M31", "L", 300, "2024-10-05T23:00:00", 999));
    auto starless = NightWriter::Light("M31", "L", 300, "2024-10-05T23:30:00", 998);
    starless.Stars = 0;
    NightWriter::Write((m_night / "M31_L_300s_0500.fits").string(), starless);

    Show(std::make_unique<MainViewModel>());
    TypeFolderAndScan(QString::fromStdString(m_night.string()));
    EXPECT_EQ(m_vm->FolderPath(), QString::fromStdString(m_night.string()));
    WAIT_UNTIL(!m_vm->IsRunning() && m_vm->Sessions()->Count() > 0, 60000);
    EXPECT_EQ(Cell("SessionsGrid", 0, "Frames"), QStringLiteral("12 × 300 s"));
    EXPECT_EQ(Cell("SessionsGrid", 0, "Integration"), QStringLiteral("1 h 00 min"));

    QQuickItem* everyFrame = Item("EveryFrameToggle");
    ASSERT_NE(everyFrame, nullptr);
    Click(everyFrame);
    WAIT_UNTIL(Prop(Item("FramesGrid"), "visible").toBool(), 15000);
    int red = 0;
    int amber = 0;
    for (int row = 0; row < m_vm->Rows()->Count(); ++row) {
        const QString name = Cell("FramesGrid", row, "Frame");
        if (name == "M31_L_300s_9999.fits") {
            EXPECT_EQ(StatusColour(row).red(), 0xF8) << StatusColour(row).name().toStdString();
            ++red;
        }
        if (name == "M31_L_300s_0500.fits") {
            EXPECT_EQ(Cell("FramesGrid", row, "Status"), QStringLiteral("no stars - not uploaded"));
            // Amber: drawn in the row's own status colour, neither grey nor red.
            const QColor colour = StatusColour(row);
            EXPECT_EQ(colour, m_vm->Rows()->index(row).data(FrameRowListModel::StatusBrushRole).value<QColor>());
            EXPECT_TRUE(colour.red() > colour.green() && colour.green() > colour.blue()) << colour.name().toStdString();
            ++amber;
        }
    }
    EXPECT_EQ(red, 1);
    EXPECT_EQ(amber, 1);

    // The scanned folder is now a recent one: picking it in the flyout loads it and closes the flyout.
    m_vm->SetFolderPath(QString());
    QQuickItem* recent = Item("RecentButton");
    Click(recent);
    QObject* flyout = recent->findChild<QObject*>("RecentFlyout");
    ASSERT_NE(flyout, nullptr);
    WAIT_UNTIL(flyout->property("opened").toBool(), 15000);
    QQuickItem* entry = nullptr;
    // The flyout is a popup: its items sit in the window's overlay, inside the content item.
    WAIT_UNTIL((entry = Item("RecentEntry")) != nullptr && entry->isVisible() && entry->width() > 0, 15000);
    Click(entry);
    WAIT_UNTIL(!flyout->property("visible").toBool(), 15000);
    EXPECT_EQ(m_vm->FolderPath(), QString::fromStdString(m_night.string()));
    EXPECT_EQ(Prop(Item("StatusText"), "text").toString(), QStringLiteral("Ready to scan - press Scan (Ctrl+Enter)."));
}

// The frames grid hands its selection through the view's controller to the real view model, which keeps the
// selected rows as its own; a new table hands over an empty selection.
TEST_F(MainViewEndToEndTest, SelectedFramesReachTheViewModel)
{
    for (int i = 0; i < 4; ++i) {
        const std::string name = "M31_L_300s_000" + std::to_string(i + 1) + ".fits";
        const std::string date = "2024-10-05T21:0" + std::to_string(i) + ":00";
        NightWriter::Write((m_night / name).string(), NightWriter::Light("M31", "L", 300, date.c_str(), 100u + i));
    }
    Show(std::make_unique<MainViewModel>());
    TypeFolderAndScan(QString::fromStdString(m_night.string()));
    WAIT_UNTIL(!m_vm->IsRunning() && m_vm->Rows()->Count() == 4, 60000);
    m_vm->SetShowEveryFrame(true);
    QQuickItem* grid = Item("FramesGrid");
    ASSERT_NE(grid, nullptr);
    WAIT_UNTIL(grid->isVisible(), 15000);
    auto* selection = grid->property("selection").value<QItemSelectionModel*>();
    ASSERT_NE(selection, nullptr);
    EXPECT_TRUE(m_vm->SelectedFrames().empty());

    // Sorted by name descending, so that the grid's rows are not the view model's order.
    auto* proxy = grid->property("proxy").value<GridSortProxy*>();
    ASSERT_NE(proxy, nullptr);
    proxy->toggleSort(0);
    if (!proxy->Descending()) {
        proxy->toggleSort(0);
    }
    ASSERT_TRUE(proxy->Descending());
    GridSelection::clickRow(selection, 0, Qt::NoModifier);
    GridSelection::clickRow(selection, 2, Qt::ControlModifier);
    auto names = [&] {
        QStringList shown;
        for (const auto& row : m_vm->SelectedFrames()) {
            shown << QString::fromStdString(std::filesystem::path(row->Result().Path).filename().string());
        }
        shown.sort();
        return shown;
    };
    EXPECT_EQ(names(), (QStringList{"M31_L_300s_0002.fits", "M31_L_300s_0004.fits"}));
    GridSelection::clickRow(selection, 3, Qt::ShiftModifier);
    EXPECT_EQ(names(), (QStringList{"M31_L_300s_0001.fits", "M31_L_300s_0002.fits"})) << "from the last click on";

    // Clearing the table empties the grid, and the view model's selection with it.
    Click(Item("ClearButton"));
    WAIT_UNTIL(m_vm->Rows()->Count() == 0, 15000);
    EXPECT_TRUE(m_vm->SelectedFrames().empty()) << names().join(", ").toStdString();
}

TEST_F(MainViewEndToEndTest, AMissingFolderIsReportedInRed)
{
    Show(std::make_unique<MainViewModel>());
    const QString missing = QString::fromStdString((Home().Root() / "nowhere").string());
    TypeFolderAndScan(missing);
    WAIT_UNTIL(!m_vm->IsRunning() && m_vm->IsError(), 30000);
    QQuickItem* status = Item("StatusText");
    EXPECT_TRUE(status->property("text").toString().startsWith("Folder not found: ")) <<
        status->property("text").toString().toStdString();
    EXPECT_EQ(status->property("color").value<QColor>(), QColor("#FFF85149"));
}

TEST_F(MainViewEndToEndTest, EscapeDuringASlowScanShowsStopping)
{
    // A real folder of frames whose listing holds until the scan is cancelled.
    FakeScan fake;
    fake.ListingBlocksUntilCancelled = true;
    for (int i = 0; i < 3; ++i) {
        const std::string path = (m_night / ("M31_L_300s_000" + std::to_string(i + 1) + ".fits")).string();
        NightWriter::Write(path, NightWriter::Light("M31", "L", 300, "2024-10-05T21:00:00", 100u + i));
        fake.Files.push_back(path);
    }
    Show(std::make_unique<MainViewModel>(fake.Services(), nullptr));
    TypeFolderAndScan(QString::fromStdString(m_night.string()));
    WAIT_UNTIL(m_vm->IsRunning() && fake.Listed.load() > 0, 30000);
    QQuickItem* cancel = Item("CancelButton");
    ASSERT_NE(cancel, nullptr);
    WAIT_UNTIL(cancel->isVisible(), 15000);
    EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Cancel 0%"));
    EXPECT_TRUE(cancel->isEnabled());

    // The button shows "Stopping…" only until the scan lets go of its listing, which may be within the same
    // turn of the event loop: record what it shows the moment the view model starts cancelling.
    QStringList shown;
    QObject::connect(m_vm.get(), &MainViewModel::isCancellingChanged, m_window.get(), [&] {
        if (m_vm->IsCancelling()) {
            shown << cancel->property("text").toString() + (cancel->isEnabled() ? " (enabled)" : " (disabled)");
        }
    });
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    WAIT_UNTIL(!m_vm->IsRunning(), 30000);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Stopping\u2026 (disabled)")});
    EXPECT_FALSE(m_vm->IsCancelling());
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(Prop(Item("StatusText"), "text").toString(),
              QStringLiteral("Cancelled while looking for frames - nothing was scanned."));
    EXPECT_EQ(m_vm->Rows()->Count(), 0);
}

} // namespace
} // namespace vantorel::testing
