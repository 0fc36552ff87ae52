// The Upload tab end to end in the real window on the X display: a generated night is scanned, the account signs
// in with a token against the local stand-in, the row shows its matched records, Upload sends it and the footer
// follows the filing; a second start on the same home shows the session as already uploaded.
#include "tests/app/QuickWaits.h"
#include "tests/app/views/EndToEndWindow.h"
#include "tools/nightwriter/NightWriter.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/MainViewModel.h"
#include "viewmodels/PublishViewModel.h"

#include <QDir>
#include <QHash>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)

namespace vantorel::testing {
namespace {

using vantorel::test::FindItem;
using vantorel::test::Prop;

class UploadEndToEnd : public EndToEndWindowTest {
protected:
    void SetUp() override {
        if (!vantorel::test::HasX11Display())
            GTEST_SKIP() << "no X display";
        vantorel::test::EnsureGuiApp(vantorel::test::GuiPlatform::X11);
        ViewModelTest::SetUp();
        StartService(NightWriter::DemoSeed());
        m_night = Home().Root() / "nights" / "2024-10-05";
    }
    // The main view over a new main view model; the footer's lines are collected as they come.
    void Show() {
        EndToEndWindowTest::Show(ScanServices::Default());
        if (HasFatalFailure())
            return;
        QObject::connect(m_vm->Batch(), &BatchViewModel::uploadStatusChanged, m_vm->Batch(),
                         [this] { m_footer.append(m_vm->Batch()->UploadStatus()); });
    }
    void Type(QQuickItem* box, const QString& text) {
        Click(box);
        // Without a window manager the window may not be the active one, so a click alone need not give focus.
        box->forceActiveFocus();
        WAIT_UNTIL(box->hasActiveFocus(), 15000);
        Keys(text);
    }
    void Keys(const QString& text) {
        for (const QChar c : text)
            QTest::keyClick(m_window.get(), c.toLatin1());
    }
    // The named item of the grid's first row, or none while the grid shows no row yet. The grid makes cells only
    // for the columns in view, and at the window's size the last ones lie right of it: the item's column is
    // scrolled into view first, as a user would.
    QQuickItem* FirstRow(const QString& name) const {
        static const QHash<QString, int> columns = {{QStringLiteral("tick"), 0},          {QStringLiteral("targetField"), 1},
                                                    {QStringLiteral("projectPicker"), 2}, {QStringLiteral("locationPicker"), 5},
                                                    {QStringLiteral("equipmentPicker"), 6}, {QStringLiteral("statusText"), 7}};
        QQuickItem* body = Item(QStringLiteral("batchBody"));
        if (!body || !columns.contains(name))
            return nullptr;
        // The table takes new rows in at its next layout. Until then it may still be the empty table of before
        // the scan, and Qt 6.4's positionViewAtColumn on a table without rows reads a column that was never
        // loaded and crashes.
        QQuickTest::qWaitForPolish(m_window.get(), 5000);
        if (body->property("rows").toInt() == 0)
            return nullptr;
        const int column = columns.value(name);
        QQmlExpression reveal(qmlContext(body), body,
                              QStringLiteral("positionViewAtColumn(%1, TableView.Contain)").arg(column));
        reveal.evaluate();
        QQuickItem* cell = nullptr;
        // The cells of a newly shown column are made at the next polish.
        QTest::qWaitFor([&] {
            QMetaObject::invokeMethod(body, "itemAtCell", Q_RETURN_ARG(QQuickItem*, cell), Q_ARG(QPoint, QPoint(column, 0)));
            return cell != nullptr;
        }, 5000);
        return cell ? FindItem(cell, name) : nullptr;
    }
    void Screenshot(const char* name) const {
        if (const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR"))
            m_window->grabWindow().save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
    }
    void WriteNight() {
        for (int i = 0; i < 12; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "M31_L_300s_%04d.fits", i + 1);
            char date[32];
            std::snprintf(date, sizeof date, "2024-10-05T21:%02d:00", i * 5);
            NightWriter::Frame frame = NightWriter::Light("M31", "L", 300, date, 100u + i);
            NightWriter::AddSite(frame, NightWriter::DemoLatitude, NightWriter::DemoLongitude, "Backyard Obs");
            NightWriter::AddPointing(frame, NightWriter::M31Ra, NightWriter::M31Dec);
            NightWriter::Write((m_night / name).string(), frame);
        }
    }
    void Scan() {
        QQuickItem* box = Item("FolderBox");
        ASSERT_NE(box, nullptr);
        box->forceActiveFocus();
        Keys(QString::fromStdString(m_night.string()));
        QTest::keyClick(m_window.get(), Qt::Key_Return, Qt::ControlModifier);
        WAIT_UNTIL(m_vm->ScansStarted() > 0 && !m_vm->IsRunning(), 60000);
        Click(Item("UploadSwitch"));
        WAIT_UNTIL(m_vm->IsUploadSurface(), 15000);
        WAIT_UNTIL(Item("BatchGrid") && Item("BatchGrid")->isVisible(), 15000);
    }
    std::vector<nlohmann::json> Uploads() const {
        std::vector<nlohmann::json> uploads;
        for (auto& request : m_service->Requests())
            if (request["target"].get<std::string>().rfind("/api/v1/nina/upload/bulk", 0) == 0)
                uploads.push_back(request);
        return uploads;
    }

    std::filesystem::path m_night;
    QStringList m_footer;
};

TEST_F(UploadEndToEnd, ScanSignInUploadAndSeeItFiled) {
    WriteNight();
    Show();
    Scan();
    ASSERT_EQ(m_vm->Batch()->Groups()->Count(), 1);
    EXPECT_EQ(Prop(Item("batchStatus"), "text").toString(), QStringLiteral("1 group from 12 light frames."));
    // Signed out: nothing matched, no projects.
    EXPECT_EQ(Prop(FirstRow("projectPicker"), "displayText").toString(), QStringLiteral("sign in to see projects"));
    Screenshot("upload-signed-out.png");

    // A token pasted into the manual box.
    Click(Item("troubleLink"));
    WAIT_UNTIL(Item("tokenBox") && Item("tokenBox")->isVisible(), 15000);
    Type(Item("tokenBox"), QStringLiteral("demo-token"));
    Click(Item("useTokenButton"));
    WAIT_UNTIL(m_vm->Publish()->IsSignedIn() && m_vm->Publish()->Locations().Count() == 2, 20000);
    Type(Item("tagsBox"), QStringLiteral("widefield, demo"));
    WAIT_UNTIL(m_vm->Publish()->Labels() == QStringLiteral("widefield, demo"), 15000);

    // The row shows the records matched to it.
    WAIT_UNTIL(Prop(FirstRow("locationPicker"), "displayText").toString() == QStringLiteral("Home"), 15000);
    EXPECT_EQ(Prop(FirstRow("equipmentPicker"), "displayText").toString(), QStringLiteral("FRA400 rig"));
    EXPECT_EQ(Prop(FirstRow("projectPicker"), "displayText").toString(), QStringLiteral("M31"));
    WAIT_UNTIL(Prop(FirstRow("statusText"), "text").toString() == QStringLiteral("ready - into existing project"), 15000);
    QQuickItem* upload = Item("uploadButton");
    WAIT_UNTIL(upload->property("text").toString() == QStringLiteral("Upload 1 group"), 15000);
    WAIT_UNTIL(upload->isEnabled(), 15000);
    Screenshot("upload-ready.png");

    Click(upload);
    WAIT_UNTIL(Prop(Item("uploadStatus"), "text").toString() ==
                                 QStringLiteral("Uploaded 1 group and filed on Vantorel."), 30000);
    EXPECT_TRUE(m_footer.contains(QStringLiteral("Uploaded 1 group - Vantorel is still filing 1 of them into your "
                                                 "projects; you can carry on meanwhile.")))
        << m_footer.join(QStringLiteral(" | ")).toStdString();
    WAIT_UNTIL(Prop(FirstRow("statusText"), "text").toString() == QStringLiteral("Uploaded 12 and filed on Vantorel."), 15000);
    Screenshot("upload-filed.png");

    // One request of twelve lines with the row's records, the target and the tags.
    const auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const std::string target = uploads[0]["target"].get<std::string>();
    EXPECT_NE(target.find("location=1&equipment=11"), std::string::npos) << target;
    const std::string body = uploads[0]["body"].get<std::string>();
    int lines = 0;
    for (char c : body)
        lines += c == '\n' ? 1 : 0;
    if (!body.empty() && body.back() != '\n')
        ++lines;
    EXPECT_EQ(lines, 12);
    EXPECT_NE(body.find("\"widefield\""), std::string::npos);
    EXPECT_NE(body.find("\"demo\""), std::string::npos);
    EXPECT_NE(body.find("M31"), std::string::npos);

    // A new start on the same home signs in with the stored token and shows the session as already uploaded.
    Close();
    Show();
    WAIT_UNTIL(m_vm->Publish()->IsSignedIn() && m_vm->Publish()->Locations().Count() == 2, 20000);
    Scan();
    ASSERT_EQ(m_vm->Batch()->Groups()->Count(), 1);
    WAIT_UNTIL(Prop(FirstRow("statusText"), "text").toString().startsWith(
        QStringLiteral("Already on Vantorel - uploaded on ")), 15000);
    EXPECT_FALSE(Prop(FirstRow("tick"), "checked").toBool());
    EXPECT_EQ(Prop(Item("uploadButton"), "text").toString(), QStringLiteral("Upload 0 groups"));
    Screenshot("upload-again.png");
}

} // namespace
} // namespace vantorel::testing
