// The new-location card drawn on the X display with OpenGL, checked at known points: the darkened page behind
// the backdrop, the card's face, the accent "Create" button and the red error line.
#include "NewLocationOverlayFixture.h"

namespace vantorel {
namespace {

using namespace vantorel::test;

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
