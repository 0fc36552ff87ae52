// The new-location card drawn on the X display with OpenGL, checked at known points: the darkened page behind
// the backdrop, the card's face, the accent "Create" button and the red error line.
#include "NewLocationOverlayFixture.h"

#include <QHash>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(Vantorel_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_GridPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewModelsPlugin)
Q_IMPORT_QML_PLUGIN(Vantorel_ViewsPlugin)

namespace vantorel {
namespace {

using namespace vantorel::test;

// The colour of an item's glyphs: of the pixels inside the item, the one farthest from the given ground.
QColor GlyphColour(const QImage& image, QQuickItem* item, const QColor& ground) {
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

class NewLocationOverlayScreenshot : public NewLocationOverlayFixture {
protected:
    void SetUp() override {
        if (!HasX11Display())
            GTEST_SKIP() << "no X display";
        StartApp(GuiPlatform::X11);
    }
};

TEST_F(NewLocationOverlayScreenshot, CardOverTheDarkenedPage) {
    Open();
    // The error line, from a Create without a name.
    vm->SetNewLocationName(QString());
    Click("createNewLocationButton");
    // The pointer leaves the button, so that it shows its resting colour.
    QTest::mouseMove(window.get(), QPoint(5, 5));
    QTest::qWait(50);
    ASSERT_EQ(vm->NewLocationError(), QStringLiteral("Give the location a name."));
    const QImage image = Shot("new-location");

    // The page (#2060A0) under #B0000000: about 31 % of each channel is left.
    const QColor page = image.pixelColor(10, 10);
    EXPECT_TRUE(CloseColour(page, QColor(0x0A, 0x1E, 0x31), 4)) << page.name().toStdString();

    QQuickItem* card = Item("newLocationCard");
    const QColor face = PixelAt(image, card, 8, card->height() - 8);
    EXPECT_TRUE(CloseColour(face, QColor(0x11, 0x15, 0x1D), 4)) << face.name().toStdString();

    const QColor error = GlyphColour(image, Item("newLocationError"), face);
    EXPECT_TRUE(CloseColour(error, QColor(0xF8, 0x51, 0x49), 10)) << error.name().toStdString();

    const QColor create = DominantColour(image, Item("createNewLocationButton"));
    EXPECT_TRUE(CloseColour(create, QColor(0x7C, 0x5C, 0xBF), 6)) << create.name().toStdString();
}

} // namespace
} // namespace vantorel
