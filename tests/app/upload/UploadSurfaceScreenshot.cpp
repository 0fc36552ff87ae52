#include "state/AppSettings.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/state/TempHome.h"
#include "tests/viewmodels/BatchTestNight.h"
#include "viewmodels/BatchViewModel.h"

#include <QDir>
#include <QHash>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

namespace vantorel {
namespace {

using namespace vantorel::test;
using namespace vantorel::testing;

// The colour of an item's glyphs: of the pixels inside the item, the one farthest from the window's background.
QColor GlyphColour(const QImage& image, QQuickItem* item) {
    const QColor ground(0x0B, 0x0E, 0x14);
    QColor best = ground;
    int bestDistance = -1;
    const double dpr = image.devicePixelRatio();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (int y = int(box.top() * dpr); y < int(box.bottom() * dpr); ++y)
        for (int x = int(box.left() * dpr); x < int(box.right() * dpr); ++x) {
            if (x < 0 || y < 0 || x >= image.width() || y >= image.height())
                continue;
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                                 std::abs(c.blue() - ground.blue());
            if (distance > bestDistance) {
                bestDistance = distance;
                best = c;
            }
        }
    return best;
}

// The most frequent colour inside an item (a button's face).
QColor DominantColour(const QImage& image, QQuickItem* item) {
    QHash<QRgb, int> counts;
    const double dpr = image.devicePixelRatio();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (int y = int(box.top() * dpr); y < int(box.bottom() * dpr); ++y)
        for (int x = int(box.left() * dpr); x < int(box.right() * dpr); ++x)
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
                ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            bestCount = it.value();
            best = it.key();
        }
    return QColor::fromRgb(best);
}

struct Account {
    bool SignedIn = false;
    QList<Location> Locations;
    QList<Equipment> Equipments;
    QList<Project> Projects;
    BatchServices Services() {
        BatchServices services;
        services.IsSignedIn = [this] { return SignedIn; };
        services.Locations = [this] { return Locations; };
        services.Equipments = [this] { return Equipments; };
        services.Projects = [this] { return Projects; };
        services.Labels = [] { return QString(); };
        services.ApiToken = [] { return QString(); };
        services.Username = [] { return QString(); };
        services.BaseUrl = [] { return QString(); };
        return services;
    }
};

class UploadSurfaceScreenshot : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HasX11Display())
            GTEST_SKIP() << "no X display";
        EnsureGuiApp(GuiPlatform::X11);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        home = std::make_unique<TempHome>();
        AppSettings::Current() = AppSettings::Load();
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        vm.reset();
        home.reset();
    }
    void Open() {
        vm = std::make_unique<BatchViewModel>(account.Services(), AppSettings::Current());
        vm->OnListsChanged();
        vm->SetFrames(night.Rows());
        vm->Rebuild();
        for (const auto& row : vm->Groups()->Rows()) {
            row->Group()->NeedsConfirmation = false;
            row->NotifyFlagChanged();
        }
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(
                                                  VANTOREL_SOURCE_DIR "/tests/app/upload/UploadSurfaceHarness.qml")));
        QObject* object = component.createWithInitialProperties(
            {{"batch", QVariant::fromValue<QObject*>(vm.get())}, {"signedIn", account.SignedIn}});
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QImage Shot(const char* name) {
        QImage image = Grab(window.get());
        if (const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR"))
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
        return image;
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    // Every shown item of that name, in tree order.
    QList<QQuickItem*> Shown(const QString& name) const {
        QList<QQuickItem*> found;
        std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            if (item->objectName() == name && item->isVisible())
                found.append(item);
            for (QQuickItem* child : item->childItems())
                collect(child);
        };
        collect(window->contentItem());
        return found;
    }

    std::unique_ptr<TempHome> home;
    Account account;
    TestNight night;
    std::unique_ptr<BatchViewModel> vm;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(UploadSurfaceScreenshot, SignedOut) {
    night.AddMany(5, "m31", RigA + Backyard + Sky("M 31", "10.68", "41.27"));
    Open();
    vm->SetUploadStatus(QStringLiteral("Nothing ready to upload."));
    const QImage image = Shot("upload-signed-out");
    EXPECT_EQ(Item("batchStatus")->property("text").toString(), QStringLiteral("1 group from 5 light frames."));
    QQuickItem* project = Item("projectPicker");
    ASSERT_NE(project, nullptr);
    EXPECT_EQ(project->property("displayText").toString(), QStringLiteral("sign in to see projects"));
    EXPECT_FALSE(Item("createRecords")->isVisible());
    EXPECT_EQ(Item("statusText")->property("text").toString(), QStringLiteral("no equipment assigned"));
    EXPECT_EQ(Item("uploadButton")->property("text").toString(), QStringLiteral("Assign location & equipment to upload"));
    const QColor footer = GlyphColour(image, Item("uploadStatus"));
    EXPECT_TRUE(CloseColour(footer, QColor(0xC9, 0xD3, 0xDD), 6)) << footer.name().toStdString();
}

TEST_F(UploadSurfaceScreenshot, SignedInWithAReadyAndAConfirmRow) {
    account.SignedIn = true;
    account.Locations = {MakeLocation(1, QStringLiteral("Backyard"), 52.23, 21.02)};
    Equipment esprit = MakeEquipment(11, QStringLiteral("Esprit rig"));
    esprit.Telescope = QStringLiteral("Esprit 100");
    esprit.Camera = QStringLiteral("ZWO ASI2600MM Pro");
    esprit.FocalLength = 550;
    esprit.PixelSize = 3.76;
    account.Equipments = {esprit};
    Project andromeda = MakeProject(5, QStringLiteral("Andromeda"));
    andromeda.Ra = 10.6847;
    andromeda.Dec = 41.269;
    account.Projects = {andromeda, MakeProject(6, QStringLiteral("M42"))};
    night.AddMany(6, "m42", RigA + Backyard + Sky("M 42", "83.82", "-5.39"));
    night.AddMany(6, "alpha", RigA + Backyard + Sky("Target Alpha", "11.0837", "41.269"), 20);
    Open();
    ASSERT_EQ(vm->Groups()->Count(), 2);
    const QImage image = Shot("upload-signed-in");

    QQuickItem* ready = nullptr;
    for (QQuickItem* status : Shown(QStringLiteral("statusText")))
        if (status->property("text").toString() == QStringLiteral("ready - into existing project"))
            ready = status;
    ASSERT_NE(ready, nullptr);
    const QColor readyColour = GlyphColour(image, ready);
    EXPECT_TRUE(CloseColour(readyColour, QColor(0x8B, 0x94, 0x9E), 6)) << readyColour.name().toStdString();

    const QList<QQuickItem*> confirms = Shown(QStringLiteral("confirmProject"));
    ASSERT_EQ(confirms.size(), 1);
    QQuickItem* confirm = confirms.front();
    const QColor face = DominantColour(image, confirm);
    EXPECT_TRUE(CloseColour(face, QColor(0x7C, 0x5C, 0xBF), 6)) << face.name().toStdString();
    EXPECT_TRUE(Item("confirmAllButton")->isVisible());
    EXPECT_EQ(Item("confirmAllButton")->property("text").toString(), QStringLiteral("✓ Confirm 1 project match"));
    EXPECT_TRUE(Shown(QStringLiteral("createRecords")).isEmpty()); // every row has its location and equipment
}

} // namespace
} // namespace vantorel
