#pragma once

// The Upload tab's panels in a window over a real upload view model: the application started for a platform, a
// temporary home with default settings, the view model over a synthetic night and an in-memory account, a QML
// harness of this folder loaded over it, and the look-ups and colour probes of the window tests. Each test
// executable includes it once, which also links the QML modules in.
#include "state/AppSettings.h"
#include "tests/app/QuickTestSupport.h"
#include "tests/state/TempHome.h"
#include "tests/viewmodels/BatchFixture.h"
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

namespace vantorel::test {

using namespace vantorel::testing;

// The colour of an item's glyphs: of the pixels inside the item, the one farthest from the ground behind them.
inline QColor GlyphColour(const QImage& image, QQuickItem* item, const QColor& ground) {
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
inline QColor DominantColour(const QImage& image, QQuickItem* item) {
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

class UploadWindowFixture : public ::testing::Test {
protected:
    void StartApp(GuiPlatform platform) {
        EnsureGuiApp(platform);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        home = std::make_unique<TempHome>();
        AppSettings::Current() = AppSettings::Load();
    }
    void TearDown() override {
        window.reset();
        engine.reset();
        QCoreApplication::processEvents();
        vm.reset();
        home.reset();
    }
    // The upload view model over these services, the account's lists and the night handed over and grouped.
    void MakeBatch(BatchServices services) {
        vm = std::make_unique<BatchViewModel>(std::move(services), AppSettings::Current());
        vm->OnListsChanged();
        vm->SetFrames(night.Rows());
        vm->Rebuild();
    }
    // The window of a harness of this folder, made with these properties.
    void Load(const char* harness, const QVariantMap& properties) {
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(VANTOREL_SOURCE_DIR "/tests/app/upload/") +
                                                                  QString::fromLatin1(harness)));
        QObject* object = component.createWithInitialProperties(properties);
        ASSERT_NE(object, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow*>(object));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QQuickItem* Item(const QString& name) const { return FindItem(window->contentItem(), name); }
    // The item's middle where the window shows it, once laid out.
    QPoint Centre(QQuickItem* item) const { return ShownAt(window.get(), item); }
    // Clicks the item where the window shows it, once laid out; `at` is a point of the item, its middle by default.
    void ClickOn(QQuickItem* item, Qt::KeyboardModifiers modifiers = {}, std::optional<QPointF> at = std::nullopt) {
        ClickItem(window.get(), item, modifiers, at);
    }
    // A key press once the window has laid out what changed.
    template <typename Key>
    void Press(Key key, Qt::KeyboardModifiers modifiers = {}) {
        PressKey(window.get(), key, modifiers);
    }
    // The window as drawn, also saved under the name when VANTOREL_SCREENSHOT_DIR names a folder.
    QImage Shot(const char* name) {
        QImage image = Grab(window.get());
        if (const char* dir = std::getenv("VANTOREL_SCREENSHOT_DIR"))
            image.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name) + ".png"));
        return image;
    }

    std::unique_ptr<TempHome> home;
    FakeAccount account{.SignedIn = false};
    TestNight night;
    std::unique_ptr<BatchViewModel> vm;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

} // namespace vantorel::test
