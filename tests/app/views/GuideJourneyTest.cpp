// The getting-started column in the main window over the real main view model, followed from a first start to a
// first upload against the local stand-in: "0 of 5", each step ticked as the program gets there, "Uploading…"
// while the upload runs, and "All done" with the closing note at the end.
#include "sessions/FrameRow.h"
#include "tests/app/QuickWaits.h"
#include "tests/app/views/EndToEndWindow.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "tests/viewmodels/FakeScan.h"
#include "viewmodels/BatchViewModel.h"
#include "viewmodels/MainViewModel.h"
#include "viewmodels/PublishViewModel.h"

#include <QDir>
#include <QQmlComponent>
#include <QtQml/QQmlExtensionPlugin>

#include <filesystem>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)

namespace vantorel::testing {
namespace {

using vantorel::test::FindItem;
using vantorel::test::Prop;

#ifdef VANTOREL_GUIDE_X11
constexpr vantorel::test::GuiPlatform kPlatform = vantorel::test::GuiPlatform::X11;
#else
constexpr vantorel::test::GuiPlatform kPlatform = vantorel::test::GuiPlatform::Offscreen;
#endif

// ann holds a location 1.5 km from the backyard and the rig's equipment.
const char* const Seed = R"({"accounts": [
  {"username": "ann", "apiToken": "ann-api-token",
   "locations": [{"id": 1, "name": "Backyard", "description": null, "latitude": 52.2297, "longitude": 21.0322,
                  "altitude": 100}],
   "equipments": [{"id": 11, "name": "Esprit rig", "telescope": "Esprit 100", "camera": "ZWO ASI2600MM Pro",
                   "focuser": null, "filterWheel": null, "mount": null, "focalLength": 550, "pixelSize": 3.76,
                   "sensorWidth": 23.49, "sensorHeight": 15.7}],
   "projects": []}
 ]})";

class GuideJourneyTest : public EndToEndWindowTest {
protected:
    void SetUp() override {
        if (kPlatform == vantorel::test::GuiPlatform::X11 && !vantorel::test::HasX11Display())
            GTEST_SKIP() << "no X display";
        vantorel::test::EnsureGuiApp(kPlatform);
        ViewModelTest::SetUp();
        StartService(Seed);
        m_folder = Home().Root() / "night";
        std::filesystem::create_directories(m_folder);
    }
    void Show() { EndToEndWindowTest::Show(m_scan.Services()); }
    // Six lights of M 31 from the backyard with the account's rig, a minute apart, and a dark.
    void WriteNight() {
        for (int i = 0; i < 6; ++i) {
            const std::string path = (m_folder / ("m31_" + std::to_string(i) + ".fits")).string();
            FrameResult result = FakeScan::Light(path, "M 31");
            result.FileSize = 1000 + i;
            for (const auto& [key, value] : RigA + Backyard + Sky("M 31", "10.68", "41.27"))
                result.Header->Set(key, value);
            result.DateObs = "2024-01-15T21:0" + std::to_string(i) + ":00";
            result.Header->Set("DATE-OBS", *result.DateObs);
            m_scan.Results[path] = result;
            m_scan.Files.push_back(path);
        }
        const std::string dark = (m_folder / "dark.fits").string();
        m_scan.Results[dark] = FakeScan::Dark(dark);
        m_scan.Files.push_back(dark);
    }
    QString Progress() const { return Prop(Item(QStringLiteral("GuideProgress")), "text").toString(); }
    // The drawn item of a step (1 to 5), and a named item inside it.
    QQuickItem* StepItem(int number) const {
        QList<QQuickItem*> found;
        Collect(m_window->contentItem(), found);
        return number - 1 < found.size() ? found[number - 1] : nullptr;
    }
    static void Collect(QQuickItem* root, QList<QQuickItem*>& found) {
        if (root->objectName() == QLatin1String("GuideStep"))
            found << root;
        for (QQuickItem* child : root->childItems())
            Collect(child, found);
    }
    QQuickItem* In(int step, const char* name) const {
        QQuickItem* item = StepItem(step);
        return item ? FindItem(item, QString::fromLatin1(name)) : nullptr;
    }
    bool Shown(int step, const char* name) const {
        QQuickItem* item = In(step, name);
        return item && item->isVisible();
    }
    QString Detail(int step) const { return Prop(In(step, "GuideStepDetail"), "text").toString(); }
    void Dump(const QString& name) {
        if (qEnvironmentVariableIsSet("VANTOREL_GALLERY_DUMP"))
            vantorel::test::Grab(m_window.get()).save(qEnvironmentVariable("VANTOREL_GALLERY_DUMP") + "/" + name +
                                                      ".png");
    }

    FakeScan m_scan;
    std::filesystem::path m_folder;
};

TEST_F(GuideJourneyTest, FromAFirstStartToAFirstUploadTheColumnCountsEveryStepUpToAllDone) {
    WriteNight();
    Show();
    WAIT_UNTIL(Item(QStringLiteral("GuideCard")) && Item(QStringLiteral("GuideCard"))->isVisible(), 15000);
    WAIT_UNTIL(Progress() == QStringLiteral("0 of 5"), 15000);
    EXPECT_TRUE(Shown(1, "CurrentBadge"));
    EXPECT_FALSE(Item(QStringLiteral("GuideCompleteNote"))->isVisible());
    Dump("guide-start");

    // A folder typed into the box ticks the first step; the second offers the scan.
    m_vm->SetFolderPath(QString::fromStdString(m_folder.string()));
    WAIT_UNTIL(Progress() == QStringLiteral("1 of 5"), 15000);
    EXPECT_TRUE(Shown(1, "DoneBadge"));
    WAIT_UNTIL(Shown(2, "GuideStepAction") && Prop(In(2, "GuideStepAction"), "text").toString() == "Scan", 15000);

    // The step's own button scans.
    Click(In(2, "GuideStepAction"));
    WAIT_UNTIL(Progress() == QStringLiteral("2 of 5"), 30000);
    EXPECT_EQ(Detail(2), QStringLiteral("6 light frames measured."));

    // Signed in, the row is matched to the account's location and rig at once: steps three and four together.
    PublishViewModel& publish = *m_vm->Publish();
    WAIT_UNTIL(publish.IsStarted(), 15000);
    publish.SetApiTokenInput(QStringLiteral("ann-api-token"));
    RunSync(publish.UseTokenAsync());
    ASSERT_TRUE(publish.IsSignedIn()) << publish.AccountStatus().toStdString();
    WAIT_UNTIL(Progress() == QStringLiteral("4 of 5"), 15000);
    EXPECT_TRUE(Shown(3, "DoneBadge"));
    EXPECT_TRUE(Shown(4, "DoneBadge"));
    EXPECT_EQ(Detail(3), publish.AccountStatus());
    EXPECT_EQ(Detail(4), QStringLiteral("1 of 1 row ready to upload."));
    WAIT_UNTIL(Shown(5, "GuideStepAction"), 15000);
    EXPECT_EQ(Prop(In(5, "GuideStepAction"), "text").toString(), m_vm->Batch()->UploadButtonText());

    // The upload step's button uploads; while the service takes its time the step says so and offers nothing.
    m_service->Fault({{"path", "/api/v1/nina/upload/bulk"}, {"delayMs", 1500}, {"times", 1}});
    Click(In(5, "GuideStepAction"));
    WAIT_UNTIL(m_vm->Batch()->IsUploading(), 15000);
    WAIT_UNTIL(Detail(5) == QStringLiteral("Uploading…"), 15000);
    EXPECT_FALSE(Shown(5, "GuideStepAction"));
    EXPECT_TRUE(Shown(5, "CurrentBadge"));
    EXPECT_EQ(Progress(), QStringLiteral("4 of 5"));
    Dump("guide-uploading");

    // Filed: every step ticked, none filled, the closing note below the list.
    WAIT_UNTIL(Progress() == QStringLiteral("All done"), 30000);
    EXPECT_FALSE(m_vm->Batch()->IsUploading());
    EXPECT_EQ(Detail(5),
              QStringLiteral("Uploaded. Vantorel files the frames in a minute or two; the Status column follows it."));
    for (int step = 1; step <= 5; ++step) {
        EXPECT_TRUE(Shown(step, "DoneBadge")) << step;
        EXPECT_FALSE(Shown(step, "CurrentBadge")) << step;
        EXPECT_FALSE(Shown(step, "GuideStepAction")) << step;
    }
    WAIT_UNTIL(Item(QStringLiteral("GuideCompleteNote"))->isVisible(), 15000);
    EXPECT_EQ(Prop(Item(QStringLiteral("GuideCompleteNote")), "text").toString(),
              QStringLiteral("That's the whole round. Next time: choose the new night's folder, Scan, and Upload - "
                             "your picks and target corrections are remembered."));
    Dump("guide-all-done");
}

} // namespace
} // namespace vantorel::testing
