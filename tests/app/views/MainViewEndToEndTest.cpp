#include "app/grid/GridTableModel.h"
#include "tests/app/QuickTestSupport.h"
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

// The real view over the real view model: typing, keys, a scan of a generated night and what the grids show.
class MainViewEndToEndTest : public ViewModelTest {
protected:
    void SetUp() override
    {
        vantorel::test::EnsureGuiApp(vantorel::test::GuiPlatform::Offscreen);
        ViewModelTest::SetUp();
        m_night = Home().Root() / "nights" / "2024-10-05";
    }
    void TearDown() override
    {
        m_window.reset();
        m_engine.reset();
        if (m_vm) {
            m_vm->CloseScanCache();
        }
        m_vm.reset();
        ViewModelTest::TearDown();
    }
    void Show(std::unique_ptr<MainViewModel> vm)
    {
        m_vm = std::move(vm);
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(m_engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                    VANTOREL_SOURCE_DIR "/tests/app/views/EndToEndHarness.qml")));
        QObject* object =
            component.createWithInitialProperties({{"viewModel", QVariant::fromValue<QObject*>(m_vm.get())}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        m_window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QQuickItem* Item(const QString& name) const { return FindItem(m_window->contentItem(), name); }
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
    std::unique_ptr<MainViewModel> m_vm;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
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
    QTRY_VERIFY_WITH_TIMEOUT(!m_vm->IsRunning() && m_vm->Sessions()->Count() > 0, 60000);
    EXPECT_EQ(Cell("SessionsGrid", 0, "Frames"), QStringLiteral("12 × 300 s"));
    EXPECT_EQ(Cell("SessionsGrid", 0, "Integration"), QStringLiteral("1 h 00 min"));

    QQuickItem* everyFrame = Item("EveryFrameToggle");
    ASSERT_NE(everyFrame, nullptr);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::KeyboardModifiers(),
                      everyFrame->mapToScene(QPointF(everyFrame->width() / 2, everyFrame->height() / 2)).toPoint());
    QTRY_VERIFY(Item("FramesGrid")->isVisible());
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
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::KeyboardModifiers(),
                      recent->mapToScene(QPointF(recent->width() / 2, recent->height() / 2)).toPoint());
    QObject* flyout = recent->findChild<QObject*>("RecentFlyout");
    ASSERT_NE(flyout, nullptr);
    QTRY_VERIFY(flyout->property("opened").toBool());
    QQuickItem* entry = nullptr;
    QTRY_VERIFY((entry = FindItem(m_window->contentItem()->parentItem(), "RecentEntry")) != nullptr);
    QTRY_VERIFY(entry->isVisible() && entry->width() > 0);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::KeyboardModifiers(),
                      entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    QTRY_VERIFY(!flyout->property("visible").toBool());
    EXPECT_EQ(m_vm->FolderPath(), QString::fromStdString(m_night.string()));
}

TEST_F(MainViewEndToEndTest, AMissingFolderIsReportedInRed)
{
    Show(std::make_unique<MainViewModel>());
    const QString missing = QString::fromStdString((Home().Root() / "nowhere").string());
    TypeFolderAndScan(missing);
    QTRY_VERIFY_WITH_TIMEOUT(!m_vm->IsRunning() && m_vm->IsError(), 20000);
    QQuickItem* status = Item("StatusText");
    EXPECT_TRUE(status->property("text").toString().startsWith("Folder not found: ")) <<
        status->property("text").toString().toStdString();
    EXPECT_EQ(status->property("color").value<QColor>(), QColor("#FFF85149"));
}

TEST_F(MainViewEndToEndTest, EscapeDuringASlowScanShowsStopping)
{
    FakeScan fake;
    fake.ListingBlocksUntilCancelled = true;
    Show(std::make_unique<MainViewModel>(fake.Services(), nullptr));
    TypeFolderAndScan("/night");
    QTRY_VERIFY_WITH_TIMEOUT(m_vm->IsRunning(), 5000);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QQuickItem* cancel = Item("CancelButton");
    ASSERT_NE(cancel, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!m_vm->IsRunning() || m_vm->IsCancelling(), 5000);
    if (m_vm->IsRunning()) {
        EXPECT_EQ(cancel->property("text").toString(), QStringLiteral("Stopping\u2026"));
        EXPECT_FALSE(cancel->isEnabled());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!m_vm->IsRunning(), 10000);
}

} // namespace
} // namespace vantorel::testing
